#include "tools/ToolRows.h"

#include "tools/ToolConstants.h"
#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Apps on the device.
std::vector<ToolRow> appRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("list_apps", DeviceSelector::optional),
        makeRow("launch_app", DeviceSelector::optional),
        makeRow("list_processes", DeviceSelector::optional),
        makeRow("terminate_app", DeviceSelector::optional),
        makeRow("install_app", DeviceSelector::optional),
        makeRow("uninstall_app", DeviceSelector::optional),
        makeRow("open_settings", DeviceSelector::optional),
        makeRow("open_url", DeviceSelector::optional),
        makeRow("build_and_run", DeviceSelector::optional),
    };
    rows[1].properties["then"] = Schemas::screenAfter();
    rows[1].secretArguments = {"arguments", "environment"};
    std::vector<std::string> pages;
    for (const auto& [page, address] : settingsPages()) pages.push_back(page);
    rows[6].properties["page"] = Schemas::oneOf(pages);
    return rows;
}

}  // namespace tolvane::TolvaneTools
