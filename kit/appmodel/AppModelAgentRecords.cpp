// The simulators and emulators agents created, remembered across launches with the time
// of their entry, so that deleting one of them needs nobody's approval.
#include <chrono>

#include "appmodel/AppModel.h"
#include "appmodel/StoredDates.h"
#include "devices/SimulatorTypes.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// An entry this young stays although its device isn't listed (yet): a
// device just created may not be in the list for a while.
constexpr std::chrono::seconds agentRecordGrace{3600};

}  // namespace

void AppModel::rememberAgentSimulator(const std::string& udid, bool keep) {
    std::set<std::string> listed;
    for (const auto& simulator : registry_->simulatorList().simulators) listed.insert(simulator.udid);
    rememberAgentDevice(agentSimulatorsKey, udid, keep, listed);
}

void AppModel::rememberAgentEmulator(const std::string& udid, bool keep) {
    std::set<std::string> listed;
    for (const auto& emulator : registry_->androidList().emulators) listed.insert(emulator.avdName);
    rememberAgentDevice(agentEmulatorsKey, udid, keep, listed);
}

void AppModel::rememberAgentDevice(const std::string& key, const std::string& udid, bool keep,
                                   const std::set<std::string>& listed) {
    auto dates = storedDates(*defaults_, key);
    const auto at = now();
    if (keep)
        dates[udid] = at;
    else
        dates.erase(udid);
    // With nothing listed the list isn't known yet, and nobody can tell what is gone.
    if (!listed.empty())
        std::erase_if(dates, [&](const auto& entry) {
            return !listed.contains(entry.first) && at - entry.second >= agentRecordGrace;
        });
    defaults_->set(key, storedDatesObject(dates));
}

bool AppModel::agentDeviceDates(const std::string& udid, const std::string& key) const {
    return storedDates(*defaults_, key).contains(udid);
}

}  // namespace tolvane
