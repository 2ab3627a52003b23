/*
 * Copies app and process facts from the device side into plain records, then encodes those as JSON
 * objects. Encoding a listing reaches the to_json of each record in its vector, which nlohmann
 * finds by argument type.
 */
#include "clirecords/CLIAppRecords.h"

#include <nlohmann/json.hpp>

#include "clirecords/CLIRecords.h"
#include "devicedata/DeviceProcess.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

CLIApps CLIApps::from(const std::vector<DeviceCtl::AppInfo>& apps) {
    CLIApps record;
    // The braces fill CLIApp by position, so they must follow its declaration order; name and
    // bundleId are both strings and would swap without a compile error.
    for (const auto& app : apps) record.apps.push_back({app.name, app.bundleID, app.version});
    return record;
}

CLIProcess CLIProcess::from(const DeviceProcess& process) {
    return {process.pid, process.name, process.path, process.bundleID, process.isApp};
}

void to_json(nlohmann::json& json, const CLIApp& record) {
    json = {{"name", record.name}, {"bundleId", record.bundleId}};
    putPresent(json, "version", record.version);
}

void to_json(nlohmann::json& json, const CLIApps& record) { json = {{"apps", record.apps}}; }

void to_json(nlohmann::json& json, const CLIProcess& record) {
    json = {{"pid", record.pid}, {"name", record.name}, {"app", record.app}};
    putPresent(json, "path", record.path);
    putPresent(json, "bundleId", record.bundleId);
}

void to_json(nlohmann::json& json, const CLIProcesses& record) {
    json = {{"processes", record.processes}, {"total", record.total}};
}

}  // namespace tolvane
