#pragma once
// What one display shows right now, laid out in the interface's points: the
// one description that drawing, touches and accessibility all read, so the
// pixels, the hit tests and the element tree always agree.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LockScreen.h"
#include "screens/Screens.h"
#include "foundation/Geometry.h"

namespace tolvane::simdevice {

// The state of one running app: its screen stack, its values, how far its
// lists are scrolled and which field has the focus.
struct AppRun {
    std::vector<std::string> screens;
    AppState state;
    std::map<std::string, double, std::less<>> scroll;  // list id -> offset in points
    std::string focus;                                  // the focused field's id, empty for none
    // Each canvas's strokes (canvas id -> strokes), in points from its top left.
    std::map<std::string, std::vector<std::vector<Point>>, std::less<>> ink;
};

struct AlertState {
    AlertState() = default;
    AlertState(std::string title, std::vector<std::string> buttons, std::string message, bool shell)
        : title(std::move(title)), buttons(std::move(buttons)), message(std::move(message)), shell(shell) {}

    std::string title;
    std::vector<std::string> buttons;
    std::string message;  // under the title; empty for none
    bool shell = false;   // the system's own, raised by the home process over the app
    // A switch's question before it goes off: the button that turns the
    // app's bool state off (-1: none), and that state.
    int confirmButton = -1;
    std::string confirmState;
};

// The system's own panels over the screen, which the home process draws
// (SystemPanels.h).
enum class SystemPanel { none, controlCenter, notificationCenter, spotlight, appSwitcher };

// The keyboard's key layer; only a watch's keyboard has symbols of its own.
enum class KeyboardPlane { letters, digits, symbols };

struct UiState {
    std::optional<std::string> front;  // the app in front; nothing: the home screen
    std::map<std::string, AppRun, std::less<>> running;
    std::optional<AlertState> alert;
    bool locked = false;
    int turns = 0;
    KeyboardPlane plane = KeyboardPlane::letters;
    bool shift = false;
    std::string statusTime;  // what the status bar's clock shows
    bool watch = false;      // a watch: a focused field opens the watch's own keyboard sheet
    // The keyboard toggle put the on-screen keyboard away: a focused field
    // then takes hardware keys only, until the toggle brings it back.
    bool keyboardHidden = false;
    // The Lock Screen or passcode keypad over everything while awake.
    LockView lock;
    // The first preferred language, which the system's own texts are drawn
    // in (SystemLanguage.h); empty: English.
    std::string language;
    SystemPanel panel = SystemPanel::none;
    std::string spotlightQuery;  // what is typed into Spotlight's field
    // The running apps, the one most recently in front first.
    std::vector<std::string> recent;
    // Control Center's toggles as they stand, in their order (name, on).
    std::vector<std::pair<std::string, bool>> controls;
};

struct SceneItem {
    enum class Kind {
        application, title, back, button, staticText, textField, switchControl, slider, list, cell, canvas,
        icon, keyboard, key, alert, alertTitle, alertMessage, alertButton,
        lockText, lockButton, passcodeKey, passcodeDots,  // the Lock Screen's (LockScreen.h)
        assistiveTouch,  // AssistiveTouch's button, menu and entries (AssistiveTouchScene.h)
        // The system panels' (SystemPanels.h): the backdrop, a text, a
        // toggle, an app's card and a plain button.
        panel, panelText, panelToggle, appCard, panelButton
    };
    Kind kind = Kind::application;
    int parent = -1;  // index of the item it belongs to; -1 for a root
    std::string key;  // stable name of the element while it exists ("app/main/counter")

    // Accessibility.
    std::string role, subrole, label, value, identifier, placeholder;
    std::uint64_t traits = 0;
    int automationType = 0;
    bool focused = false, selected = false;
    bool enabled = true;
    bool shell = false;  // the home process's, not the app's

    Rect frame;  // interface points
    Rect clip;   // what of it can be seen (a list's rows are cut at its edges)

    // What a touch does.
    int element = -1;    // index into the screen's elements
    std::string typed;   // key: the text it types, or "shift", "delete", "more", "next", "return";
                         // assistiveTouch: what it does (AssistiveTouchScene.cpp)
    int alertButton = -1;
    std::string bundleID;  // icon, appCard

