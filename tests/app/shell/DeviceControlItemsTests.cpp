// The Device menu's control block for each kind of device: which items it
// shows in which groups, under which titles, keys and phrases, and which of
// them can be chosen now. Plain values: no window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuTestDevices.h"
#include "shell/DeviceControlItems.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The block as titles, "|" for a divider.
std::vector<std::string> titles(const std::vector<DeviceControlItem>& items) {
    // A divider shows as "|" whatever its own title holds, so a single comparison of lists checks
    // the groups and their order along with the items.
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.kind == DeviceControlItem::Kind::divider ? "|" : item.title);
    return out;
}

// Looks an item up by its control rather than its title, since titles change with the kind of
// device and with recording. The result refers into the list passed in, so callers keep that list
// in a named variable for as long as they use the item.
const DeviceControlItem& find(const std::vector<DeviceControlItem>& items, DeviceControl control) {
    for (const auto& item : items)
        if (item.control == control) return item;
    // A control missing from the block ends the whole test here with an exception, which
    // GoogleTest reports as a failure; the rows after it are not checked.
    throw std::runtime_error("not shown");
}

// Flags for a focused device that is ready for input. Passing true for slows makes the block
// include the Slow Animations toggle; without it, looking that toggle up throws.
DeviceControlFlags focusedOn(const DeviceRecord& device, bool slows = false) {
    auto flags = DeviceControlFlags::of(&device);
    flags.offersSlowAnimations = slows;
    flags.acceptsInput = true;
    return flags;
}

}  // namespace

TEST(DeviceControlItems, EachKindOfDeviceGetsItsOwnBlock) {
    using L = std::vector<std::string>;
    // The closing run shared by the blocks without the toggle. Slow Animations goes inside this
    // run, between the divider and Inspect View Hierarchy, so the Apple TV row can't use it and
    // spells its list out in full.
    const L tail{"Save Screenshot", "Start Recording", "|", "Inspect View Hierarchy"};
    // Takes head by value and appends to that copy, so tail stays unchanged for the next row.
    auto with = [](L head, const L& rest) {
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    };
    struct Case {
        std::string name;
        DeviceControlFlags flags;
        L expected;
    };
    // A group with nothing to show leaves no divider behind: Vision Pro goes from its single
    // button over one "|" straight to the tail. The watch has the crown turns where phones have
    // the volume, and the TV builds lose the rotation group. The row without focus must stay last,
    // because the check after the loop reads its length through cases.back().
    const std::vector<Case> cases{
        {"iPhone", focusedOn(menuIPhone()),
         with({"Home", "App Switcher", "Lock", "Siri", "|", "Control Center", "Notification Center", "Spotlight Search",
               "Shake", "|", "Volume Up", "Volume Down", "|", "Rotate Left", "Rotate Right", "Portrait", "|"},
              tail)},
        {"Apple TV offering slow animations", focusedOn(menuTV(), true),
         {"Menu (Back)", "Select", "Play/Pause", "Home", "App Switcher", "|", "Control Center", "|", "Volume Up",
          "Volume Down", "|", "Save Screenshot", "Start Recording", "|", "Slow Animations", "Inspect View Hierarchy"}},
        {"Apple Watch", focusedOn(menuWatch()),
         with({"Home", "App Switcher", "Lock", "Siri", "|", "Control Center", "Notification Center", "Spotlight Search",
               "|", "Turn Digital Crown Up", "Turn Digital Crown Down", "|"},
              tail)},
        {"Vision Pro", focusedOn(menuVision()), with({"Digital Crown (Home)", "|"}, tail)},
        {"Android phone", focusedOn(menuAndroidPhone()),
         with({"Back", "Home", "Recents", "Power", "Assistant", "|", "Quick Settings", "Notifications", "|",
               "Volume Up", "Volume Down", "|", "Rotate Left", "Rotate Right", "Portrait", "|"},
              tail)},
        {"Android emulator", focusedOn(menuEmulator()),
         with({"Back", "Home", "Recents", "Power", "Assistant", "|", "Quick Settings", "Notifications", "Shake", "|",
               "Volume Up", "Volume Down", "|", "Rotate Left", "Rotate Right", "Portrait", "|"},
              tail)},
        {"Android TV emulator", focusedOn(menuEmulator(true)),
         with({"Back", "Home", "Recents", "Power", "Assistant", "|", "Quick Settings", "Notifications", "Shake", "|",
               "Volume Up", "Volume Down", "|"},
              tail)},
        {"Android phone with a TV build", focusedOn(menuAndroidPhone(false, true)),
         with({"Back", "Home", "Recents", "Power", "Assistant", "|", "Quick Settings", "Notifications", "|",
               "Volume Up", "Volume Down", "|"},
              tail)},
        // Without focus: an iPhone's layout without Shake and without the toggle.
        {"no focused device", DeviceControlFlags{},
         with({"Home", "App Switcher", "Lock", "Siri", "|", "Control Center", "Notification Center", "Spotlight Search",
               "|", "Volume Up", "Volume Down", "|", "Rotate Left", "Rotate Right", "Portrait", "|"},
              tail)},
    };
    // Compares whole lists, so an extra, missing or moved item or divider fails the row. EXPECT
    // lets the loop go on, and one run reports each kind that differs.
    for (const auto& c : cases) EXPECT_EQ(titles(DeviceControlItems::items(c.flags)), c.expected) << c.name;

    // The toggle needs a focused device besides an engine that offers it.
    auto unfocused = DeviceControlFlags{};
    unfocused.offersSlowAnimations = true;
    // Inspect View Hierarchy comes last with or without the toggle, so this checks only the end of
    // the block.
    EXPECT_EQ(titles(DeviceControlItems::items(unfocused)).back(), "Inspect View Hierarchy");
    // The count is what shows the toggle is absent: the row without focus has 20 entries, dividers
    // included, and a toggle would make it 21.
    EXPECT_EQ(titles(DeviceControlItems::items(unfocused)).size(), cases.back().expected.size());
}

