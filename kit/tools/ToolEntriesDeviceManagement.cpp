#include "tools/ToolRows.h"

namespace tolvane::TolvaneTools {

// Devices, mirroring, screenshots and recordings.
std::vector<ToolRow> deviceManagementRows(const ToolContext&) {
    std::vector<ToolRow> rows{
        makeRow("list_devices", DeviceSelector::none),
        makeRow("start_simulator", DeviceSelector::none),
        makeRow("shut_down_simulator", DeviceSelector::optional),
        makeRow("select_device", DeviceSelector::required),
        makeRow("stop_mirroring", DeviceSelector::optional),
        makeRow("start_mirroring", DeviceSelector::optional),
        makeRow("reconnect_device", DeviceSelector::optional),
        makeRow("unpair_device", DeviceSelector::required),
        makeRow("remove_device", DeviceSelector::required),
        makeRow("get_device_info", DeviceSelector::optional),
        makeRow("take_screenshot", DeviceSelector::optional),
        makeRow("save_screenshot", DeviceSelector::optional),
        makeRow("start_recording", DeviceSelector::optional),
        makeRow("stop_recording", DeviceSelector::optional),
    };
    return rows;
}

}  // namespace tolvane::TolvaneTools
