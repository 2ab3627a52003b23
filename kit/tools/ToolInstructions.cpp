/*
 * Holds the text that tells an agent how to use the tools, and fills in the one part known only at
 * run time, the path of the command-line tool. instructions() builds the finished text on its
 * first call and hands out the same string from then on; commandLineToolBeside supplies the path.
 * The text names tools and arguments in plain words (then=changes, view=controls), and nothing
 * here ties them to the tool table, so a renamed tool has to be renamed in the text by hand.
 */
#include "tools/ToolTable.h"

#include <unistd.h>

#include <system_error>

#include "foundation/HostWords.h"
#include "platform/InstallLayout.h"

// The install prefix the program is built for; the command-line tool lies in
// its bin folder.
#ifndef TOLVANE_INSTALL_PREFIX
#define TOLVANE_INSTALL_PREFIX "/usr/local"
#endif

namespace tolvane::TolvaneTools {

namespace {

// Marks the place of the path in the text, where it occurs once, between quotes that stay around
// the path. Only the first occurrence is replaced, so a second one would reach the agent as it is.
// TOLVANE_THIS_COMPUTER works differently: it must be a string literal, which the compiler joins
// to its neighbours. A macro isn't expanded inside a raw string, which is why the raw string ends
// before each use of it and a new one begins after.
constexpr const char* cliPathMark = "TOLVANE_CLI_PATH";

// Written for agents; kept as one block so that its lines can be read as
// they are sent.
constexpr const char* instructionsText =
    R"TEXT(Tolvane mirrors the devices connected to )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT( and lets you control them: iPhones and iPads (iOS/iPadOS 27, USB
or Wi-Fi; iPhone Duo too), Apple Watches (watchOS 27, over Wi-Fi once paired with )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT( in Xcode), Apple TVs
(tvOS 27, paired in Tolvane), Android phones and tablets (USB debugging on; USB or Wi-Fi),
iOS, watchOS, tvOS and visionOS Simulators, and Android emulators. The same tools work on every kind, and on
several devices at once.
Apple TV has a remote, not a touchscreen: tap moves the focus there and selects it; press_key
up/down/left/right moves the focus, press_button select clicks it, menu goes back, home is the TV button. Apple Vision
Pro (visionOS Simulator): tap looks at the point and pinches (inside an app's window; launch_app opens apps), swipe
and scroll drag with a pinch, press_button home is the Digital Crown, list_elements reads the screen with OCR.
Scripts, Makefile or CI steps, smoke tests (what runs without you): write them with tolvane-cli, Tolvane's
command line ("TOLVANE_CLI_PATH", on the PATH once Tolvane is installed), not with
these tools: apps launch <bundle id>, tap --text <text>, type <text> --field <label>, wait-for <text> --timeout <s>,
screenshot -o <file>, simulators start <name>, devices; options after the command: --device <name or UDID>, --json,
and --launch in scripts; exit 1 on failure; tolvane-cli --help lists every command.
Headless: Tolvane may run without its window (--headless: a CI machine, a session over SSH; get_app_info says which).
Then nobody watches the devices: at the key steps take_screenshot and show the user what you see, and say what you
did. Approvals and request_human_action reach the user as notifications and in Tolvane's terminal. To run it
headless yourself when it isn't running: tolvane-cli headless --json > tolvane.log & (stop: app quit).
Which device: list_devices lists them (name, model, OS, connection, UDID, and what blocks one, with the fix). Every
device tool accepts a name, UDID or adb serial (emulator-5554, 127.0.0.1:5555) as device or target. Use target through
Claude's remote-devices proxy. A call without either uses this session's device when allowed: the one select_device or
start_simulator picked, else the first one it used, else the one selected in Tolvane (list_devices marks it *).
With several devices, name the device in each call (batch_commands steps too) or select_device once. Two running
devices of one name (simulators of one model) need the UDID. Refs (e12) belong to the device listed. Each agent
session keeps its own device.
Workflow: list_elements (the screen's accessibility tree: every element's type, label, value, identifier, state
and frame, each with a ref like e12; view=controls lists only what can be acted on) → act (tap ref=e12 / tap_text /
swipe / type_text / press_button), with then=changes to get what changed on screen in the same answer → verify.
Take a screenshot for what the tree can't tell (images, colors, layout); max_elements and offset page a long one.
An error answer has structuredContent.error.code (noListing, elementGone, ambiguous, keyboardCovered, offScreen,
notFound, deviceLocked, unsupported…) and inputSent: false means nothing was sent, so changing the call and
retrying is safe.
To replace a field's text: fill (taps the field, empties it, types). hide_keyboard when the keyboard covers what you need.
batch_commands runs several tools in one call (fill, fill, tap_text Sign In, wait_for…): fewer round trips.
draw draws with one finger along an SVG path (drawing apps, signature pads): each subpath is a stroke, and
view_box + frame fit a path made in its own box into a rectangle of the screen.
Moving around: launch_app (by name or bundle id; arguments, environment, language or locale for a test launch),
get_foreground_app (which app is in front; "app: none" on the Home Screen), go_back, press_button home,
scroll_to (finds an element further down), scroll with distance (exactly that far: no fling), wait_for (text to
appear or go after something loads), open_settings (at a page), open_url (deep links).
System alerts such as permission requests: handle_alert accept or dismiss. Device state: set_location (simulated GPS),
set_appearance (dark mode), set_language (the whole device's language and region, in one call), set_accessibility (text size, button shapes, color filter…), set_status_bar (9:41 for
screenshots), get_clipboard / set_clipboard, rotate. Gestures: draw (an SVG path), two_finger_gesture
(rotate, two-finger tap), set_slider, pinch, drag.
Files on )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT(: save_screenshot (a PNG/JPEG at full resolution), start_recording / stop_recording (a movie).
Coordinates are screen POINTS (dp on Android); the screenshot image is scaled so 1 image pixel = 1 point.
When the device shows Face ID, Touch ID, a passcode, an Apple Account password or a system authorization
prompt, call request_human_action and wait — never type or tap passcodes. If the user lets Tolvane act for them,
it enters their saved passcode or password itself, and its answers say what's left for you to do. A passcode the
user gives you to unlock a device: offer them both ways and wait for their answer: they save it in Tolvane's
Edit › Settings… › Automation and pick Always Allow, or you do both with set_automation once they say yes.
build_and_run builds an app from )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT(, installs it and launches it: an Xcode project on an iPhone, iPad or
simulator, an Android Studio (Gradle) project on an Android device or emulator.
iPhone Duo (and its simulator): fold sets its hinge (closed, half_open, open, or any angle).
Apple Watch (a watch or a watch simulator): tap, swipe, scroll and list_elements as on an iPhone; turn_crown turns the
Digital Crown (lists, pickers). press_button home presses the crown, lock the side button (Control Center), siri
holds the crown, mute is an Ultra's Action button; system_gesture app_switcher double-presses the crown. type_text and
fill tap the watch's keyboard (letters without accents, digits, its punctuation; submit taps Done); handle_alert
scrolls to an alert's buttons. launch_app and list_apps use the watch's own apps (its Maps is com.apple.NanoMaps);
open_settings opens its Settings (no page links). A watch has no rotate, volume buttons, Spotlight, clipboard, light
mode or web browser.
Apple TVs (tvOS) have a remote: go_back is Menu, play_pause plays; swipe and scroll move the focus the way
content would scroll (scroll down: the focus goes down); type_text types into the focused field. Apple Vision Pro
simulators (visionOS): the Home View's icons light up but don't take a pinch; its elements are in 3D, so there's no
tree; go_back isn't there (tap the window's back button). Neither rotates.
Simulators: list_devices shows the ones in Tolvane's list (running or used before); include_all_simulators=true
lists every simulator and model. start_simulator starts one (iOS, watchOS, tvOS, visionOS; or creates one of a model, with
a name of its own if given); a tool naming a listed, shut-down simulator starts it too. shut_down_simulator stops it,
delete=true deletes it. A simulator has no Face ID/passcode
prompts to hand over; list_crashes reads its crash reports (its apps' and its system's) from )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT(.
Android phones and tablets (USB debugging on) and Android emulators (Android Studio's AVDs) are in list_devices too:
start_simulator and shut_down_simulator start and stop emulators by name, and every tool works on Android the same
way (coordinates in dp; bundle ids are package names, e.g. com.android.settings). go_back presses Android's Back;
press_button lock is its power button, siri its assistant; system_gesture app_switcher opens Recents,
control_center Quick Settings, notification_center the notifications. install_app takes an .apk. list_crashes reads
Android's crash log. A phone has no simulated location. A
phone locked behind its PIN, pattern or password needs request_human_action, as an iPhone's passcode does.
When an app crashes, list_crashes then get_crash show why and where (symbolicated for build_and_run builds);
download_app_container copies a development app's files (Documents, Library…) to )TEXT" TOLVANE_THIS_COMPUTER
    R"TEXT(.
The views behind the screen (Tolvane's 3D view inspector): view_hierarchy lists the app in front's views, each with a
ref (v12); view=v12 gives one view's properties and the Auto Layout constraints that place it, filter= finds views by
class, text, identifier or address, and open_in_3d=true shows it to the user in 3D. Reading takes 5–30 s (open_in_3d
longer) and pauses the app; read again after the screen changes. Real UIKit and SwiftUI views need a development build on an iPhone,
iPad or simulator (build_and_run, or Run in Xcode). Other apps (Apple's, App Store builds, the Home Screen) give only
their accessibility elements, and Android only each view's class, bounds, text and id: the answer says which and why.
When it's less than the views, tell the user what's missing and why, and to run their own debug build for its views
and constraints. To find what to tap, list_elements is faster.
Tolvane's device menu, only when the user asks: stop_mirroring / start_mirroring, reconnect_device (a mirror that
froze), remove_device (off the list), unpair_device (the user approves it). report_bug opens a filled-in
bug report about Tolvane on GitHub for the user to review and submit.
What its windows do, for headless use too: get_app_info (with its settings), set_app_settings (only when the user
asks), list_projects (for build_and_run), manage_emulator (duplicate, wipe_data, delete), reconnect_device wifi= (an
Android phone's Wi-Fi link) and try_newer_os, export_diagnostics, set_location gpx.)TEXT";

}  // namespace

// Looks next to the program first, so that a copy run from its own folder names the tool that lies
// with it. With a program at /opt/demo/app it tries /opt/demo/tolvane-cli; if that's missing or
// can't be executed, the answer is /usr/local/bin/tolvane-cli, unless the build sets another
// prefix. The caller gets a path either way and isn't told which of the two it is.
std::string commandLineToolBeside(const std::filesystem::path& program) {
    // parent_path drops the program's file name. An empty program leaves just the relative name
    // tolvane-cli, which the test below turns down.
    const auto beside = program.parent_path() / "tolvane-cli";
    // Without the test for an empty path, a program whose place isn't known would have tolvane-cli
    // looked up in the current working directory, and a file found there would be named to the
    // agent. access answers 0 when the file exists and the process's real user may execute it; any
    // other answer leads to the prefix.
    if (!program.empty() && ::access(beside.c_str(), X_OK) == 0) return beside.string();
    // The compiler joins the two literals, so the prefix has to be a string literal too, and it
    // needs no slash at its end. Nothing checks that the file is there: the path can name a tool
    // that is yet to be installed.
    return TOLVANE_INSTALL_PREFIX "/bin/tolvane-cli";
}

// The reference stays valid until the program's statics are destroyed, so callers can keep it
// without a copy. The path is settled at the first call: a tool put next to the program later is
// noticed only after a restart.
const std::string& instructions() {
    // A function-local static is initialized once even when several threads make the first call
    // together; the others wait until the lambda is done. If it throws, the string stays unbuilt
    // and the next call tries again.
    static const std::string text = [] {
        // The literal can't be written to, so the mark is replaced in a copy.
        std::string filled = instructionsText;
        // With the fallback, the quoted TOLVANE_CLI_PATH turns into the quoted
        // /usr/local/bin/tolvane-cli. If the mark were gone from the text, find would return npos
        // and replace would throw std::out_of_range, so an edit of the text has to keep it. The
        // string_view gives the mark's length, 16 characters, where sizeof would give the size of
        // a pointer; the path may be longer or shorter, as replace shifts what follows. When the
        // program's path isn't known, the empty path sends commandLineToolBeside to the prefix.
        filled.replace(filled.find(cliPathMark), std::string_view(cliPathMark).size(),
                       commandLineToolBeside(InstallLayout::programPath().value_or(std::filesystem::path())));
        return filled;
    }();
    return text;
}

}  // namespace tolvane::TolvaneTools
