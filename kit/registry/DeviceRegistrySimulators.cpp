// The simulator side of the device registry: which simulators of a listing
// are shown, hidden simulators that come back when they start, and the
// simulators the user can add.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/DeviceIssue.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

// Being a std::set, the result iterates in sorted order, which the set_difference in unhideStarted
// depends on.
std::set<std::string> runningUDIDs(const SimulatorList& list) {
    std::set<std::string> running;
    for (const auto& simulator : list.simulators)
        if (simulator.isRunning()) running.insert(simulator.udid.text());
    return running;
}

// The pointer refers into the given list and is good only while that list lives unchanged. Null
// means no entry has this UDID.
const SimulatorInfo* findSimulator(const SimulatorList& list, const std::string& udid) {
    auto it = std::find_if(list.simulators.begin(), list.simulators.end(),
                           [&](const SimulatorInfo& s) { return s.udid.text() == udid; });
    return it == list.simulators.end() ? nullptr : &*it;
}

}  // namespace

void DeviceRegistry::reloadSimulators() { listSimulators(); }

// Only the change from not running to running brings a simulator back, so one hidden while it runs
// stays hidden. With wasRunning {A}, running {A, B} and hidden {B, C}, started is {B}, hidden
// becomes {C} and the result is true, which tells the caller to save.
bool DeviceRegistry::unhideStarted(Observable<std::set<std::string>>& hidden, const std::set<std::string>& wasRunning,
                                   const std::set<std::string>& running) {
    std::set<std::string> started;
    std::set_difference(running.begin(), running.end(), wasRunning.begin(), wasRunning.end(),
                        std::inserter(started, started.end()));
    const auto& current = hidden.get();
    // Leaves before modify when nothing would change, so the observable isn't touched for nothing.
    if (std::none_of(started.begin(), started.end(), [&](const std::string& id) { return current.contains(id); }))
        return false;
    hidden.modify([&](std::set<std::string>& set) {
        for (const auto& id : started) set.erase(id);
    });
    return true;
}

// Compares with the record already held, so a repeated listing with the same data stores nothing.
void DeviceRegistry::storeIfChanged(const DeviceRecord& record) {
    auto current = anyRecord(record.udid.text());
    if (!current || *current != record) store(record);
}

void DeviceRegistry::applySimulatorList(const SimulatorList& list) {
    // Must be read before the next line replaces the list, or no simulator would ever count as
    // started. If the previous list is empty, every running simulator counts as started.
    const auto wasRunning = runningUDIDs(simulatorList_.get());
    simulatorList_.set(list);
    const auto running = runningUDIDs(list);

    // A hidden simulator that was just started, by anyone, comes back.
    if (unhideStarted(hiddenSimulators_, wasRunning, running)) saveHiddenSimulators();

    // These pointers refer into the list parameter, which outlives them.
    std::vector<const SimulatorInfo*> shown;
    std::set<std::string> shownUDIDs;
    for (const auto& simulator : list.simulators) {
        // A simulator that never booted stays off the list unless showSimulator put it in
        // addedSimulators.
        bool used = simulator.hasBooted() || addedSimulators.contains(simulator.udid.text());
        // The hidden set is read after unhideStarted has run, so a simulator that was just started
        // is shown in this same pass.
        if (simulator.isAvailable && simulator.isMirrorable() && !DeviceSupport::isTooOld(simulator.osVersion) && used &&
            !hiddenSimulators_.get().contains(simulator.udid.text())) {
            shown.push_back(&simulator);
            shownUDIDs.insert(simulator.udid.text());
        }
    }

    // A copy, compared at the end so that the log gets a line only when the records really
    // changed.
    const auto before = allDevices_.get();
    allDevices_.modify([&](std::vector<DeviceRecord>& records) {
        // Drops simulators that are gone, hidden or no longer eligible; records of other devices
        // aren't touched.
        std::erase_if(records, [&](const DeviceRecord& r) {
            return r.isSimulator() && !shownUDIDs.contains(r.udid.text());
        });
    });
    for (const auto* simulator : shown) storeIfChanged(DeviceRecord(*simulator));
    if (allDevices_.get() != before)
        Log::info("simulators listed: " + std::to_string(shown.size()) + " of " + std::to_string(list.simulators.size()));
}

// Offers what isn't on the device list, including hidden and never booted simulators. Any OS issue
// rules one out here, while showSimulator refuses only a version that is too old.
std::vector<SimulatorInfo> DeviceRegistry::addableSimulators() const {
    std::set<std::string> listed;
    for (const auto& record : allDevices_.get())
        if (record.isSimulator()) listed.insert(record.udid.text());
    std::vector<SimulatorInfo> addable;
    for (const auto& simulator : simulatorList_.get().simulators) {
        // Only the supported major version is offered; an unreadable one
        // gets the benefit of the doubt.
        if (simulator.isAvailable && simulator.isMirrorable() && !listed.contains(simulator.udid.text()) &&
            !DeviceSupport::osIssue(simulator.osVersion))
            addable.push_back(simulator);
    }
    return addable;
}

// The UDID leaves the hidden set first, even when the checks below then refuse to show the
// simulator.
void DeviceRegistry::showSimulator(const std::string& udid) {
    bool wasHidden = hiddenSimulators_.get().contains(udid);
    hiddenSimulators_.modify([&](std::set<std::string>& hidden) { hidden.erase(udid); });
    if (wasHidden) saveHiddenSimulators();

    const auto* simulator = findSimulator(simulatorList_.get(), udid);
    if (!simulator || !simulator->isMirrorable()) return;
    auto issue = DeviceSupport::osIssue(simulator->osVersion);
    if (issue && issue->is(DeviceIssue::Case::osTooOld)) return;
    // Newer than supported is the user's call: it stays shown.
    addedSimulators.insert(udid);
    // The entry in addedSimulators keeps this record through the next applySimulatorList, which
    // would otherwise remove a simulator that never booted.
    store(DeviceRecord(*simulator));
}

// Clears the added and hidden marks too, so neither outlives the simulator.
void DeviceRegistry::simulatorDeleted(const std::string& udid) {
    addedSimulators.erase(udid);
    bool wasHidden = hiddenSimulators_.get().contains(udid);
    hiddenSimulators_.modify([&](std::set<std::string>& hidden) { hidden.erase(udid); });
    if (wasHidden) saveHiddenSimulators();
    // The next listing corrects simulatorList.
    allDevices_.modify([&](std::vector<DeviceRecord>& records) {
        std::erase_if(records,
                      [&](const DeviceRecord& r) { return r.udid.text() == udid && r.isSimulator(); });
    });
}

// Writes the whole set as a JSON array of strings, replacing the earlier value.
void DeviceRegistry::saveHiddenSimulators() {
    const auto& hidden = hiddenSimulators_.get();
    defaults->set("hiddenSimulators", nlohmann::json(std::vector<std::string>(hidden.begin(), hidden.end())));
}

}  // namespace tolvane
