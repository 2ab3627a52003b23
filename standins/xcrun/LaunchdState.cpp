/*
 * Reads which launchd jobs are switched off at boot and keeps that map, label to flag, as JSON in
 * the device's runtime folder. A boot reads the store's list, lays its own changes over it and
 * saves the result, which later reads load until the folder goes.
 */
#include "LaunchdState.h"

#include <cstdlib>

#include "SimulatorHome.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::standin {

namespace fs = std::filesystem;

// An override that is unset or empty falls back to the default root. Entries that aren't booleans
// are skipped, while a false one is kept as false.
std::map<std::string, bool> disabledJobsAtBoot(const std::string& udid) {
    const char* chosen = std::getenv("TOLVANE_SIM_LAUNCHD_ROOT");
    fs::path root = chosen && *chosen ? chosen : "/private/var/tmp";
    auto path = root / ("com.apple.CoreSimulator.SimDevice." + udid) / "disabled.plist";
    std::map<std::string, bool> jobs;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return jobs;
    try {
        auto list = PropertyList::read(readText(path));
        if (const auto* dictionary = list.dictionary()) {
            for (const auto& [label, value] : *dictionary) {
                if (const bool* off = value.boolean()) jobs[label] = *off;
            }
        }
    } catch (const std::exception&) {
        // launchd boots with nothing switched off when it can't read the list.
    }
    return jobs;
}

// A file that holds something other than an object gives an empty map.
std::map<std::string, bool> launchdDisabled(const SimulatorHome& home, const Device& device) {
    auto saved = readJson(home.runtimeFolder(device.udid) / "launchd-disabled.json", json::object());
    std::map<std::string, bool> jobs;
    if (!saved.is_object()) return jobs;
    for (const auto& [label, off] : saved.items()) {
        if (off.is_boolean()) jobs[label] = off.get<bool>();
    }
    return jobs;
}

void saveLaunchdDisabled(const SimulatorHome& home, const Device& device, const std::map<std::string, bool>& jobs) {
    writeJson(home.runtimeFolder(device.udid) / "launchd-disabled.json", json(jobs));
}

}  // namespace tolvane::standin
