#pragma once
// What the phone shows and how touches and keys change it: the launcher's
// home screen with the installed apps, the app in front with its screens
// from the screens file, and the navigation bar. It draws the screen into a
// PNG and describes it as UI Automator's XML. A turned display is laid out
// in its turned size, as the simulator device lays out its interface, and
// everything it shows, dumps and takes is in that size.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::androiddevice {

class PhoneState;

// The screen's pixels: 4 bytes each, blue, green, red and one unused, row
// after row with no padding.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The picture as a PNG file.
std::vector<std::uint8_t> pngOf(ScreenPicture picture);

// The key codes the phone knows, by their names ("KEYCODE_BACK" → 4).
const std::map<std::string, int>& androidKeyCodes();
// What a key of the phone's virtual keyboard types into a text field: the
// letter, digit or sign, shifted when the meta state holds shift; nothing
// for other keys and for keys held with ctrl or alt (shortcuts).
std::optional<std::string> typedCharacter(int keyCode, int metaState);
// The keys that move a text field's caret (and so end its selection).
bool movesCaret(const std::string& key);

// The display's rotation in quarter turns (ROTATION_0 … ROTATION_270), as
// the phone's settings hold it.
int displayRotation(const PhoneState& state);

// While `setprop debug.tolvane.screen.animate <n>` holds a number above 0,
// the screen changes n times a second by itself: a band sweeps down it once
// a second, a step for each of the n frames, so a mirror of the phone has
// a picture to send at that rate without any input. Set to 0 the screen
// stands still again.
inline constexpr const char* animateProperty = "debug.tolvane.screen.animate";
// The frames a second the property asks for; 0 while the screen stands still.
int animationRate(const PhoneState& state);
// When the animated screen shows its next frame: the frames fall on whole
// multiples of 1/rate second of the steady clock.
std::chrono::steady_clock::time_point nextAnimationFrame(int rate);

class PhoneScreen {
public:
    explicit PhoneScreen(PhoneState& state);
    ~PhoneScreen();

    // The panel in pixels, portrait: the size the display has unturned.
    int width() const;
    int height() const;
    // The display as it is turned now (displayRotation): the size its
    // pictures, its UI Automator dump and the positions of touches have,
    // wider than tall in landscape.
    int shownWidth() const;
    int shownHeight() const;
    int density() const;  // the density in use (the override when set)
    int physicalDensity() const;
    void overrideSize(std::optional<std::pair<int, int>> size);
    std::optional<std::pair<int, int>> sizeOverride() const;
    void overrideDensity(std::optional<int> density);
    std::optional<int> densityOverride() const;

    void tap(double x, double y);
    void swipe(double x1, double y1, double x2, double y2);
    // A finger going down at a point of the screen as shown: the phone's
    // input logs it as it goes down, so that a test can tell the phone has
    // felt a gesture that is still under way (the gesture acts once it ends,
    // as a tap or a swipe).
    void touchDown(double x, double y);
    // False for a key name or code the phone does not know.
    bool key(const std::string& key);
    // Appends the text to the focused text field, in place of its text when
    // that is selected; false when none has the focus.
    bool typeText(const std::string& text);
    // Text typed key by key, as the mirror's text messages and `input text`
    // inject it: each line break is the Enter key, which a field here, one
    // line high, doesn't keep but takes as its editor action (its keyboard
    // closes and it lets the focus go, so what follows goes nowhere); false
    // when no field took any of it.
    bool typeKeys(const std::string& text);
    // Ctrl+A: selects the focused field's whole text, which the next text,
    // paste or delete then replaces, and a key that moves the caret
    // unselects; false when no field has the focus.
    bool selectAll();

    // Brings the package's app to the front, opened with the URL when one is
    // given; false when it is not installed. An app that doesn't run starts
    // in a process of its own, under a pid no process had before.
    bool launch(const std::string& package, const std::string& url = "");
    // Ends the app's process; it starts over, under a new pid, when launched.
    void forceStop(const std::string& package);
    // The apps whose processes run, in front or behind, with their pids, in
    // the order they started (the launcher's own process is not among them).
    std::vector<std::pair<std::string, int>> runningApps() const;
    // The package in front ("com.google.android.apps.nexuslauncher" on the home screen).
    std::string foregroundPackage() const;
    std::string foregroundActivity() const;  // "package/.Activity"
    bool awake() const;
    // The keyguard: with a PIN set the phone locks as its screen goes off;
    // dismissing the keyguard then asks for the PIN, which keys and typed
    // text enter and Enter checks. Without a PIN it never locks.
    void setLockPin(std::optional<std::string> pin);
    std::optional<std::string> lockPin() const;
    bool locked() const;
    void dismissKeyguard();
    // A text field has the focus (and the keyboard shows).
    bool editing() const;

    // The system's shade pulled down over whatever is shown: its
    // notifications or its quick settings, as the screens file's system UI
    // screens lay them out. Back, Home, launching an app, the screen going
    // off and collapsing put it away; the app behind it stays in front.
    // A locked or sleeping phone keeps it up.
    enum class Panel { none, notifications, quickSettings };
    void expandPanel(Panel panel);
    void collapsePanels();
    Panel panel() const;

    std::vector<std::uint8_t> png() const;
    ScreenPicture picture() const;
    std::string uiAutomatorXml() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvane::androiddevice
