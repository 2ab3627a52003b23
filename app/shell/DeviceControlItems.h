#pragma once
// The upper block of the Device menu for the focused device: which hardware
// buttons, system gestures, crown or volume, rotation, screenshot,
// recording, animation and inspector items it offers, under which titles,
// keys (those of CommandKeys.h) and phrases, and which of them can be chosen now. Plain values from
// the device's flags, so that the table holds without a window.
//
//   auto flags = DeviceControlFlags::of(&session->device().get());
//   flags.recording = model->media().recorders().get().count(session->udid);
//   for (const auto& item : DeviceControlItems::items(flags)) ...
#include <QtGui/QKeySequence>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsEvent.h"
#include "engine/HardwareButton.h"
#include "engine/SystemGesture.h"

namespace tolvane {

struct DeviceRecord;

// What decides the block: the focused device's kind (all false without a
// focused device) and the session's state the items read.
struct DeviceControlFlags {
    bool focused = false;  // a device view has focus
    bool android = false;
    bool tv = false;       // an Apple TV
    bool vision = false;
    bool watch = false;
    bool emulator = false;   // an Android emulator
    bool androidTV = false;  // an Android TV emulator, or a phone with a TV build
    // The session's.
    bool acceptsInput = false;
    bool offersSlowAnimations = false;        // the engine can slow its animations
    std::optional<bool> slowAnimations;       // none until read
    bool recording = false;                   // the app model records the device
    bool capturingViews = false;              // a view-hierarchy capture runs for it

    // The kind flags of a focused device's record; none: no focus.
    static DeviceControlFlags of(const DeviceRecord* device);
};

// Every item the block can hold, in menu order.
enum class DeviceControl {
    back, menu, select, playPause, home, appSwitcher, lock, siri,
    controlCenter, notificationCenter, spotlight, shake,
    crownUp, crownDown, volumeUp, volumeDown,
    rotateLeft, rotateRight, portrait,
    saveScreenshot, recording,
    slowAnimations, inspectViewHierarchy,
};

struct DeviceControlItem {
    enum class Kind { button, toggle, divider };
    Kind kind = Kind::button;
    std::optional<DeviceControl> control;  // none for a divider
    std::string title;
    QKeySequence key;  // empty: none
    // A device action's: the phrase in "Couldn't <phrase>", the feature
    // reported, and the engine call (a button press, a system gesture or
    // a crown turn).
    std::optional<std::string> phrase;
    std::optional<AnalyticsFeature> feature;
    std::optional<HardwareButton> button;
    std::optional<SystemGesture> gesture;
    double crownTurn = 0;
    bool enabled = false;
    bool checked = false;  // the toggle's value
};

namespace DeviceControlItems {

// The items shown, in order, with dividers between the groups that hold
// anything (never two in a row, none at either end).
std::vector<DeviceControlItem> items(const DeviceControlFlags& flags);

}  // namespace DeviceControlItems

}  // namespace tolvane
