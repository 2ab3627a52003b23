#pragma once
// A simulator's apps: the system apps of its runtime and the apps installed
// into it, and the ones running now.
//   devices/<UDID>/apps.json            installed apps by bundle identifier
//   devices/<UDID>/system-containers.json  the system apps' data containers
//   devices/<UDID>/runtime/processes.json  running apps: pid, start time and
//                                          when each was last brought to the
//                                          front (CLOCK_MONOTONIC ns, "launched")
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppProcesses.h"

namespace tolvane::standin {

class SimulatorHome;
struct Device;

struct App {
    std::string bundleID;
    bool system = false;
    std::filesystem::path bundle;          // the .app folder
    std::filesystem::path executable;      // inside it
    std::optional<std::filesystem::path> bundleContainer;
    std::filesystem::path dataContainer;
    nlohmann::json info;                   // CFBundle... keys of its Info.plist
    std::vector<std::string> urlSchemes;
};

class InstalledApps {
public:
    InstalledApps(const SimulatorHome& home, const Device& device);

    // Every app, system apps first, each by bundle identifier.
    std::vector<App> all() const;
    std::optional<App> find(const std::string& bundleID) const;

    // Copies the .app folder in (replacing an earlier install of the same
    // app, whose data stays); gives its bundle identifier.
    std::string install(const std::filesystem::path& source);
    // False when it wasn't installed.
    bool uninstall(const std::string& bundleID);

    std::optional<AppProcess> running(const std::string& bundleID) const;
    std::vector<std::pair<std::string, AppProcess>> allRunning() const;
    // Records the app's process as launched now (the app comes to the
    // front), or that it no longer runs.
    void setRunning(const std::string& bundleID, const std::optional<AppProcess>& process);
    // Records that the running app was handed a URL now: it comes to the
    // front with it ("url", and "opened" as "launched" is kept).
    void setOpenedURL(const std::string& bundleID, const std::string& url);

private:
    App systemApp(const struct SystemApp& row) const;
    const SimulatorHome& home_;
    const Device& device_;
};

// The folder of the device's runtime's own files (system apps, shell).
std::filesystem::path runtimeRoot(const SimulatorHome& home, const Device& device);

// Puts a copy of the stub program at `path` (a copy: the process's
// executable must lie inside its bundle), for an app that brings none.
void placeStub(const std::filesystem::path& path);

// The test app every new iPhone, iPad, Apple TV and Apple Watch comes with.
inline constexpr const char* testAppBundleID = "com.vantorel.tolvane.testapp";
// Installs the apps a new simulator of the device's kind comes with.
void preinstallApps(const SimulatorHome& home, const Device& device);

// Bundle identifiers as the tools take them: letters, digits, ".", "-", "_".
bool isBundleIdentifier(const std::string& text);

}  // namespace tolvane::standin
