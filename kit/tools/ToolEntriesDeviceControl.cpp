#include "tools/ToolRows.h"

#include "engine/HardwareButton.h"
#include "foundation/EnumTable.h"
#include "tools/ToolConstants.h"
#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Buttons, gestures and the device's settings.
std::vector<ToolRow> deviceControlRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("press_button", DeviceSelector::optional),
        makeRow("system_gesture", DeviceSelector::optional),
        makeRow("go_back", DeviceSelector::optional),
        makeRow("rotate", DeviceSelector::optional),
        makeRow("fold", DeviceSelector::optional),
        makeRow("turn_crown", DeviceSelector::optional),
        makeRow("set_appearance", DeviceSelector::optional),
        makeRow("set_accessibility", DeviceSelector::optional),
        makeRow("set_language", DeviceSelector::optional),
        makeRow("set_volume", DeviceSelector::optional),
        makeRow("set_connectivity", DeviceSelector::optional),
        makeRow("set_status_bar", DeviceSelector::optional),
    };
    std::vector<std::string> buttons;
    for (auto button : allCases<HardwareButton>()) buttons.emplace_back(rawValue(button));
    // The dock is never offered to agents; shaking is a gesture to them.
    std::vector<std::string> gestures;
    for (auto gesture : agentSystemGestures()) gestures.emplace_back(rawValue(gesture));
    gestures.emplace_back("shake");

    rows[0].properties["button"] = Schemas::oneOf(buttons);
    rows[0].properties["then"] = Schemas::screenAfter();
    rows[1].properties["gesture"] = Schemas::oneOf(gestures);
    rows[2].properties["then"] = Schemas::screenAfter();
    rows[7].properties["text_size"] = Schemas::oneOf(textSizeNames());
    return rows;
}

}  // namespace tolvane::TolvaneTools
