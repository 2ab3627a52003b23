/*
 * Stores a device's reports by replacing its whole entry, leaving the other devices' lists alone.
 */
#include "appmodel/DeviceReportsService.h"

namespace tolvane {

void DeviceReportsService::setList(const std::string& udid, std::vector<DeviceReport> reports) {
    lists_.value_.modify(
        [&](std::map<std::string, std::vector<DeviceReport>>& lists) { lists[udid] = std::move(reports); });
}

}  // namespace tolvane
