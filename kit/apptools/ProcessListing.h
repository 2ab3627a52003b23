#pragma once
// What list_processes does with an engine's process list: completing the
// bundle identifiers of app executables from the installed apps, the name
// filter and the fixed-width listing text.
#include <optional>
#include <string>
#include <vector>

#include "devicedata/DeviceProcess.h"

namespace tolvane {

namespace DeviceCtl {
struct AppInfo;
}

namespace TolvaneTools {

// Whether the list needs the installed apps: some app process has a path
// and no bundle identifier.
bool needsInstalledApps(const std::vector<DeviceProcess>& processes);
// Each process without a bundle identifier but with a path gets the bundle
// identifier of the installed app whose folder holds its executable (and
// counts as an app then).
void completeBundleIDs(std::vector<DeviceProcess>& processes, const std::vector<DeviceCtl::AppInfo>& apps);

// The processes that pass: app processes only when asked, and with a name
// filter (trimmed, lower-cased; empty: none) those whose name, bundle
// identifier or path contains it; in list order.
std::vector<DeviceProcess> filteredProcesses(const std::vector<DeviceProcess>& processes,
                                             const std::optional<std::string>& name, bool appsOnly);

// The answer text for the kept rows out of `total`.
std::string processListText(const std::vector<DeviceProcess>& kept, std::size_t total, const std::string& deviceName,
                            const std::optional<std::string>& name);

}  // namespace TolvaneTools
}  // namespace tolvane
