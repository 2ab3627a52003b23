#pragma once
// What the device control bar and its menu of further controls hold for a
// device, worked out without any widget: which members each width variant
// of the bar shows, the navigation buttons by kind of device, and the
// sections of the device actions menu with the engine operation, failure
// verb and usage feature of each item.
//
//   const auto row = ControlBarItems::members(device, variant, hasFold, recording);
//   for (const auto& button : ControlBarItems::navigation(device)) ...
#include <QtGui/QKeySequence>
#include <optional>
#include <string>
#include <vector>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/DeviceSession.h"

namespace tolvane {

struct DeviceRecord;

// One button or menu item that drives the engine.
struct BarControlItem {
    std::string title;
    std::string symbol;
    std::string help;  // empty for menu items; "%1" stands for the key
    QKeySequence key;  // the Device menu's key for the same action; empty: none
    std::string verb;  // follows "Couldn't" in a failure
    AnalyticsFeature feature = AnalyticsFeature::home;
    DeviceSession::EngineOperation operation;
};

struct DeviceActionsSection {
    std::string header;  // empty: no header
    std::vector<BarControlItem> items;
};

// The members of one variant of the bar's row, in the row's order.
struct ControlBarMembers {
    bool chipShowsText = false;
    bool capture = false;      // the Screenshot button and the record button
    bool rotation = false;     // the rotation menu
    bool fold = false;         // the fold buttons between their dividers
    bool recordOnly = false;   // the narrow row's record button, while recording
    bool menuIncludesCapture = false;
    bool operator==(const ControlBarMembers&) const = default;
};

struct ControlBarItems {
    static constexpr int variantCount = 3;

    // Whether the device can be turned from the bar (not a watch, a TV, an
    // Android TV or a headset).
    static bool rotates(const DeviceRecord& device);
    // Whether the actions menu offers Shake.
    static bool offersShake(const DeviceRecord& device);
    // Whether the actions menu offers the web view inspector.
    static bool offersWebViews(const DeviceRecord& device);

    static ControlBarMembers members(const DeviceRecord& device, int variant, bool hasFoldPosture, bool recording);
    // The variant to show: the first whose row's width fits `offered`, else
    // the narrowest.
    static int variantFitting(const std::vector<int>& rowWidths, int offered);

    // Back, Menu, Home, App Switcher as the device has them.
    static std::vector<BarControlItem> navigation(const DeviceRecord& device);
    // The device's sections of the actions menu, after the capture section:
    // by kind, then Shake when offered (without a header).
    static std::vector<DeviceActionsSection> actionSections(const DeviceRecord& device);
    // The actions menu button's tooltip.
    static std::string actionsMenuHelp(const DeviceRecord& device, bool includesCapture);
};

}  // namespace tolvane
