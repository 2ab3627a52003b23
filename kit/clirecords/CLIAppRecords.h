/*
 * Plain value records that are filled from device data through from() and turned into JSON by the
 * to_json overloads. The device types are only declared here, as the signatures take them by
 * reference. CLIProcesses has no from(), so whoever makes one fills it field by field.
 */
#pragma once
// The app and process listings as the command-line tool receives them beside
// the list_apps and list_processes answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceProcess;
namespace DeviceCtl {
struct AppInfo;
}

struct CLIApp {
    std::string name;
    std::string bundleId;
    // Absent and empty differ: only an absent version drops its key.
    std::optional<std::string> version;

    bool operator==(const CLIApp&) const = default;
};

struct CLIApps {
    std::vector<CLIApp> apps;

    static CLIApps from(const std::vector<DeviceCtl::AppInfo>& apps);
    bool operator==(const CLIApps&) const = default;
};

struct CLIProcess {
    std::int64_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> bundleId;
    bool app = false;

    static CLIProcess from(const DeviceProcess& process);
    bool operator==(const CLIProcess&) const = default;
};

struct CLIProcesses {
    std::vector<CLIProcess> processes;
    // Kept apart from the vector; nothing here ties it to processes.size(), so set both.
    std::int64_t total = 0;

    bool operator==(const CLIProcesses&) const = default;
};

// Absent fields are left out.
void to_json(nlohmann::json& json, const CLIApp& record);
void to_json(nlohmann::json& json, const CLIApps& record);
void to_json(nlohmann::json& json, const CLIProcess& record);
void to_json(nlohmann::json& json, const CLIProcesses& record);

}  // namespace tolvane
