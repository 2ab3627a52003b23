/*
 * Turns a device's record into plain descriptions of the control bar and its actions menu, with
 * each entry carrying its engine call as a closure that runs only when someone passes it an
 * engine. Nothing is kept between calls, so the functions can be called in any order. An index
 * from variantFitting can go to members as its variant. The rotates and offersShake rules are
 * asked again wherever they matter, which keeps the row, the menu and the tooltip in agreement
 * about Shake and rotation.
 */
#include "detail/ControlBarItems.h"

#include <algorithm>

#include "common/CommandKeys.h"
#include "devices/DeviceRecord.h"
#include "devicetools/Shake.h"
#include "engine/CrownTurning.h"
#include "engine/DeviceEngine.h"

namespace tolvane {

namespace {

using Op = DeviceSession::EngineOperation;
using F = AnalyticsFeature;

// The button is captured by value because the closure outlives this call. The engine comes in as
// an argument when the item runs, so items can be built before there is an engine.
Op pressing(HardwareButton button) {
    return [button](DeviceEngine& engine) { engine.press(button); };
}
Op performing(SystemGesture gesture) {
    return [gesture](DeviceEngine& engine) { engine.perform(gesture); };
}
// The Siri Remote's arrows are short swipes across the touch surface.
Op remoteSwipe(NormalizedPoint from, NormalizedPoint to) {
    return [from, to](DeviceEngine& engine) { engine.swipe({from, to}, 0.1, 0); };
}
// An engine that can't turn a crown does nothing, and says nothing.
Op crownTurn(double amount) {
    // The pointer form of dynamic_cast yields null for an engine without CrownTurning. The
    // reference form would throw instead, and the silent no-op would become an error.
    return [amount](DeviceEngine& engine) {
        if (auto* crown = dynamic_cast<CrownTurning*>(&engine)) crown->turnCrown(amount);
    };
}

// Builds a menu entry, leaving help and key empty. The braces fill BarControlItem by position, so
// reordering its fields can swap title, symbol or verb without a compile error.
BarControlItem item(std::string title, std::string symbol, Op op, std::string verb, F feature) {
    return BarControlItem{std::move(title), std::move(symbol), {}, {}, std::move(verb), feature, std::move(op)};
}

}  // namespace

// Names only the kinds that don't rotate: a new kind of device counts as rotating until it is
// added here.
bool ControlBarItems::rotates(const DeviceRecord& device) {
    return !(device.isWatch() || device.isTV() || device.isAndroidTV() || device.isVision());
}

// Android is settled first, by isEmulator alone, so the kinds listed below it matter only for
// other devices. A physical Android phone gets no Shake, an Android emulator does.
bool ControlBarItems::offersShake(const DeviceRecord& device) {
    if (device.isAndroid()) return device.isEmulator();
    return !(device.isWatch() || device.isTV() || device.isVision());
}

// Unlike offersShake, this leaves out Android altogether and keeps the headset.
bool ControlBarItems::offersWebViews(const DeviceRecord& device) {
    return !(device.isAndroid() || device.isWatch() || device.isTV());
}

// Variants run from wide to narrow. 0 and 1 differ only in the chip's text; from 2 on, capture
// moves into the menu, and rotation and fold are left out of the row. For variant 2 while
// recording, recordOnly and menuIncludesCapture are true and everything else is false.
ControlBarMembers ControlBarItems::members(const DeviceRecord& device, int variant, bool hasFoldPosture,
                                           bool recording) {
    ControlBarMembers row;
    row.chipShowsText = variant == 0;
    if (variant < 2) {
        row.capture = true;
        row.rotation = rotates(device);
        row.fold = hasFoldPosture;
    } else {
        // Stopping a recording stays one click away in the narrow row, which has no other capture
        // button.
        row.recordOnly = recording;
        row.menuIncludesCapture = true;
    }
    return row;
}

// Expects the widths in variant order, widest first. With {400, 300, 150}, an offer of 320 gives
// 1, an exact 300 also gives 1, and 100 fits nothing and gives the last index, 2. An empty list
// gives 0, because max lifts the -1.
int ControlBarItems::variantFitting(const std::vector<int>& rowWidths, int offered) {
    for (std::size_t i = 0; i < rowWidths.size(); ++i)
        if (rowWidths[i] <= offered) return int(i);
    return std::max(0, int(rowWidths.size()) - 1);
}

// The order of the pushes is the order of the buttons. These entries fill in help and key, which
// the menu entries made by item() leave empty.
std::vector<BarControlItem> ControlBarItems::navigation(const DeviceRecord& device) {
    std::vector<BarControlItem> buttons;
    const bool android = device.isAndroid();
    if (android)
        buttons.push_back({"Back", "chevron.backward", "Back (%1 or Esc)", backKey(), "go back", F::back,
                           [](DeviceEngine& engine) { engine.goBack(); }});
    if (device.isTV())
        buttons.push_back({"Menu", "chevron.backward", "Menu: back (%1 or Esc)", backKey(),
                           "press Menu on the remote", F::tvRemote, pressing(HardwareButton::menu)});
    // Only the wording depends on the device; the operation presses the home button for every
    // kind. The "%1" stays in the text for whoever shows it to replace with the key.
    std::string homeHelp = "Home (%1)";
    if (device.isVision())
        homeHelp = "Digital Crown: Home (%1)";
    else if (device.isTV())
        homeHelp = "TV button: Home (%1)";
    buttons.push_back({"Home", "house", homeHelp, homeKey(), "press Home", F::home, pressing(HardwareButton::home)});
    // Both branches share the gesture, key, verb and feature, so only title, symbol and help tell
    // Recents from App Switcher.
    if (!device.isVision()) {
        if (android)
            buttons.push_back({"Recents", "square.on.square", "Recent apps (%1)", appSwitcherKey(),
                               "open the App Switcher", F::appSwitcher, performing(SystemGesture::appSwitcher)});
        else
            buttons.push_back({"App Switcher", "square.stack.3d.up", "App Switcher (%1)", appSwitcherKey(),
                               "open the App Switcher", F::appSwitcher, performing(SystemGesture::appSwitcher)});
    }
    return buttons;
}

// The first matching kind in the chain decides the sections, and the final else serves the
// remaining devices. Shake is appended afterwards, so it comes last whatever the kind.
std::vector<DeviceActionsSection> ControlBarItems::actionSections(const DeviceRecord& device) {
    std::vector<DeviceActionsSection> sections;
    // A lambda, not a shared vector: each call builds new items, so a branch can append to them or
    // move them away.
    const auto volume = [] {
        return std::vector<BarControlItem>{
            item("Volume Up", "speaker.plus", pressing(HardwareButton::volumeUp), "turn the volume up", F::volumeUp),
            item("Volume Down", "speaker.minus", pressing(HardwareButton::volumeDown), "turn the volume down",
                 F::volumeDown),
            item("Mute", "speaker.slash", pressing(HardwareButton::mute), "mute", F::mute),
        };
    };
    const auto appleSystem = [] {
        return DeviceActionsSection{
            "System",
            {item("Control Center", "switch.2", performing(SystemGesture::controlCenter), "open Control Center",
                  F::controlCenter),
             item("Notification Center", "bell.badge", performing(SystemGesture::notificationCenter),
                  "open Notification Center", F::notificationCenter),
             item("Spotlight Search", "magnifyingglass", performing(SystemGesture::spotlight), "open Spotlight",
                  F::spotlight)}};
    };
    const auto siriAndLock = [] {
        return std::vector<BarControlItem>{
            item("Siri", "mic", pressing(HardwareButton::siri), "start Siri", F::siri),
            item("Lock", "lock", pressing(HardwareButton::lock), "lock the device", F::lock),
        };
    };

    if (device.isTV()) {
        sections.push_back(
            {"Remote",
             {item("Up", "chevron.up", remoteSwipe({0.5, 0.4}, {0.5, 0.6}), "press Up on the remote", F::tvRemote),
              item("Down", "chevron.down", remoteSwipe({0.5, 0.6}, {0.5, 0.4}), "press Down on the remote",
                   F::tvRemote),
              item("Left", "chevron.left", remoteSwipe({0.4, 0.5}, {0.6, 0.5}), "press Left on the remote",
                   F::tvRemote),
              item("Right", "chevron.right", remoteSwipe({0.6, 0.5}, {0.4, 0.5}), "press Right on the remote",
                   F::tvRemote),
              item("Select", "circle.circle", pressing(HardwareButton::select), "press Select on the remote",
                   F::tvRemote),
              item("Menu (Back)", "chevron.backward.circle", pressing(HardwareButton::menu),
                   "press Menu (Back) on the remote", F::tvRemote),
              item("Play/Pause", "playpause", pressing(HardwareButton::playPause), "press Play/Pause on the remote",
                   F::tvRemote)}});
        sections.push_back(
            {"System",
             {item("App Switcher", "square.stack", performing(SystemGesture::appSwitcher), "open the App Switcher",
                   F::appSwitcher),
              item("Control Center", "switch.2", performing(SystemGesture::controlCenter), "open Control Center",
                   F::controlCenter)}});
    } else if (device.isVision()) {
        sections.push_back({"Buttons",
                            {item("Digital Crown", "digitalcrown.horizontal.press", pressing(HardwareButton::home),
                                  "press the Digital Crown", F::digitalCrown)}});
    } else if (device.isAndroid()) {
        // Android reuses the gestures and buttons of the Apple menus under its own names: Quick
        // Settings performs controlCenter, Assistant presses siri and Power presses lock. Their
        // features are shared too, so usage is counted under the same names.
        sections.push_back(
            {"System",
             {item("Notifications", "bell.badge", performing(SystemGesture::notificationCenter),
                   "open the notifications", F::notificationCenter),
              item("Quick Settings", "switch.2", performing(SystemGesture::controlCenter), "open Quick Settings",
                   F::controlCenter)}});
        auto buttons = volume();
        buttons.push_back(item("Assistant", "mic", pressing(HardwareButton::siri), "start the assistant", F::siri));
        buttons.push_back(item("Power", "power", pressing(HardwareButton::lock), "press Power", F::lock));
        sections.push_back({"Buttons", std::move(buttons)});
    } else if (device.isWatch()) {
        sections.push_back(appleSystem());
        // The sign carries the direction: -60 turns the crown up, 60 turns it down. The watch
        // takes siriAndLock but not volume.
        std::vector<BarControlItem> buttons{
            item("Turn Digital Crown Up", "digitalcrown.arrow.counterclockwise", crownTurn(-60),
                 "turn the Digital Crown", F::digitalCrown),
            item("Turn Digital Crown Down", "digitalcrown.arrow.clockwise", crownTurn(60), "turn the Digital Crown",
                 F::digitalCrown)};
        // The temporary vector lives until the loop ends, so moving its items out is fine.
        for (auto& more : siriAndLock()) buttons.push_back(std::move(more));
        sections.push_back({"Buttons", std::move(buttons)});
    } else {
        sections.push_back(appleSystem());
        auto buttons = volume();
        for (auto& more : siriAndLock()) buttons.push_back(std::move(more));
        sections.push_back({"Buttons", std::move(buttons)});
    }
    // The closure asks the engine for its device when it runs, so it holds no reference to the
    // record passed in here.
    if (offersShake(device))
        sections.push_back({"",
                            {item("Shake", "iphone.radiowaves.left.and.right",
                                  [](DeviceEngine& engine) { TolvaneTools::shake(engine.device(), engine); }, "shake the device",
                                  F::shake)}});
    return sections;
}

// Picks one of eight fixed sentences by Android or not, capture or not, and Shake or not. They
// aren't derived from actionSections, so renaming or adding a menu entry means editing the
// matching sentences by hand.
std::string ControlBarItems::actionsMenuHelp(const DeviceRecord& device, bool includesCapture) {
    // Whole sentences, so that each translates as one.
    const bool shakes = offersShake(device);
    if (device.isAndroid()) {
        if (includesCapture)
            return shakes ? "Screenshot, recording, rotation, notifications, Quick Settings, volume, the assistant, "
                            "Power and Shake"
                          : "Screenshot, recording, rotation, notifications, Quick Settings, volume, the assistant "
                            "and Power";
        return shakes ? "Notifications, Quick Settings, volume, the assistant, Power and Shake"
                      : "Notifications, Quick Settings, volume, the assistant and Power";
    }
    if (includesCapture)
        return shakes ? "Screenshot, recording, rotation, Control Center, Notification Center, Spotlight, volume, "
                        "Siri, Lock and Shake"
                      : "Screenshot, recording, rotation, Control Center, Notification Center, Spotlight, volume, "
                        "Siri and Lock";
    return shakes ? "Control Center, Notification Center, Spotlight, volume, Siri, Lock and Shake"
                  : "Control Center, Notification Center, Spotlight, volume, Siri and Lock";
}

}  // namespace tolvane
