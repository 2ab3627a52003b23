// The device operations agents reach through the app's host: starting and
// deleting simulators, the simulators agents made, trying a newer OS,
// and checking a device again.
#include "appmodel/AppModel.h"

#include <nlohmann/json.hpp>

#include "appmodel/DeviceSession.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "tools/SelectionTools.h"

namespace tolvane {

namespace {

constexpr const char* agentSimulatorsKey = "agentSimulators";

std::shared_ptr<SimulatorLifecycle> agentOpsLifecycle(const std::shared_ptr<SimulatorLifecycle>& simulators) {
    if (!simulators) throw TolvaneError("The simulators can't be reached before the app has started.");
    return simulators;
}

}  // namespace

void AppModel::startSimulator(const std::string& udid, bool select, bool waitForBoot, bool full) {
    std::shared_ptr<SimulatorLifecycle> lifecycle;
    std::optional<SlimStartPlan> plan;
    MainQueue::sync([&] {
        if (stoppedUDIDs_.get().contains(udid)) {
            auto record = registry_->device(udid);
            throw TolvaneError(TolvaneTools::mirroringStopped(record ? record->name : udid));
        }
        lifecycle = agentOpsLifecycle(simulators);
        setSimulatorStarting(udid, true);
        plan = slimStartPlan(udid, full);
    });
    // A slim start switches the plan's services off for this boot; a full
    // one switches back on what an earlier slim start left off.
    const bool changed = plan && prepareSimulatorStart(*lifecycle, udid, *plan);
    bool bootedHere = false;
    std::optional<Task<void>> finishing;
    try {
        bootedHere = lifecycle->boot(udid);
        // Once the boot is under way the list goes back as it was, so that the
        // next boot by any other tool is full again.
        if (changed)
            finishing = Task<void>::detached([lifecycle, udid] { lifecycle->finishStart(udid, true); },
                                             "tolvane.sim-start");
        if (waitForBoot) lifecycle->waitUntilBooted(udid);
    } catch (...) {
        MainQueue::sync([&] { setSimulatorStarting(udid, false); });
        if (changed && !finishing) lifecycle->finishStart(udid, false);
        throw;
    }
    MainQueue::sync([&] {
        if (bootedHere) {
            auto started = startedHere_.get();
            started[udid] = now();
            setStartedHere(std::move(started));
        }
        if (select) this->select(udid);
    });
    registry_->reloadSimulators();
    MainQueue::sync([&] { setSimulatorStarting(udid, false); });
    if (!waitForBoot) return;
    if (finishing) finishing->wait();
    readSlimState(udid);
}

void AppModel::deleteSimulator(const std::string& udid) {
    bool needsShutdown = false;
    std::shared_ptr<SimulatorLifecycle> lifecycle;
    MainQueue::sync([&] {
        if (featureUsed) featureUsed("delete_simulator");
        // The listing, a start under way and the device list may each be the
        // one that knows it runs.
        for (const auto& one : registry_->simulatorList().simulators)
            if (one.udid == udid && one.isRunning()) needsShutdown = true;
        const auto record = registry_->device(udid);
        if (simulatorsStarting_.get().contains(udid) || (record && record->isConnected())) needsShutdown = true;
        lifecycle = agentOpsLifecycle(simulators);
    });
    if (needsShutdown) shutDownSimulator(udid);
    lifecycle->deleteSimulator(udid);
    MainQueue::sync([&] {
        // Nothing the app kept about it stays behind.
        rememberAgentSimulator(udid, false);
        forgetIdleBookkeeping(udid);
        for (auto* marks : {&simulatorsStopping_, &simulatorsStarting_, &stoppedUDIDs_, &mirrorRequested_})
            if (marks->get().contains(udid))
                marks->value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        if (simulatorStartsSlim_.get().contains(udid)) {
            auto choices = simulatorStartsSlim_.get();
            choices.erase(udid);
            setSimulatorStartsSlim(std::move(choices));
        }
        if (selectedUDID_.get() == udid) {
            // Another simulator takes its place: a running one first.
            std::optional<std::string> next;
            for (const bool connectedOnly : {true, false}) {
                for (const auto& record : registry_->devices())
                    if (record.isSimulator() && record.udid != udid && (!connectedOnly || record.isConnected())) {
                        next = record.udid;
                        break;
                    }
                if (next) break;
            }
            select(next);
        }
        registry_->simulatorDeleted(udid);
    });
    registry_->reloadSimulators();
}

std::optional<DeviceRecord> AppModel::onMainDevice(const std::string& udid) const {
    std::optional<DeviceRecord> record;
    MainQueue::sync([&] { record = registry_->device(udid); });
    return record;
}

void AppModel::tryNewerOS(const std::string& udid) {
    allowedNewerOS_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    reconcileDevices();
}

void AppModel::recheck(const std::string& udid) {
    if (sessions_.contains(udid))
        restartSession(udid);
    else
        reconcileDevices();
}

void AppModel::rememberAgentSimulator(const std::string& udid, bool remember) {
    auto stored = defaults_->object(agentSimulatorsKey);
    nlohmann::json dates = stored && stored->is_object() ? *stored : nlohmann::json::object();
    if (remember)
        dates[udid] = std::chrono::duration<double>(now().time_since_epoch()).count();
    else if (!dates.contains(udid))
        return;
    else
        dates.erase(udid);
    defaults_->set(agentSimulatorsKey, std::move(dates));
}

bool AppModel::isAgentSimulator(const std::string& udid) const {
    auto stored = defaults_->object(agentSimulatorsKey);
    return stored && stored->is_object() && stored->contains(udid);
}

}  // namespace tolvane