TEST(DeviceControlItems, KeysPhrasesAndEngineCallsFollowTheKind) {
    // The keys as a Linux desktop leaves them to applications: Ctrl for
    // Command, Alt for Option, and no Super key.
    auto key = [](QKeyCombination keys) { return QKeySequence(keys); };
    // An empty phrase or feature is itself an expected value, and the two are independent: Inspect
    // View Hierarchy has a feature but no phrase.
    struct Case {
        DeviceRecord device;
        DeviceControl control;
        QKeySequence key;
        std::optional<std::string> phrase;
        std::optional<AnalyticsFeature> feature;
    };
    // Kinds may share a key where their blocks don't show both controls: Ctrl+[ is Back on Android
    // and Menu on the TV, and Ctrl+Up turns the crown on the watch but raises the volume on the
    // iPhone. A phrase may follow the kind while key and feature stay, as with Lock, which reads
    // "press Power" on Android; Control Center keeps its phrase there although its title becomes
    // Quick Settings.
    const std::vector<Case> cases{
        {menuIPhone(), DeviceControl::home, key(Qt::CTRL | Qt::SHIFT | Qt::Key_H), "press Home", AnalyticsFeature::home},
        {menuIPhone(), DeviceControl::appSwitcher, key(Qt::CTRL | Qt::ALT | Qt::Key_H), "open the App Switcher",
         AnalyticsFeature::appSwitcher},
        {menuIPhone(), DeviceControl::lock, key(Qt::CTRL | Qt::Key_L), "lock the device", AnalyticsFeature::lock},
        {menuAndroidPhone(), DeviceControl::lock, key(Qt::CTRL | Qt::Key_L), "press Power", AnalyticsFeature::lock},
        {menuIPhone(), DeviceControl::siri, key(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_H), "start Siri", AnalyticsFeature::siri},
        {menuAndroidPhone(), DeviceControl::siri, key(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_H), "start the assistant", AnalyticsFeature::siri},
        {menuAndroidPhone(), DeviceControl::back, key(Qt::CTRL | Qt::Key_BracketLeft), "go back", AnalyticsFeature::back},
        {menuTV(), DeviceControl::menu, key(Qt::CTRL | Qt::Key_BracketLeft), "press Menu on the remote", AnalyticsFeature::tvRemote},
        {menuTV(), DeviceControl::select, QKeySequence(), "press Select on the remote", AnalyticsFeature::tvRemote},
        {menuTV(), DeviceControl::playPause, key(Qt::CTRL | Qt::SHIFT | Qt::Key_P), "press Play/Pause on the remote",
         AnalyticsFeature::tvRemote},
        {menuAndroidPhone(), DeviceControl::controlCenter, QKeySequence(), "open Control Center",
         AnalyticsFeature::controlCenter},
        {menuIPhone(), DeviceControl::spotlight, QKeySequence(), "open Spotlight", AnalyticsFeature::spotlight},
        {menuIPhone(), DeviceControl::shake, key(Qt::CTRL | Qt::ALT | Qt::Key_Z), "shake the device", AnalyticsFeature::shake},
        {menuWatch(), DeviceControl::crownUp, key(Qt::CTRL | Qt::Key_Up), "turn the Digital Crown", AnalyticsFeature::digitalCrown},
        {menuWatch(), DeviceControl::crownDown, key(Qt::CTRL | Qt::Key_Down), "turn the Digital Crown",
         AnalyticsFeature::digitalCrown},
        {menuIPhone(), DeviceControl::volumeUp, key(Qt::CTRL | Qt::Key_Up), "turn the volume up", AnalyticsFeature::volumeUp},
        {menuIPhone(), DeviceControl::volumeDown, key(Qt::CTRL | Qt::Key_Down), "turn the volume down", AnalyticsFeature::volumeDown},
        // The session's own operations: no phrase of the menu's.
        {menuIPhone(), DeviceControl::rotateLeft, key(Qt::CTRL | Qt::Key_Left), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::rotateRight, key(Qt::CTRL | Qt::Key_Right), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::portrait, QKeySequence(), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::saveScreenshot, key(Qt::CTRL | Qt::Key_S), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::recording, key(Qt::CTRL | Qt::ALT | Qt::Key_R), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::slowAnimations, key(Qt::CTRL | Qt::Key_T), std::nullopt, std::nullopt},
        {menuIPhone(), DeviceControl::inspectViewHierarchy, key(Qt::CTRL | Qt::ALT | Qt::Key_I), std::nullopt,
         AnalyticsFeature::viewHierarchy},
    };
    for (const auto& c : cases) {
        // Each row builds its device's block with the toggle offered, since the Slow Animations
        // row would otherwise find no item.
        const auto items = DeviceControlItems::items(focusedOn(c.device, true));
        const auto& item = find(items, c.control);
        // The title alone repeats between devices, so the device's identifier goes in front to
        // tell which row failed.
        const std::string name = c.device.udid.text() + " " + item.title;
        EXPECT_EQ(item.key, c.key) << name;
        EXPECT_EQ(item.phrase, c.phrase) << name;
        EXPECT_EQ(item.feature, c.feature) << name;
    }

    // What an item sends sits in separate fields: a hardware button, a system gesture or a crown
    // turn. Lock and Home go out as buttons, the App Switcher as a gesture.
    const auto iphone = DeviceControlItems::items(focusedOn(menuIPhone()));
    EXPECT_EQ(find(iphone, DeviceControl::lock).button, HardwareButton::lock);
    EXPECT_EQ(find(iphone, DeviceControl::home).button, HardwareButton::home);
    EXPECT_EQ(find(iphone, DeviceControl::appSwitcher).gesture, SystemGesture::appSwitcher);
    EXPECT_EQ(find(iphone, DeviceControl::notificationCenter).gesture, SystemGesture::notificationCenter);
    const auto tv = DeviceControlItems::items(focusedOn(menuTV()));
    EXPECT_EQ(find(tv, DeviceControl::menu).button, HardwareButton::menu);
    EXPECT_EQ(find(tv, DeviceControl::playPause).button, HardwareButton::playPause);
    const auto watch = DeviceControlItems::items(focusedOn(menuWatch()));
    // The sign carries the direction: up is negative and down positive, by the same amount.
    EXPECT_EQ(find(watch, DeviceControl::crownUp).crownTurn, -60);
    EXPECT_EQ(find(watch, DeviceControl::crownDown).crownTurn, 60);
}

