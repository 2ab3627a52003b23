#include "tools/ToolRows.h"

#include "tools/ToolSchemas.h"

namespace tolvane::TolvaneTools {

// Location, clipboard, crashes, app data, web views, logs and hand-offs to the user.
std::vector<ToolRow> dataRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("set_location", DeviceSelector::optional),
        makeRow("clear_location", DeviceSelector::optional),
        makeRow("get_clipboard", DeviceSelector::optional),
        makeRow("set_clipboard", DeviceSelector::optional),
        makeRow("list_crashes", DeviceSelector::optional),
        makeRow("get_crash", DeviceSelector::optional),
        makeRow("download_app_container", DeviceSelector::optional),
        makeRow("list_webviews", DeviceSelector::optional),
        makeRow("inspect_webview_element", DeviceSelector::optional),
        makeRow("open_web_inspector", DeviceSelector::optional),
        makeRow("app_files", DeviceSelector::optional),
        makeRow("get_device_log", DeviceSelector::optional),
        makeRow("request_human_action", DeviceSelector::optional),
        makeRow("set_automation", DeviceSelector::optional),
        makeRow("handle_alert", DeviceSelector::optional),
    };
    rows[2].privateResult = true;  // the clipboard may hold anything
    rows[3].secretArguments = {"text"};
    rows[13].secretArguments = {"passcode"};
    rows[14].properties["then"] = Schemas::screenAfter();
    return rows;
}

}  // namespace tolvane::TolvaneTools
