#pragma once
// What the command-line tool receives beside the answers of get_device_info
// (a device's description, or its battery and storage) and of set_volume.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "clirecords/CLIRecords.h"

namespace tolvane {

// The device's battery reading, field for field: level and health in whole percent.
struct CLIBattery {
    std::optional<std::int64_t> level;
    std::optional<bool> charging;
    std::optional<bool> pluggedIn;
    std::optional<std::int64_t> health;
    std::optional<double> temperature;
    std::optional<std::int64_t> cycles;
    bool operator==(const CLIBattery&) const = default;
};

struct CLIStorage {
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> available;
    bool operator==(const CLIStorage&) const = default;
};

struct CLIBatteryInfo {
    std::string name;
    std::string udid;
    std::optional<CLIBattery> battery;
    std::optional<CLIStorage> storage;
    std::optional<std::string> settings;  // only when the settings were asked for too
    bool operator==(const CLIBatteryInfo&) const = default;
};

struct CLIDeviceInfo {
    std::string name;
    std::string udid;
    std::string kind;
    std::string model;
    std::string platform;
    std::optional<std::string> osVersion;
    std::optional<std::int64_t> apiLevel;
    std::string connection;
    CLISize screen;
    std::string engine;
    std::string mirror;
    std::int64_t fps = 0;
    bool inputReady = false;
    std::optional<bool> locked;
    std::optional<std::string> manufacturer;
    std::optional<std::string> settings;
    std::optional<std::map<std::string, bool>> radios;
    bool operator==(const CLIDeviceInfo&) const = default;
};

struct CLIVolume {
    std::int64_t level = 0;  // as asked
    std::string how;         // how the engine set it
    bool operator==(const CLIVolume&) const = default;
};

// Absent fields are left out.
void to_json(nlohmann::json& json, const CLIBattery& record);
void to_json(nlohmann::json& json, const CLIStorage& record);
void to_json(nlohmann::json& json, const CLIBatteryInfo& record);
void to_json(nlohmann::json& json, const CLIDeviceInfo& record);
void to_json(nlohmann::json& json, const CLIVolume& record);

}  // namespace tolvane
