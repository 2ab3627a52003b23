#pragma once
// The device listing and the device reference as the command-line tool
// receives them beside the list_devices and start_simulator answers.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceRecord;

// One device of the list.
struct CLIDevice {
    std::string name;
    std::string udid;
    std::string kind;
    std::string model;
    std::string platform;
    std::optional<std::string> osVersion;
    std::string connection;
    std::string state;                 // the list state's token
    std::optional<std::string> issue;  // only while blocked
    std::optional<std::string> fix;
    bool current = false;              // the device calls without a device use
    bool mirroringStopped = false;
    std::optional<bool> slim;          // only for simulators with a slim state

    // "simulator", "emulator", "android", "watch", "tv", "ipad", else "iphone".
    static std::string kindOf(const DeviceRecord& device);

    bool operator==(const CLIDevice&) const = default;
};

// A simulator or emulator that exists outside the list.
struct CLISimulator {
    std::string name;
    std::string udid;
    std::string kind;  // "simulator" or "emulator"
    std::optional<std::string> model;
    std::string platform;
    std::optional<std::string> osVersion;
    std::string state;

    bool operator==(const CLISimulator&) const = default;
};

struct CLIDeviceList {
    std::vector<CLIDevice> devices;
    // Only when the call asked for every simulator; the emulator lists only
    // where Android tools or images are there.
    std::optional<std::vector<CLISimulator>> otherSimulators;
    std::optional<std::vector<std::string>> simulatorModels;
    std::optional<std::vector<std::string>> simulatorOSVersions;
    std::optional<std::vector<std::string>> emulatorModels;
    std::optional<std::vector<std::string>> emulatorOSVersions;

    bool operator==(const CLIDeviceList&) const = default;
};

struct CLIDeviceRef {
    std::string name;
    std::string udid;

    bool operator==(const CLIDeviceRef&) const = default;
};

// Absent fields are left out.
void to_json(nlohmann::json& json, const CLIDevice& record);
void to_json(nlohmann::json& json, const CLISimulator& record);
void to_json(nlohmann::json& json, const CLIDeviceList& record);
void to_json(nlohmann::json& json, const CLIDeviceRef& record);

}  // namespace tolvane
