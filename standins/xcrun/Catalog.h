#pragma once
// What a fresh stand-in offers: Xcode's runtimes and device types of OS
// version 27, the simulators Xcode makes at install, and the system apps
// each platform has.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane::standin {

// `simctl list -j` entries.
nlohmann::json defaultRuntimes();
nlohmann::json defaultDeviceTypes();

struct SeedDevice {
    std::string name;
    std::string deviceType;
    std::string runtime;
};
std::vector<SeedDevice> defaultDevices();

struct SystemApp {
    std::string bundleID;
    std::string name;     // CFBundleDisplayName
    std::string folder;   // "MobileSafari.app"
    std::vector<std::string> urlSchemes;
};
// The system apps of a runtime's platform ("iOS", "watchOS", "tvOS", "xrOS").
std::vector<SystemApp> systemApps(const std::string& platform);

// The launchd services a booted simulator of the platform runs.
std::vector<std::string> systemServices(const std::string& platform);

// The location scenarios a simulator plays by name.
const std::vector<std::string>& locationScenarios();

}  // namespace tolvane::standin
