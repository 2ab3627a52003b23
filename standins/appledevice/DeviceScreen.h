#pragma once
// What the virtual iPhone's screen shows and how input changes it: its home
// screen with the icons of the screens file (the screens every virtual
// device shares), the app in front with its screens, where a tap on a text
// field focuses it and keys type into it, and over everything at most one
// system alert, such as the first pairing's "Trust This Computer?". The
// layout and drawing are the virtual simulator device's, so an app looks
// and acts alike on both. Touches, buttons and keys come from the HID
// services and the control channel.
//
// Turned (setInterfaceTurns), the home screen, the app and the system
// panels are laid out in the turned screen, as iOS lays out its interface,
// and drawn turned onto the upright panel; the panel's points stay what
// every touch, frame and picture here is given in, as the digitizer and the
// framebuffer know no turn. The system alert and the overlay stay upright.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "screens/Screens.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace tolvane::simdevice {
enum class SystemPanel;
enum class RemoteKey;
}

namespace tolvane::appledevice {

struct DeviceIdentity;

// The screen's pixels: 4 bytes each, blue, green, red and one unused, row
// after row with no padding (Cairo's RGB24 on a little-endian machine).
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

class DeviceScreen {
  public:
    struct Alert {
        std::string title;  // a line break in it starts a line of its own
        std::string message;
        std::vector<std::string> buttons;
        // Called with the label of the button tapped, once; off the screen's lock.
        std::function<void(const std::string&)> answered;
    };

    // Reads the screens of the device's product type from the home's data
    // folder (written there from the built-in ones on a first start).
    DeviceScreen(const std::filesystem::path& home, const std::string& productType);
    ~DeviceScreen();

    // Points of the portrait screen.
    double width() const { return width_; }
    double height() const { return height_; }

    // Shows the alert unless one with the same title is up already.
    void showAlert(Alert alert);
    std::optional<std::string> alertTitle() const;
    // The frames of the alert's buttons, in the order given.
    std::vector<std::pair<std::string, Rect>> alertButtons() const;

    // A tap at a point (in points): on an alert button answers the alert;
    // elsewhere while an alert is up it does nothing. Without one it acts on
    // what it lands on (an icon opens its app, a text field takes the
    // focus, a button does its action). True when it hit something.
    bool tap(double x, double y);
    // One finger going down or up (in points); a finger lifted near where
    // it went down taps there. Swipes work the system panels as on an
    // iPhone, on the edges of the screen as its interface is turned (see
    // setInterfaceTurns): down from the top edge's right quarter opens
    // Control Center, from the rest of the top edge Notification Center, down on the Home
    // Screen Spotlight; up from the bottom edge goes home (and closes a
    // panel), as does a swipe up while a panel shows. Elsewhere a drag over
    // an app's list scrolls it.
    void touch(double x, double y, bool down);
    // How many fingers have gone down so far (the control's "touches"), so
    // a test can tell the device felt a gesture that is still under way.
    std::uint64_t touchesDown() const { return touchesDown_.load(); }
    // A hardware button (consumer page 0x0C): Home (0x40) goes to the home
    // screen (or closes Control Center or Notification Center over what
    // they cover), or wakes the screen; the side button (0x30) puts the
    // screen to sleep and wakes it; eject (0xB8) hides or shows the
    // on-screen keyboard. Buttons act when they are let go.
    void button(std::uint32_t usagePage, std::uint32_t usage, bool down);
    // A key of the keyboard page: types into the focused field (shift held
    // gives capitals), Backspace deletes, Return ends the editing; with
    // Command held, A selects the field's text (what is typed next replaces
    // it; an empty field has nothing to select), C copies the selection, X
    // cuts it, and V pastes the pasteboard's text; Option with E, `, I, U or N
    // is a US keyboard's dead key, accenting the next letter, and Option
    // with the other keys types the US layout's Option characters (dashes,
    // typographic quotes, the ellipsis...).
    // An Apple TV has a focus instead of touches: the remote's buttons
    // (Generic Desktop page 0x89 select, 0x86 menu, 0x8A to 0x8D the
    // arrows) and the keyboard's arrows, Return and Escape move it, select
    // what has it and go back, when they are let go.
    void key(std::uint32_t usage, bool down);
    // A Control Center toggle ("Orientation Lock") that stands for a
    // setting the device keeps: read when Control Center opens, set when
    // the toggle is tapped. Neither may call back into the screen.
    void linkControl(const std::string& name, std::function<bool()> get, std::function<void(bool)> set);
    // How the device's interface is turned against its upright panel, in
    // quarter turns (screens/InterfaceTurns.h): what shows is laid out in
    // the screen as it is turned, and the edge swipes are judged on its
    // edges, as iOS does. A change is a change of what the screen shows.
    // Upright until it is set.
    void setInterfaceTurns(int turns);
    // Where Command-V takes its text from: the device's pasteboard.
    void setPasteSource(std::function<std::optional<std::string>()> source);
    // Where Command-C and Command-X put the selected text (called under the
    // screen's lock); with nothing selected they put nothing.
    void setCopySink(std::function<void(const std::string&)> sink);
    // Command-V asks first, as iOS does when an app pastes what another
    // app copied: "Allow Paste" pastes once, the other button nothing.
    // The control channel's "paste-asks on|off" sets it.
    void setPasteAsks(bool asks);

