/*
 * Turns the bridge's process list into DeviceProcess values, skipping entries without a whole
 * "pid" and making sure that what is kept has a name to show.
 */
#include "devicedata/BridgeProcesses.h"

#include <nlohmann/json.hpp>

#include "foundation/JsonMembers.h"

namespace tolvane {

std::vector<DeviceProcess> processesFromBridgeReply(const nlohmann::json& reply) {
    std::vector<DeviceProcess> processes;
    const auto* listed = jsonmember::find(reply, "processes");
    if (!listed || !listed->is_array()) return processes;
    for (const auto& entry : *listed) {
        const auto pid = jsonmember::whole(entry, "pid");
        if (!pid) continue;
        DeviceProcess process;
        process.pid = *pid;
        if (auto path = jsonmember::text(entry, "path"); path && !path->empty()) process.path = std::move(path);
        if (auto name = jsonmember::text(entry, "name"); name && !name->empty()) {
            process.name = std::move(*name);
        } else if (process.path) {
            // Slashes at the end are cut first, so "/usr/libexec/demo/" gives "demo". A path
            // without a slash is kept whole, since npos + 1 wraps round to 0.
            const auto end = process.path->find_last_not_of('/');
            const auto trimmed = end == std::string::npos ? std::string() : process.path->substr(0, end + 1);
            process.name = trimmed.substr(trimmed.rfind('/') + 1);
        }
        // A path of slashes alone names nothing.
        if (process.name.empty()) process.name = "pid " + std::to_string(process.pid);
        process.isApp = jsonmember::flag(entry, "app").value_or(false);
        processes.push_back(std::move(process));
    }
    return processes;
}

}  // namespace tolvane
