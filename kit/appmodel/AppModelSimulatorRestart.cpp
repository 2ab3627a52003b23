// Restarting a simulator, with its own kind of start (slim or full) or with
// the kind it has.
#include <algorithm>

#include "appmodel/AppModel.h"
#include "devices/SimulatorTypes.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

void AppModel::restartSimulator(const std::string& udid, bool slim) {
    bool running = false;
    MainQueue::sync([&] {
        // A choice equal to the setting is no choice: the simulator follows
        // the setting again.
        auto choices = simulatorStartsSlim_.get();
        if (slim != slimSimulators_.get())
            choices[udid] = slim;
        else
            choices.erase(udid);
        setSimulatorStartsSlim(std::move(choices));
        const auto& listed = registry_->simulatorList().simulators;
        running = std::any_of(listed.begin(), listed.end(),
                              [&](const SimulatorInfo& one) { return one.udid == udid && one.isRunning(); });
        if (running && featureUsed) featureUsed("shut_down_simulator");
    });
    if (running) shutDownSimulator(udid);
    startSimulator(udid, true, false, std::optional<bool>(slim));
}

void AppModel::restartSimulator(const std::string& udid) {
    MainQueue::sync([&] {
        if (featureUsed) featureUsed("shut_down_simulator");
    });
    shutDownSimulator(udid);
    startSimulator(udid, true, false, std::nullopt);
}

}  // namespace tolvane
