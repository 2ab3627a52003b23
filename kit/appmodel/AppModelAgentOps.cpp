// The device operations agents reach through the app's host: deleting
// simulators.
#include "appmodel/AppModel.h"

#include "appmodel/DeviceSession.h"
#include "devices/DeviceRecord.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "tools/SelectionTools.h"

namespace tolvane {

namespace {

std::shared_ptr<SimulatorLifecycle> agentOpsLifecycle(const std::shared_ptr<SimulatorLifecycle>& simulators) {
    if (!simulators) throw TolvaneError("The simulators can't be reached before the app has started.");
    return simulators;
}

}  // namespace

void AppModel::deleteSimulator(const std::string& udid) {
    auto running = onMainDevice(udid);
    if (running && running->isRunning()) shutDownSimulator(udid);
    std::shared_ptr<SimulatorLifecycle> lifecycle;
    MainQueue::sync([&] { lifecycle = agentOpsLifecycle(simulators); });
    lifecycle->deleteSimulator(udid);
    MainQueue::sync([&] {
        registry_->simulatorDeleted(udid);
        rememberAgentSimulator(udid, false);
    });
    registry_->reloadSimulators();
}

std::optional<DeviceRecord> AppModel::onMainDevice(const std::string& udid) const {
    std::optional<DeviceRecord> record;
    MainQueue::sync([&] { record = registry_->device(udid); });
    return record;
}

}  // namespace tolvane
