#include "tools/ToolRows.h"

#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Touches and gestures.
std::vector<ToolRow> touchRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("tap", DeviceSelector::optional),
        makeRow("tap_text", DeviceSelector::optional),
        makeRow("double_tap", DeviceSelector::optional),
        makeRow("long_press", DeviceSelector::optional),
        makeRow("swipe", DeviceSelector::optional),
        makeRow("scroll", DeviceSelector::optional),
        makeRow("scroll_to", DeviceSelector::optional),
        makeRow("drag", DeviceSelector::optional),
        makeRow("draw", DeviceSelector::optional),
        makeRow("pinch", DeviceSelector::optional),
        makeRow("two_finger_gesture", DeviceSelector::optional),
        makeRow("set_slider", DeviceSelector::optional),
    };
    for (auto& row : rows) {
        if (row.name == "drag" || row.name == "draw" || row.name == "pinch") continue;
        row.properties["then"] = Schemas::screenAfter(row.name == "tap");
    }
    return rows;
}

}  // namespace tolvane::TolvaneTools
