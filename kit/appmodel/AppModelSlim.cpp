// Slim states and slim sessions of simulators: the slim state read from
// every booted simulator, which the views show and agents are told, and the
// simulators whose launchd list a start changed, whose list goes back a
// last time once they stop after having run or leave the list.
#include <algorithm>
#include <map>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "devices/SimulatorTypes.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane {

const SimulatorInfo* AppModel::listedSimulator(const std::string& udid) const {
    const auto& simulators = registry_->simulatorList().simulators;
    const auto found =
        std::find_if(simulators.begin(), simulators.end(),
                     [&](const SimulatorInfo& simulator) { return simulator.udid.text() == udid; });
    return found == simulators.end() ? nullptr : &*found;
}

// The catalog of the lifecycle's slimmer, so that what a start turns off
// and what a read reports come from the one catalog; the built-in one
// for any other lifecycle.
const SimulatorSlimCatalog& AppModel::slimCatalog() const {
    const auto* simctl = dynamic_cast<const SimctlLifecycle*>(simulators.get());
    return simctl && simctl->slimmer() ? simctl->slimmer()->catalog() : SimulatorSlimCatalog::simslim();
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
            auto disabled = [&]() -> std::optional<std::set<std::string>> {
                try {
                    return ops->disabledServices(udid);
                } catch (...) {
                    // A simulator that doesn't answer is marked, not reported.
                    return std::nullopt;
                }
            }();
            MainQueue::post([this, alive, udid, disabled = std::move(disabled), promise] {
                if (!alive.expired()) storeSlimState(udid, disabled);
                promise->set_value();
            });
        },
        "tolvane.slim-read");
    return read;
}

// Only a simulator still booted when the answer comes gets a state or a mark.
void AppModel::storeSlimState(const std::string& udid, const std::optional<std::set<std::string>>& disabled) {
    lifecycle().slimStateReads.erase(udid);
    const auto* simulator = listedSimulator(udid);
    if (!simulator || simulator->state != SimulatorState::booted) return;
    if (!disabled) {
        slimStateFailures_.value_.modify([&](std::set<std::string>& failed) { failed.insert(udid); });
        return;
    }
    const SimulatorSlimState state(*disabled, slimCatalog());
    simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) { states[udid] = state; });
}

void AppModel::restoreLaunchdList(const std::string& udid) {
    Task<void>::detached([ops = simulators, udid] { ops->finishStart(udid, false); }, "tolvane.slim-restore");
}

void AppModel::refreshSlimStates() {
    if (!simulators) return;
    const auto& listed = registry_->simulatorList().simulators;
    std::map<std::string, SimulatorState> states;
    for (const auto& simulator : listed) states[simulator.udid.text()] = simulator.state;

    // A slim session ends once its simulator has been seen running and is
    // seen shut down, or is gone from the list. Until the list has shown the
    // boot, a shut-down simulator is one whose boot the list hasn't caught
    // up with.
    if (!slimSessions_.get().empty()) {
        auto sessions = slimSessions_.get();
        std::vector<std::string> ended;
        for (auto it = sessions.begin(); it != sessions.end();) {
            const auto state = states.find(it->first);
            if (state == states.end() || (state->second == SimulatorState::shutdown && it->second)) {
                ended.push_back(it->first);
                it = sessions.erase(it);
                continue;
            }
            if (state->second == SimulatorState::booting || state->second == SimulatorState::booted) it->second = true;
            ++it;
        }
        slimSessions_.value_.set(std::move(sessions));
        for (const auto& udid : ended) restoreLaunchdList(udid);
    }

    std::set<std::string> booted;
    for (const auto& simulator : listed)
        if (simulator.state == SimulatorState::booted && simulator.isMirrorable())
            booted.insert(simulator.udid.text());
    if (std::any_of(simulatorSlimStates_.get().begin(), simulatorSlimStates_.get().end(),
                    [&](const auto& entry) { return !booted.contains(entry.first); })) {
        simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& kept) {
            std::erase_if(kept, [&](const auto& entry) { return !booted.contains(entry.first); });
        });
    }
    if (std::any_of(slimStateFailures_.get().begin(), slimStateFailures_.get().end(),
                    [&](const std::string& udid) { return !booted.contains(udid); })) {
        slimStateFailures_.value_.modify([&](std::set<std::string>& failed) {
            std::erase_if(failed, [&](const std::string& udid) { return !booted.contains(udid); });
        });
    }
    const auto& reads = lifecycle().slimStateReads;
    for (const auto& udid : booted) {
        if (simulatorSlimStates_.get().contains(udid) || reads.contains(udid) ||
            slimStateFailures_.get().contains(udid))
            continue;
        startSlimStateRead(udid);
    }
}

}  // namespace tolvane
