#pragma once
// What a virtual device shows, as data: its displays, its status bar, the
// home screen's icons and the screens of the apps it pretends to run. Every
// family of virtual device (the simulator device, the Android phone) reads
// this one format, so the test app looks and acts alike on each. The model
// is read from data/VirtualDevice/screens.json in the device's data folder;
// a device's first start writes the built-in screens of its kind there, so
// tests can edit them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane::screens {

// A value of an app's state: a switch, a number (counts, slider positions
// from 0 to 1) or a text.
using StateValue = std::variant<bool, double, std::string>;
using AppState = std::map<std::string, StateValue, std::less<>>;

// The text a state value shows: a whole number without a fraction, a bool
// as "1" or "0".
std::string stateText(const StateValue& value);
// A template's text with every "{name}" replaced by the state's value
// ("{i}" and other names not in the state stay as they are).
std::string expandTemplate(std::string_view text, const AppState& state);

struct ActionDefinition {
    enum class Type { none, set, toggle, navigate, focus, launch, alert, zoom };
    Type type = Type::none;
    std::string state;       // set, toggle, focus: the state it changes
    std::optional<double> add;              // set: add this to the number
    std::optional<StateValue> value;        // set: put this value
    std::string from;        // set: "touchX" takes the touch's place along the element
    std::string screen;      // navigate
    std::string bundleID;    // launch
    std::string title;       // alert; toggle: the alert that asks before the switch goes off (empty: none)
    std::vector<std::string> buttons;       // alert; toggle: that alert's buttons
    std::string confirm;     // toggle: the button of that alert that turns the switch off
    std::string rotation;    // zoom: the number state that takes the turn in degrees ("state" takes the scale)
};

struct RowsDefinition {
    int count = 0;
    std::string label;  // "{i}" is the row's number, from 1
    double height = 44;
};

// A touch held this long acts as a long press: an element's hold action in
// place of its tap action.
inline constexpr double longPressSeconds = 0.5;

struct ElementDefinition {
    std::string id;
    std::string role;  // button, staticText, textField, switch, slider, list, canvas, zoomable
    std::string label;
    std::string value;  // a template
    std::string placeholder;
    Rect frame;         // points, in the portrait interface
    std::optional<std::uint64_t> traits;  // replaces the role's own
    ActionDefinition action;
    ActionDefinition hold;    // a long press; none: it acts as a tap
    RowsDefinition rows;      // list
};

struct ScreenDefinition {
    std::string title;
    std::string back;  // the screen a back button returns to, empty for none
    std::vector<ElementDefinition> elements;
};

struct AppDefinition {
    std::string name;
    std::string start;
    AppState state;
    std::string urlState;  // the text state that takes the last URL the app was opened with; empty: none
    // URLs that open the app on a screen of their own (over its start
    // screen, which its back button returns to).
    std::map<std::string, std::string, std::less<>> urlScreens;
    std::map<std::string, ScreenDefinition, std::less<>> screens;
};

struct HomeIcon {
    std::string bundleID;
    std::string label;
    std::uint32_t color = 0x3478F6;  // 0xRRGGBB
};

struct DisplayDefinition {
    std::uint32_t id = 1;
    std::string role = "main";
    int width = 0;   // pixels, unturned
    int height = 0;
    double scale = 1;
    std::uint16_t displayClass = 0;
    // Points of the display where the app in front (or the home screen)
    // shows as a floating window, with no status bar; none: the whole
    // display, as on a phone. A windowed display doesn't turn.
    std::optional<Rect> window;
};

struct StatusBarDefinition {
    std::string time = "clock";  // "clock": the local time; anything else is shown as it is
    std::string carrier;
    int battery = 100;
    int wifiBars = 3;      // 0 to 3
    int cellularBars = 4;  // 0 to 4
    bool charging = false;
};

struct ScreensModel {
    int version = 1;
    // One display, or a foldable's two: its cover display first, then the
    // larger inner one.
    std::vector<DisplayDefinition> displays;
    StatusBarDefinition statusBar;
    std::vector<HomeIcon> icons;
    std::map<std::string, AppDefinition, std::less<>> apps;
};

