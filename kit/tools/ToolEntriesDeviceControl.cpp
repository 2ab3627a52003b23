/*
 * Builds the tool rows that let an agent work a device's buttons, gestures, orientation and
 * settings, and returns them in one vector. The work goes in a fixed order: the choice lists come
 * first because the schemas embed them, then the rows with their descriptions and argument
 * schemas, then the handlers, then the facts. Handlers and facts are attached by tool name to rows
 * already in the vector, so a row has to be there before either step. Nothing here talks to a
 * device. The context is only handed on to the handler binding.
 */
#include "toolbase/ToolRows.h"

#include "devicetools/DeviceHandlers.h"
#include "engine/HardwareButton.h"
#include "foundation/EnumTable.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Buttons, gestures and the device's settings.
std::vector<ToolRow> deviceControlRows(const ToolContext& context) {
    // The button choices come from the enum itself, so a new HardwareButton case is offered to
    // agents without a change here. The description of press_button is written by hand, though,
    // and needs a sentence of its own when a case is added or when a button does something
    // different on one kind of device.
    std::vector<std::string> buttons;
    for (auto button : allCases<HardwareButton>()) buttons.emplace_back(rawValue(button));
    // The dock is never offered to agents; shaking is a gesture to them.
    std::vector<std::string> gestures;
    // Unlike the buttons, gestures don't come from every enum case but from the narrower list
    // meant for agents. A new gesture shows up here only once agentSystemGestures returns it.
    for (auto gesture : agentSystemGestures()) gestures.emplace_back(rawValue(gesture));
    // Appended as a plain word because the loop above yields only what agentSystemGestures
    // returns. It therefore reaches the schema as the last choice, and the systemGesture handler
    // receives it as text like the others. If that list ever returned a shake of its own, the
    // choice would appear twice.
    gestures.emplace_back("shake");

    // In each row the first braces hold the arguments and the second, where present, name those
    // the caller must give. press_button requires button but not then; set_language requires
    // language but not locale. Without second braces everything is optional, as in fold, where
    // angle and posture are alternatives and only the text says so. Ranges carry their unit in the
    // text: at about 60 points a list row, amount 120 turns the crown two rows down and -120 two
    // rows up. The pattern for time checks the shape alone: 9:41 and 09:41 match, 9:4 doesn't.
    std::vector<ToolRow> rows{
        describe(makeRow("press_button", DeviceSelector::optional),
                 "Press a hardware button. lock locks the device and only the user can unlock it (Face ID or "
                 "passcode): press it only when asked. Android: lock is the power button (screen off; again to "
                 "wake), siri the assistant; Back is go_back. Apple Watch: home presses the Digital Crown, lock the "
                 "side button (Control Center), siri holds the crown, mute is an Ultra's Action button. Apple TV: "
                 "select clicks the focused item, menu goes back, home is the TV button.",
                 {{"then", screenAfter()}, {"button", oneOf(buttons, "The button to press (what each does per device: above).")}},
                 {"button"}),
        describe(makeRow("system_gesture", DeviceSelector::optional),
                 "Perform a system gesture: go_home, app_switcher, control_center, notification_center, spotlight, "
                 "shake (the app in front gets a shake; an iPhone's or iPad's goes through AssistiveTouch, switched "
                 "on for it and back). On Android: app_switcher opens Recents, control_center Quick Settings, "
                 "notification_center the notifications, spotlight the search key. On an Apple Watch: go_home "
                 "presses the Digital Crown, app_switcher presses it twice, control_center presses the side button; "
                 "it has no spotlight.",
                 {{"gesture", oneOf(gestures, "The gesture to perform.")}}, {"gesture"}),
        describe(makeRow("go_back", DeviceSelector::optional),
                 "Go back one screen: taps the screen's back button (the navigation bar's, or a Back button such as "
                 "Safari's), else swipes in from the left edge as iOS does. To close a sheet or modal, tap its "
                 "Close/Cancel/Done instead, or swipe it down. On Android it presses Back (which also closes the "
                 "keyboard, a dialog or a menu).",
                 {{"then", screenAfter()}}),
        describe(makeRow("rotate", DeviceSelector::optional),
                 "Rotate the device: portrait, landscape_left, landscape_right, portrait_upside_down. An Apple Watch "
                 "doesn't rotate; an iPhone's Home Screen and some apps stay upright.",
                 {{"orientation", oneOf({"portrait", "landscape_left", "landscape_right", "portrait_upside_down"},
                                        "The orientation to turn the device to.")}},
                 {"orientation"}),
        describe(makeRow("fold", DeviceSelector::optional),
                 "Fold or unfold an iPhone Duo (or its simulator), as Xcode's Device Hub does: angle is the hinge in "
                 "degrees (0 closed, 180 open flat), or posture closed, half_open (130°) or open. The device takes "
                 "the angle in place of its hinge sensor while it's mirrored, apps see it, and it shows the screen "
                 "that goes with it (opening past ~95° turns the inner screen on; it stays on until closed). Answers "
                 "with the pose.",
                 {{"angle", number(0, 180, "The hinge in degrees: 0 closed, 180 open flat. Instead of posture.")},
                  {"posture", oneOf({"closed", "half_open", "open"}, "closed (0°), half_open (130°) or open (180°).")}}),
        describe(makeRow("turn_crown", DeviceSelector::optional),
                 "Turn an Apple Watch's Digital Crown (a watch or a watch simulator): amount in points (about 60 per "
                 "row of a list; not turns), positive moves down a list (as a swipe up does), negative up. For "
                 "lists, pickers and zooming the apps; press_button home presses the crown.",
                 {{"amount", number(-2000, 2000, "Points to turn (about 60 a list row; not 0): positive moves down a "
                                                 "list, negative up.")}},
                 {"amount"}),
        describe(makeRow("set_appearance", DeviceSelector::optional),
                 "Switch the whole device between light and dark mode (Settings › Display & Brightness), e.g. to "
                 "check an app in both. Not an Apple Watch: watchOS is always dark.",
                 {{"style", oneOf({"light", "dark"}, "light or dark mode.")}}, {"style"}),
        describe(makeRow("set_accessibility", DeviceSelector::optional),
                 "Change the device's accessibility display settings, to check an app with them: text_size (Dynamic "
                 "Type; large is the default; accessibility_* are the larger accessibility sizes, which also turns on "
                 "Larger Accessibility Sizes), reduce_motion, increase_contrast, reduce_transparency, button_shapes "
                 "(Show Borders), color_filter, liquid_glass_opacity (0 clear … 1 tinted; 0.5 default), voice_over "
                 "(a tap then selects and a double tap activates; turn it off when done). Android has text_size (its "
                 "font scale), reduce_motion and increase_contrast only. Not a watch simulator. Answers with the "
                 "settings now. Set them back when done.",
                 {{"text_size", oneOf(textSizeNames(), "Dynamic Type size (large is the default).")},
                  {"reduce_motion", boolean("Reduce Motion on (true) or off.")},
                  {"increase_contrast", boolean("Increase Contrast on (true) or off.")},
                  {"reduce_transparency", boolean("Reduce Transparency on (true) or off.")},
                  {"button_shapes", boolean("Button Shapes (Show Borders) on (true) or off.")},
                  {"voice_over", boolean("VoiceOver on (true) or off; turn it off when done.")},
                  {"liquid_glass_opacity", number(0, 1, "Liquid Glass from 0 (clear) to 1 (tinted); 0.5 is the default.")},
                  {"color_filter", oneOf({"off", "grayscale", "protanopia", "deuteranopia", "tritanopia"},
                                         "A color filter, or off.")}}),
        describe(makeRow("set_language", DeviceSelector::optional),
                 "The whole device's language in one call; locale sets the region format, else the region stays. iOS "
                 "restarts SpringBoard (~10–15 s, open apps close; a real iPhone/iPad locks, unlock as told, and "
                 "takes only what it lists). Android 7+: at once. Set it back after.",
                 {{"language", text("e.g. fr, pt-BR, zh-Hans")}, {"locale", text("e.g. fr_FR")}}, {"language"}),
        describe(makeRow("set_volume", DeviceSelector::optional),
                 "Set the volume, 0–100 (iPhone/iPad: by its buttons, 16 steps).",
                 {{"level", integer(0, 100, "The volume in percent: 0 silent, 100 loudest.")}}, {"level"}),
        describe(makeRow("set_connectivity", DeviceSelector::optional),
                 "Wi-Fi or Bluetooth on or off (iPhone/iPad: via Settings, unlocked; never Wi-Fi off over Wi-Fi).",
                 {{"wifi", boolean("Wi-Fi on (true) or off.")}, {"bluetooth", boolean("Bluetooth on (true) or off.")}}),
        describe(makeRow("set_status_bar", DeviceSelector::optional),
                 "Make the status bar show what you give (for screenshots): time, battery_level, battery_state, "
                 "wifi_bars, cellular_bars; what you leave out shows 9:41, a full battery and full signal (Tolvane's "
                 "Clean Status Bar). clear=true shows the real one again. Simulators and Android (its demo mode) "
                 "only: a real iPhone or iPad refuses status bar overrides.",
                 {{"time", matching("^[0-9]{1,2}:[0-9]{2}$", "The clock, e.g. 9:41 (the default).")},
                  {"battery_level", integer(0, 100, "Battery in percent. Default 100.")},
                  {"battery_state", oneOf({"draining", "charging", "charged"}, "The battery's icon.")},
                  {"wifi_bars", integer(0, 3, "Wi-Fi bars shown. Default 3.")},
                  {"cellular_bars", integer(0, 4, "Cellular bars shown. Default 4.")},
                  {"clear", boolean("Show the real status bar again. Default false.")}}),
    };
    // Pairs go by name, not by position: set_language comes first here but ninth among the rows.
    // Each of the twelve rows has its entry, and a name must be spelled exactly as in makeRow. A
    // new tool needs a row above and a pair here, and the row must be in the vector before this
    // call.
    bindHandlers(rows, context,
                 {{"set_language", setLanguage},
                  {"set_connectivity", setConnectivity},
                  {"press_button", pressButton},
                  {"system_gesture", systemGesture},
                  {"go_back", goBack},
                  {"rotate", rotate},
                  {"fold", fold},
                  {"turn_crown", turnCrown},
                  {"set_appearance", setAppearance},
                  {"set_accessibility", setAccessibility},
                  {"set_volume", setVolume},
                  {"set_status_bar", setStatusBar}});
    // rowNamed gives access to the row inside the vector, so the assignment changes that row in
    // place. It replaces the whole facts value: members not named go back to their defaults, and a
    // second assignment for the same row would wipe out the first. Put all facts of a tool into
    // one initializer, in the order the struct declares them, as C++ requires of designated
    // initializers. A shortForm here repeats an argument key of the same row, so renaming the
    // argument means changing both places.
    rowNamed(rows, "press_button").facts = {.shortForm = "button"};
    rowNamed(rows, "system_gesture").facts = {.shortForm = "gesture"};
    // go_back has no required argument and gets no shortForm. The readsScreen mark goes with how
    // its description says it works: it looks for a back button on the screen first and swipes
    // from the edge only when there is none.
    rowNamed(rows, "go_back").facts = {.readsScreen = true};
    rowNamed(rows, "rotate").facts = {.shortForm = "orientation"};
    // Of the two ways to give the pose, the short form is posture, the named one. The same pose
    // can be given as an angle: half_open stands for 130 degrees, closed for 0 and open for 180.
    rowNamed(rows, "fold").facts = {.shortForm = "posture"};
    // The last of the facts: turn_crown, set_accessibility, set_language, set_volume,
    // set_connectivity and set_status_bar are left with the defaults. A tool missing from these
    // lines still works through its handler.
    rowNamed(rows, "set_appearance").facts = {.shortForm = "style"};
    return rows;
}

}  // namespace tolvane::TolvaneTools