// The first loop covers dividers too, so they must also report themselves as not enabled.
TEST(DeviceControlItems, WhatCanBeChosenNow) {
    // Without focus nothing can be chosen.
    for (const auto& item : DeviceControlItems::items(DeviceControlFlags{}))
        EXPECT_FALSE(item.enabled) << item.title;

    // slowAnimations has three states: on, off, and empty while the setting hasn't been read.
    struct Case {
        std::string name;
        bool acceptsInput;
        std::optional<bool> slowAnimations;
        bool capturing;
        bool recording;
        bool toggleEnabled, toggleChecked, inspectEnabled;
        std::string recordingTitle;
    };
    // The toggle needs both ready input and a known setting, while its check mark follows the
    // setting alone: with input not ready and the setting on, it is disabled yet checked. Inspect
    // needs ready input and no capture under way, but not the setting. Recording changes only the
    // title here, and capturing leaves the toggle enabled.
    const std::vector<Case> cases{
        {"setting not read yet", true, std::nullopt, false, false, false, false, true, "Start Recording"},
        {"slowed, ready", true, true, false, false, true, true, true, "Start Recording"},
        {"not slowed, recording", true, false, false, true, true, false, true, "Stop Recording"},
        {"input not ready", false, true, false, false, false, true, false, "Start Recording"},
        {"views being captured", true, false, true, false, true, false, false, "Start Recording"},
    };
    for (const auto& c : cases) {
        // Offers the toggle in each row, so it can be looked up even where it is disabled; the
        // ready input set by the helper is then replaced by the row's own value.
        auto flags = focusedOn(menuIPhone(), true);
        flags.acceptsInput = c.acceptsInput;
        flags.slowAnimations = c.slowAnimations;
        flags.capturingViews = c.capturing;
        flags.recording = c.recording;
        const auto items = DeviceControlItems::items(flags);
        const auto& toggle = find(items, DeviceControl::slowAnimations);
        EXPECT_EQ(toggle.kind, DeviceControlItem::Kind::toggle) << c.name;
        EXPECT_EQ(toggle.enabled, c.toggleEnabled) << c.name;
        EXPECT_EQ(toggle.checked, c.toggleChecked) << c.name;
        EXPECT_EQ(find(items, DeviceControl::inspectViewHierarchy).enabled, c.inspectEnabled) << c.name;
        // The same control carries both titles, so the item is found whether it would start or
        // stop a recording.
        EXPECT_EQ(find(items, DeviceControl::recording).title, c.recordingTitle) << c.name;
        // The device's buttons don't wait for its input to be ready.
        EXPECT_TRUE(find(items, DeviceControl::home).enabled) << c.name;
    }
}
