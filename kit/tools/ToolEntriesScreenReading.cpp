#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

// Reading what is on the screen.
std::vector<ToolRow> screenReadingRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("get_foreground_app", DeviceSelector::optional),
        makeRow("list_elements", DeviceSelector::optional),
        makeRow("view_hierarchy", DeviceSelector::optional),
    };
    return rows;
}

}  // namespace tolvane::TolvaneTools
