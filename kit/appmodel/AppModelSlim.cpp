// Slim simulators: whether a start is slim or full, readying the
// simulator's launchd list for it, and the slim state read from every
// booted simulator, which the views show and agents are told.
#include <algorithm>
#include <exception>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "devices/SimulatorTypes.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane {

namespace {

// The catalog the lifecycle's slim starts use; the built-in one otherwise.
const SimulatorSlimCatalog& appModelSlimCatalog(const SimulatorLifecycle& lifecycle) {
    const auto* simctl = dynamic_cast<const SimctlLifecycle*>(&lifecycle);
    return simctl && simctl->slimmer() ? simctl->slimmer()->catalog() : SimulatorSlimCatalog::simslim();
}

const SimulatorInfo* appModelListedSimulator(const SimulatorList& list, const std::string& udid) {
    const auto found = std::find_if(list.simulators.begin(), list.simulators.end(),
                                    [&](const SimulatorInfo& simulator) { return simulator.udid == udid; });
    return found == list.simulators.end() ? nullptr : &*found;
}

}  // namespace

bool AppModel::startsSlim(const SimulatorInfo& simulator) const {
    if (!SimulatorSlim::canStartSlim(simulator)) return false;
    const auto& chosen = simulatorStartsSlim_.get();
    const auto own = chosen.find(simulator.udid);
    return own != chosen.end() ? own->second : slimSimulators_.get();
}

std::optional<AppModel::SlimStartPlan> AppModel::slimStartPlan(const std::string& udid, bool full) {
    const auto& list = registry_->simulatorList();
    const auto* simulator = appModelListedSimulator(list, udid);
    if (!simulator || !simulator->isMirrorable() || simulator->isRunning()) return std::nullopt;
    simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) { states.erase(udid); });
    SlimStartPlan plan;
    plan.slim = !full && startsSlim(*simulator);
    if (plan.slim) {
        const bool pairedWithWatch =
            std::any_of(list.pairedPhones.begin(), list.pairedPhones.end(),
                        [&](const auto& pair) { return pair.second == udid; });
        plan.turnOff = SimulatorSlim::servicesToTurnOff(*simulator, pairedWithWatch,
                                                        appModelSlimCatalog(*simulators));
    }
    plan.described = std::string(simulator->platformName()) + " " + simulator->osVersion.value_or("?");
    return plan;
}

bool AppModel::prepareSimulatorStart(SimulatorLifecycle& lifecycle, const std::string& udid,
                                     const SlimStartPlan& plan) {
    try {
        const bool changed = lifecycle.prepareStart(udid, plan.slim, plan.turnOff);
        Log::info("simulator: starting " + plan.described + " " +
                  (plan.slim ? "slim (" + std::to_string(plan.turnOff.size()) + " services off)" : "full"));
        return changed;
    } catch (...) {
        Log::info(std::string("simulator: couldn't ready its launchd store for a ") + (plan.slim ? "slim" : "full") +
                  " start, it starts as it is: " + errorDescription(std::current_exception()));
        return false;
    }
}

void AppModel::readSlimState(const std::string& udid) {
    std::shared_future<void> read;
    MainQueue::sync([&] {
        if (simulators && !simulatorSlimStates_.get().contains(udid)) read = startSlimStateRead(udid);
    });
    if (read.valid()) read.wait();
}

std::shared_future<void> AppModel::startSlimStateRead(const std::string& udid) {
    auto& life = lifecycle();
    if (const auto running = life.slimStateReads.find(udid); running != life.slimStateReads.end())
        return running->second;
    auto promise = std::make_shared<std::promise<void>>();
    auto read = promise->get_future().share();
    life.slimStateReads[udid] = read;
    std::weak_ptr<int> alive = life.alive;
    Task<void>::detached(
        [this, alive, ops = simulators, udid, promise] {
            std::optional<std::set<std::string>> disabled;
            try {
                disabled = ops->disabledServices(udid);
            } catch (...) {
                // A simulator that doesn't answer is marked, not reported.
            }
            MainQueue::post([this, alive, ops, udid, disabled = std::move(disabled), promise] {
                if (!alive.expired()) storeSlimState(udid, disabled, *ops);
                promise->set_value();
            });
        },
        "tolvane.slim-read");
    return read;
}

// Only a simulator still booted when the answer comes gets a state or a mark.
void AppModel::storeSlimState(const std::string& udid, const std::optional<std::set<std::string>>& disabled,
                              const SimulatorLifecycle& lifecycle) {
    auto& life = this->lifecycle();
    life.slimStateReads.erase(udid);
    const auto* simulator = appModelListedSimulator(registry_->simulatorList(), udid);
    if (!simulator || simulator->state != SimulatorState::booted) return;
    if (!disabled) {
        life.slimStateFailures.insert(udid);
        return;
    }
    const SimulatorSlimState state(*disabled, appModelSlimCatalog(lifecycle));
    simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) { states[udid] = state; });
}

void AppModel::refreshSlimStates() {
    if (!simulators) return;
    auto& life = lifecycle();
    std::set<std::string> booted;
    for (const auto& simulator : registry_->simulatorList().simulators)
        if (simulator.state == SimulatorState::booted && simulator.isMirrorable()) booted.insert(simulator.udid);
    if (std::any_of(simulatorSlimStates_.get().begin(), simulatorSlimStates_.get().end(),
                    [&](const auto& entry) { return !booted.contains(entry.first); })) {
        simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) {
            std::erase_if(states, [&](const auto& entry) { return !booted.contains(entry.first); });
        });
    }
    std::erase_if(life.slimStateFailures, [&](const std::string& udid) { return !booted.contains(udid); });
    for (const auto& udid : booted) {
        if (simulatorSlimStates_.get().contains(udid) || life.slimStateReads.contains(udid) ||
            life.slimStateFailures.contains(udid))
            continue;
        startSlimStateRead(udid);
    }
}

}  // namespace tolvane
