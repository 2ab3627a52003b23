// Remembering the devices agents made, and dropping the old entries whose
// device the list no longer shows.
#include "appmodel/AgentDeviceRecords.h"

#include <chrono>

#include "appmodel/StoredDates.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// An entry this young stays although its device isn't listed (yet): a
// device just created may not be in the list for a while.
constexpr std::chrono::seconds agentRecordGrace{3600};

}  // namespace

AgentDeviceRecords::AgentDeviceRecords(Needs needs) : needs_(std::move(needs)) {}

std::optional<std::string> AgentDeviceRecords::rememberSimulator(const std::string& udid, bool keep) {
    std::set<std::string> listed;
    for (const auto& simulator : needs_.registry->simulatorList().simulators)
        listed.insert(simulator.udid.text());
    return remember(simulatorsKey, udid, keep, listed);
}

void AgentDeviceRecords::rememberEmulator(const std::string& udid, bool keep) {
    std::set<std::string> listed;
    for (const auto& emulator : needs_.registry->androidList().emulators) listed.insert(emulator.avdName);
    remember(emulatorsKey, udid, keep, listed);
}

std::optional<std::string> AgentDeviceRecords::remember(const std::string& key, const std::string& udid, bool keep,
                                  const std::set<std::string>& listed) {
    auto& defaults = *needs_.defaults;
    auto dates = storedDates(defaults, key);
    const auto at = needs_.clock->now();
    if (keep)
        dates[udid] = at;
    else
        dates.erase(udid);
    // With nothing listed the list isn't known yet, and nobody can tell what is gone.
    if (!listed.empty())
        std::erase_if(dates, [&](const auto& entry) {
            return !listed.contains(entry.first) && at - entry.second >= agentRecordGrace;
        });
    defaults.set(key, storedDatesObject(dates));
    return defaults.unsavedBecause(key);
}

bool AgentDeviceRecords::holds(const std::string& udid, const std::string& key) const {
    return storedDates(*needs_.defaults, key).contains(udid);
}

}  // namespace tolvane