    // Drawing.
    double fraction = 0;  // slider position, 0 to 1
    bool on = false;      // switch
    std::uint32_t colour = 0;  // icon
    std::vector<std::vector<Point>> ink;  // canvas: its strokes, in interface points
    std::pair<std::size_t, std::size_t> dots;  // passcode dots: filled, and drawn (0: as many as filled)
};

struct Scene {
    Size size;  // the interface, in points
    bool home = true;
    bool locked = false;
    std::vector<SceneItem> items;  // drawn in order; [0] is the application
    int keyboard = -1;             // index of the keyboard, -1 when none shows
    int alert = -1;                // index of the alert window, -1 when none shows
    bool focusEngine = false;      // a TV's: its focused item is drawn highlighted
    const StatusBarDefinition* statusBar = nullptr;
    std::string statusTime;
    std::optional<Rect> window;  // where the items float, on a display that shows windows
    std::optional<Point> gaze;   // where the user looks, drawn over everything
    bool dark = false;           // the device's appearance is dark (Appearance.h)
    std::string indicator;       // a button's indicator (volume, ringer), over everything; "" none
    bool siri = false;           // the Siri panel shows, over everything
};

// Accessibility trait bits the elements carry.
inline constexpr std::uint64_t traitButton = 1ull << 0;
inline constexpr std::uint64_t traitImage = 1ull << 2;
inline constexpr std::uint64_t traitSelected = 1ull << 3;
inline constexpr std::uint64_t traitKeyboardKey = 1ull << 5;
inline constexpr std::uint64_t traitStaticText = 1ull << 6;
inline constexpr std::uint64_t traitAdjustable = 1ull << 12;
inline constexpr std::uint64_t traitDirectInteraction = 1ull << 13;
inline constexpr std::uint64_t traitHeader = 1ull << 16;
inline constexpr std::uint64_t traitTextEntry = 1ull << 18;
inline constexpr std::uint64_t traitToggle = 1ull << 53;

// An item as most are made: what it is, where it hangs (-1: a root), how it
// reads; its clip is its frame.
SceneItem sceneItem(SceneItem::Kind kind, int parent, std::string key, const char* role, std::string label,
                    int automationType, std::uint64_t traits, Rect frame);

// A watch's keyboard sheet over the whole screen, for the focused field of
// the app in front showing `text` (WatchKeyboardScene.cpp): the text and a
// Done button (enabled while the text isn't empty) above three rows of
// character keys, with the shift key at the start and the layer key
// ("more") at the end of the bottom row, and the space bar and the delete
// key under them. The bottom row of the letters lies between the shift and
// layer keys; the two rows above span ten key widths from the shift key's
// left edge to the layer key's right edge, a row of nine set half a key in.
void layoutWatchKeyboard(Scene& scene, const UiState& state, const std::string& text, const std::string& placeholder);

// The on-screen keyboard along the bottom, for the field that has the focus.
void layoutKeyboard(Scene& scene, const UiState& state);

// Lays out what the display shows for this state.
Scene layoutScene(const ScreensModel& model, const DisplayDefinition& display, const UiState& state);

// The item a touch at this interface point lands on: an alert's button
// while an alert shows (anything else is blocked: -1), a key on the
// keyboard, else the topmost item that reacts to touches or scrolls.
int touchedItem(const Scene& scene, Point point);

// How far a list scrolls: its rows' height less what of it can be seen.
double mostScroll(const SceneItem& list, const screens::ElementDefinition& definition);

// A slider's thumb is a circle of this radius whose centre runs along the
// track from the frame's left end plus the radius to its right end less it,
// as a real slider's does: a touch at or past either end of that run holds
// the value at that end.
inline constexpr double sliderThumbRadius = 14;
// The value 0 … 1 a touch at x puts a slider of that frame at, and the x
// of the thumb's centre for a value.
double sliderFractionAt(const Rect& frame, double x);
double sliderThumbX(const Rect& frame, double fraction);

// The bottom of the status bar and of the navigation bar, in points.
inline constexpr double statusBarHeight = 54;
inline constexpr double navigationBarBottom = 98;

}  // namespace tolvane::simdevice