    // Whether the screens have this app.
    bool hasApp(const std::string& bundleID) const;
    // The home screen's icons, in their order.
    std::vector<screens::HomeIcon> homeIcons() const;
    // Opens the app in front; false when the screens have no such app.
    bool launch(const std::string& bundleID);
    // Opens the app in front with a URL: the app keeps it in its URL state
    // and shows the screen its screens give for it, if any.
    bool openURL(const std::string& bundleID, const std::string& url);
    // The app's process ended: what it showed and held goes with it (its
    // next launch starts it afresh), and the home screen comes to the front
    // when it was there.
    void appEnded(const std::string& bundleID);
    // Called with the app's bundle identifier, off the screen's lock, each
    // time an app is brought to the front (its process starts with it).
    void setLaunchHook(std::function<void(const std::string&)> hook);
    // Sets a Control Center toggle as something else turned it (the hook
    // isn't called).
    void setControl(const std::string& name, bool on);
    // The app in front; nothing on the home screen.
    std::optional<std::string> frontApp() const;
    bool asleep() const;
    // A tap on the alert button with this label; false when there is none.
    bool press(const std::string& label);

    // {"alert":{"buttons":[{"frame":[[x,y],[w,h]],"label":…},…],"message":…,"title":…}}
    // while an alert is up; {"screen":"asleep"} while the screen sleeps;
    // {"screen":"panel","panel":"Control Center" (or "Notification Center",
    // "Spotlight"),"elements":[…]} while a system panel covers the screen;
    // {"icons":[labels…],"iconFrames":[{"bundle":…,"frame":…,"label":…},…],
    // "screen":"home"} on the home screen; in an app
    // {"app":…,"elements":[{"frame":…,"id":…,"key":…,"label":…,"role":…,"type":…,"value":…},…],
    // "focused":id or null,"keyboard":bool,"keys":[…] (the on-screen
    // keyboard's, while it shows),"screen":"app","title":…}, with
    // "appAlert" when the app shows one of its own. Each also carries
    // "size": the upright panel's [width, height] in points, which the
    // frames are in however the interface is turned; on an Apple TV
    // "tvFocus", the label of what has the focus (null for nothing), and
    // "focused": true on that icon or element; and what the services show
    // (setShown) under their keys.
    std::string describeJson() const;
    // A member of the description that a service keeps up to date (its
    // simulated location, say): JSON text, or the empty text to take it
    // away. A change wakes the screen's waiters.
    void setShown(const std::string& key, const std::string& json);

    // The screen drawn at the display's pixels, as PNG bytes: the home
    // screen's icons, and the alert over a dimmed home screen while one is up.
    std::vector<std::uint8_t> png() const;
    // The home-screen icon of the app, drawn alone at the display's scale,
    // as PNG bytes; nothing when the home screen has no icon for it.
    std::optional<std::vector<std::uint8_t>> iconPng(const std::string& bundleID) const;
    // The same picture as pixels, for the screen stream.
    ScreenPicture picture() const;

    // What a service shows over everything else (AssistiveTouch's button
    // and menu): drawn last, in points, under the screen's lock, and given
    // every tap first, off that lock.
    struct Overlay {
        std::function<void(cairo_t*)> draw;
        // True when the tap landed on it.
        std::function<bool(double x, double y)> tap;
    };
    void setOverlay(Overlay overlay);
    // The overlay's look changed: the screen is drawn again.
    void overlayChanged();

    // Counts the changes to what the screen shows; every change wakes the
    // waiters.
    std::uint64_t generation() const;
    // Waits until the count passes `seen` or `timeout` passes; the count then.
    std::uint64_t waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const;

  private:
    struct Ui;

    // A press of an Apple TV's remote.
    void remote(simdevice::RemoteKey pressed);
    // Lays out what shows now (the caller holds the lock).
    void layoutLocked() const;
    // What a tap on the scene does: true when it landed on something.
    bool tapSceneLocked(double x, double y);
    // What a tap at `x` on the scene's item does (a slider takes its place).
    void activateLocked(int index, double x);
    void performLocked(const screens::ActionDefinition& action, const screens::ElementDefinition& definition,
                       double fraction);
    void openLocked(const std::string& bundleID);
    void endEditingLocked();
    // Calls the launch hook for the apps opened since (without the lock).
    void reportOpened();
    std::string* focusedTextLocked();
    // What a swipe from `start` to `end` (points of the screen as it is
    // turned) does to the system panels; false when it does nothing.
    bool panelSwipeLocked(Point start, Point end);
    // A finger dragged over the front app's list scrolls it as far as the
    // finger went past where the drag began, within its ends (points of the
    // screen as it is turned).
    bool dragListLocked(Point start, Point end);
    // A point of the upright panel in the screen as it is turned, and a
    // frame of that screen on the upright panel.
    Point shownPointLocked(Point panel) const;
    Rect panelFrameLocked(const Rect& shown) const;
    void openPanelLocked(simdevice::SystemPanel panel);
    // Shows the paste question for the app in front.
    void askToPasteLocked();
    void pasteAllowed(const std::string& app);
    void closePanelLocked();

    // Draws the screen into a new surface (the caller holds the lock and
    // destroys it).
    cairo_surface_t* drawLocked() const;
    // Called with the lock held after a change.
    void changedLocked();

    std::vector<std::pair<std::string, Rect>> buttonFrames(const Alert& alert) const;
    void answer(const std::string& label);

    mutable std::mutex mutex_;
    screens::ScreensModel model_;
    double width_ = 0;
    double height_ = 0;
    double scale_ = 1;
    std::optional<Alert> alert_;
    Overlay overlay_;
    std::unique_ptr<Ui> ui_;
    std::atomic<std::uint64_t> touchesDown_{0};
    std::function<void(const std::string&)> launchHook_;
    std::function<std::optional<std::string>()> pasteSource_;
    std::function<void(const std::string&)> copySink_;
    // Apps opened under the lock, for the hook once it is let go.
    std::vector<std::string> opened_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::string> shown_;
    mutable std::condition_variable changed_;
};

}  // namespace tolvane::appledevice