// Why a screens file was refused.
struct ScreensError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The test app every new iPhone, iPad, Apple TV and Apple Watch has.
inline constexpr const char* testAppBundleID = "com.vantorel.tolvane.testapp";
// A phone's or iPad's drawing app: its screen is one canvas that keeps the
// strokes fingers draw on it. The screens have it; it runs once installed.
inline constexpr const char* sketchAppBundleID = "com.vantorel.tolvane.sketch";
// A second app of phones and tablets, not installed with them: a picture
// that two fingers zoom and turn, its value telling its scale and turn.
inline constexpr const char* zoomAppBundleID = "com.vantorel.tolvane.zoom";
// The foldable phone: a cover display and a larger inner one.
inline constexpr std::string_view foldableProductType = "iPhone19,4";
// The headset, whose apps float in windows and which takes looks and pinches.
inline constexpr std::string_view headsetProductTypePrefix = "RealityDevice";

// The Settings app of a phone, an iPad or a headset whose screens are
// `width` points wide (SettingsScreens.cpp), as JSON text: its Wi-Fi and
// Bluetooth pages, which its URLs "prefs:root=WIFI" and
// "prefs:root=Bluetooth" open, each with the radio's switch. Both radios
// start on; turning Bluetooth off asks first ("Turn Off Bluetooth?").
// General (with About), Privacy & Security (with Location Services) and the
// Apps list (with the test app's page) open through their "prefs:root=…"
// URLs and "settings-navigation://com.apple.Settings.Apps".
inline constexpr const char* settingsAppBundleID = "com.apple.Preferences";
std::string settingsAppJson(double width);

// A phone's or iPad's Maps (MapsScreens.cpp), as JSON text: one screen
// with the place it shows, the simulated location (its "location" state,
// "Not simulated" while there is none), and the search a "maps:" URL asked.
inline constexpr const char* mapsAppBundleID = "com.apple.Maps";
inline constexpr const char* locationStateKey = "location";
std::string mapsAppJson(double width);

// A phone's, iPad's or headset's Safari (SafariScreens.cpp), as JSON text:
// the address a web link opened it at, over the one small page the virtual
// browser shows whatever the address (the page its web inspector measures).
inline constexpr const char* safariAppBundleID = "com.apple.mobilesafari";
std::string safariAppJson(double width);

// The test app (its counter, Wi-Fi switch, Name field, volume slider,
// alert, list of rows and opened URL) for screens `width` points wide, as
// the JSON text of one app.
std::string testAppJson(double width);

// An Android phone ("Android…" as product type) and its built-in screens
// (AndroidScreens.cpp): one 1080 x 2424 display at 2.625 pixels a point
// (420 dpi), the launcher's icons, the test app and the system UI's shade.
inline constexpr std::string_view androidProductType = "AndroidPhone";
// The phone's system UI, whose two screens are what its shade shows pulled
// down: the notifications and the quick settings.
inline constexpr const char* androidSystemUIPackage = "com.android.systemui";
inline constexpr const char* notificationsScreen = "notifications";
inline constexpr const char* quickSettingsScreen = "quick_settings";
bool isAndroidProduct(std::string_view productType);
std::string androidScreensJson();

// The built-in screens of a device of this product type, as JSON text.
std::string seedScreensJson(std::string_view productType);
// An Apple TV ("AppleTV…") and an Apple Watch ("Watch…") by product type,
// and their built-in screens (TVAndWatchScreens.cpp): a TV's one 1920 x
// 1080 display at 1 pixel a point, of display class 1, with app tiles and a
// remote-sized test app; a watch's 416 x 496 display at 2, whose test app
// opens on its counter, a message field and its list.
bool isTVProduct(std::string_view productType);
bool isWatchProduct(std::string_view productType);
std::string tvScreensJson();
std::string watchScreensJson();
// Reads a screens file; throws ScreensError naming what is wrong.
ScreensModel parseScreens(std::string_view text);
// data/VirtualDevice/screens.json under the data folder.
std::filesystem::path screensFile(const std::filesystem::path& dataPath);
// The device's screens: the file, written from the built-in screens when it
// does not exist yet. A file that can't be read or is refused is logged with
// the reason and the built-in screens are used (the file is left as it is).
ScreensModel loadScreens(const std::filesystem::path& dataPath, std::string_view productType);

}  // namespace tolvane::screens

namespace tolvane::simdevice {
// The simulator device names the screens' types as its own.
using namespace tolvane::screens;
}  // namespace tolvane::simdevice
