/*
 * Stores the choice on the main thread through MainQueue::sync, then runs the blocking shutdown
 * and start on the calling thread.
 */
#include "appmodel/SimulatorRestartService.h"

#include <algorithm>

#include "devices/SimulatorTypes.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

SimulatorRestartService::SimulatorRestartService(Needs needs) : needs_(std::move(needs)) {}

void SimulatorRestartService::restart(const std::string& udid, bool slim) {
    bool running = false;
    MainQueue::sync([&] {
        // A choice equal to the setting is no choice: the simulator follows
        // the setting again.
        auto choices = needs_.startsSlim();
        // With a slim default, asking for full stores false under the udid; asking for slim later
        // erases that entry.
        if (slim != needs_.slimByDefault())
            choices[udid] = slim;
        else
            choices.erase(udid);
        needs_.setStartsSlim(std::move(choices));
        const auto& listed = needs_.registry->simulatorList().simulators;
        running = std::any_of(listed.begin(), listed.end(), [&](const SimulatorInfo& one) {
            return one.udid.text() == udid && one.isRunning();
        });
        if (running && needs_.featureUsed) needs_.featureUsed("shut_down_simulator");
    });
    // If the shutdown throws, the start is skipped but the choice stored above stays.
    if (running) needs_.shutDown(udid);
    needs_.start(udid, std::optional<bool>(slim));
}

void SimulatorRestartService::restart(const std::string& udid) {
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("shut_down_simulator");
    });
    // Unlike the other overload, this doesn't look in the list first: shutDown is called even when
    // the simulator isn't running.
    needs_.shutDown(udid);
    needs_.start(udid, std::nullopt);
}

}  // namespace tolvane
