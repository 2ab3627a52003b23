#include "shell/DeviceControlItems.h"

#include "common/CommandKeys.h"
#include "devices/DeviceRecord.h"

namespace tolvane {

DeviceControlFlags DeviceControlFlags::of(const DeviceRecord* device) {
    DeviceControlFlags flags;
    if (!device) return flags;
    flags.focused = true;
    flags.android = device->isAndroid();
    flags.tv = device->isTV();
    flags.vision = device->isVision();
    flags.watch = device->isWatch();
    flags.emulator = device->isEmulator();
    flags.androidTV = device->isAndroidTV();
    return flags;
}

namespace DeviceControlItems {

namespace {

DeviceControlItem button(DeviceControl control, std::string title, QKeySequence key) {
    DeviceControlItem item;
    item.control = control;
    item.title = std::move(title);
    item.key = key;
    return item;
}

DeviceControlItem action(DeviceControl control, std::string title, QKeySequence key,
                         std::string phrase, AnalyticsFeature feature) {
    auto item = button(control, std::move(title), key);
    item.phrase = std::move(phrase);
    item.feature = feature;
    return item;
}

DeviceControlItem pressing(DeviceControl control, std::string title, QKeySequence key,
                           std::string phrase, AnalyticsFeature feature, HardwareButton pressed) {
    auto item = action(control, std::move(title), key, std::move(phrase), feature);
    item.button = pressed;
    return item;
}

DeviceControlItem gesturing(DeviceControl control, std::string title, QKeySequence key,
                            std::string phrase, AnalyticsFeature feature, SystemGesture gesture) {
    auto item = action(control, std::move(title), key, std::move(phrase), feature);
    item.gesture = gesture;
    return item;
}

}  // namespace

std::vector<DeviceControlItem> items(const DeviceControlFlags& f) {
    using C = DeviceControl;
    using F = AnalyticsFeature;
    std::vector<std::vector<DeviceControlItem>> groups(6);

    // Buttons.
    auto& buttons = groups[0];
    if (f.android) buttons.push_back(action(C::back, "Back", backKey(), "go back", F::back));
    if (f.tv) {
        buttons.push_back(pressing(C::menu, "Menu (Back)", backKey(), "press Menu on the remote", F::tvRemote,
                                   HardwareButton::menu));
        buttons.push_back(pressing(C::select, "Select", QKeySequence(), "press Select on the remote", F::tvRemote,
                                   HardwareButton::select));
        buttons.push_back(pressing(C::playPause, "Play/Pause", playPauseKey(), "press Play/Pause on the remote",
                                   F::tvRemote, HardwareButton::playPause));
    }
    buttons.push_back(pressing(C::home, f.vision ? "Digital Crown (Home)" : "Home", homeKey(), "press Home",
                               F::home, HardwareButton::home));
    if (!f.vision)
        buttons.push_back(gesturing(C::appSwitcher, f.android ? "Recents" : "App Switcher",
                                    appSwitcherKey(), "open the App Switcher", F::appSwitcher,
                                    SystemGesture::appSwitcher));
    if (!f.tv && !f.vision) {
        buttons.push_back(pressing(C::lock, f.android ? "Power" : "Lock", lockKey(),
                                   f.android ? "press Power" : "lock the device", F::lock, HardwareButton::lock));
        buttons.push_back(pressing(C::siri, f.android ? "Assistant" : "Siri", siriKey(),
                                   f.android ? "start the assistant" : "start Siri", F::siri, HardwareButton::siri));
    }

    // System gestures and shaking.
    auto& gestures = groups[1];
    if (!f.vision)
        gestures.push_back(gesturing(C::controlCenter, f.android ? "Quick Settings" : "Control Center", {},
                                     "open Control Center", F::controlCenter, SystemGesture::controlCenter));
    if (!f.vision && !f.tv)
        gestures.push_back(gesturing(C::notificationCenter, f.android ? "Notifications" : "Notification Center",
                                     {}, "open Notification Center", F::notificationCenter,
                                     SystemGesture::notificationCenter));
    if (!f.android && !f.tv && !f.vision)
        gestures.push_back(gesturing(C::spotlight, "Spotlight Search", {}, "open Spotlight", F::spotlight,
                                     SystemGesture::spotlight));
    const bool shakes = f.focused && (f.android ? f.emulator : !(f.watch || f.tv || f.vision));
    if (shakes)
        gestures.push_back(action(C::shake, "Shake", shakeKey(), "shake the device", F::shake));

    // The crown or the volume.
    auto& turns = groups[2];
    if (f.watch) {
        auto up = action(C::crownUp, "Turn Digital Crown Up", volumeUpKey(), "turn the Digital Crown", F::digitalCrown);
        up.crownTurn = -60;
        auto down =
            action(C::crownDown, "Turn Digital Crown Down", volumeDownKey(), "turn the Digital Crown", F::digitalCrown);
        down.crownTurn = 60;
        turns.push_back(up);
        turns.push_back(down);
    }
    if (!f.watch && !f.vision) {
        turns.push_back(pressing(C::volumeUp, "Volume Up", volumeUpKey(), "turn the volume up", F::volumeUp,
                                 HardwareButton::volumeUp));
        turns.push_back(pressing(C::volumeDown, "Volume Down", volumeDownKey(), "turn the volume down", F::volumeDown,
                                 HardwareButton::volumeDown));
    }

    // Rotation: the session's own operations, shown (disabled) without focus.
    auto& rotation = groups[3];
    if (!(f.watch || f.tv || f.androidTV || f.vision)) {
        rotation.push_back(button(C::rotateLeft, "Rotate Left", rotateLeftKey()));
        rotation.push_back(button(C::rotateRight, "Rotate Right", rotateRightKey()));
        rotation.push_back(button(C::portrait, "Portrait", {}));
    }

    auto& media = groups[4];
    media.push_back(button(C::saveScreenshot, "Save Screenshot", saveScreenshotKey()));
    media.push_back(button(C::recording, f.recording ? "Stop Recording" : "Start Recording", recordingKey()));

    auto& inspection = groups[5];
    if (f.focused && f.offersSlowAnimations) {
        auto toggle = button(C::slowAnimations, "Slow Animations", slowAnimationsKey());
        toggle.kind = DeviceControlItem::Kind::toggle;
        toggle.checked = f.slowAnimations.value_or(false);
        inspection.push_back(toggle);
    }
    auto inspect = button(C::inspectViewHierarchy, "Inspect View Hierarchy", inspectViewHierarchyKey());
    inspect.feature = F::viewHierarchy;
    inspection.push_back(inspect);

    std::vector<DeviceControlItem> shown;
    for (auto& group : groups) {
        if (group.empty()) continue;
        if (!shown.empty()) {
            DeviceControlItem divider;
            divider.kind = DeviceControlItem::Kind::divider;
            shown.push_back(divider);
        }
        for (auto& item : group) {
            switch (*item.control) {
            case C::slowAnimations:
                item.enabled = f.focused && f.slowAnimations.has_value() && f.acceptsInput;
                break;
            case C::inspectViewHierarchy:
                item.enabled = f.focused && f.acceptsInput && !f.capturingViews;
                break;
            default:
                item.enabled = f.focused;
            }
            shown.push_back(std::move(item));
        }
    }
    return shown;
}

}  // namespace DeviceControlItems

}  // namespace tolvane
