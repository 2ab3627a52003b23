// The device operations agents reach through the app's host: deleting
// simulators.
#include "appmodel/AppModel.h"

#include "appmodel/AgentDeviceRecords.h"
#include "appmodel/DeviceSession.h"
#include "devices/DeviceRecord.h"
#include "devicetools/SelectionTools.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"

namespace tolvane {

namespace {

// Deletes a simulator in three steps: a block on the main queue works out whether it may be
// running and takes hold of the lifecycle, the shutdown and deletion run outside that block, and a
// second block clears what the model kept. The lifecycle check throws on null, so the later steps
// work with a real object. State such as the selection and the sets of marks is touched only
// inside the blocks.
std::shared_ptr<SimulatorLifecycle> agentOpsLifecycle(const std::shared_ptr<SimulatorLifecycle>& simulators) {
    if (!simulators) throw TolvaneError("The simulators can't be reached before the app has started.");
    return simulators;
}

}  // namespace

void AppModel::deleteSimulator(const std::string& udid) {
    bool needsShutdown = false;
    std::shared_ptr<SimulatorLifecycle> lifecycle;
    MainQueue::sync([&] {
        if (featureUsed) featureUsed("delete_simulator");
        // The listing, a start under way and the device list may each be the
        // one that knows it runs.
        for (const auto& one : registry_->simulatorList().simulators)
            if (one.udid.text() == udid && one.isRunning()) needsShutdown = true;
        const auto record = registry_->device(udid);
        if (simulatorsStarting_.get().contains(udid) || (record && record->isConnected())) needsShutdown = true;
        lifecycle = agentOpsLifecycle(simulators);
    });
    // The shutdown has to come before the deletion. If either call throws, the second block is not
    // reached and the app's records of the simulator stay as they were.
    if (needsShutdown) shutDownSimulator(udid);
    lifecycle->deleteSimulator(udid);
    MainQueue::sync([&] {
        // Nothing the app kept about it stays behind.
        agentRecords_->rememberSimulator(udid, false);
        forgetIdleBookkeeping(udid);
        removeFromCanvases(udid);
        for (auto* marks : {&simulatorsStopping_, &simulatorsStarting_, &stoppedUDIDs_, &mirrorRequested_})
            if (marks->get().contains(udid))
                marks->value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        // The choices are copied, changed and handed to the setter as a whole, and only when the
        // simulator has an entry.
        if (simulatorStartsSlim_.get().contains(udid)) {
            auto choices = simulatorStartsSlim_.get();
            choices.erase(udid);
            setSimulatorStartsSlim(std::move(choices));
        }
        if (selectedUDID_.get() == udid) {
            // Another simulator takes its place: a running one first.
            std::optional<std::string> next;
            // The first pass accepts connected simulators only, the second any simulator. With A
            // stopped and B connected, B is chosen even if A is listed first. The deleted one is
            // skipped by its UDID, since the registry is told of the deletion only further down.
            for (const bool connectedOnly : {true, false}) {
                for (const auto& record : registry_->devices())
                    if (record.isSimulator() && record.udid.text() != udid &&
                        (!connectedOnly || record.isConnected())) {
                        next = record.udid.text();
                        break;
                    }
                if (next) break;
            }
            // With no other simulator listed, next is empty and the selection is cleared; a
            // physical device is not picked.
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

}  // namespace tolvane
