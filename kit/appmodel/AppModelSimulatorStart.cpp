// Starting simulators for the user or an agent: whether the boot is slim or
// full, the simulator's launchd list changed for that one boot and put back
// after it, the note that this app started it (only those are shut down
// when idle), and the slim state read once a waited-for boot is done.
#include <algorithm>
#include <chrono>

#include "appmodel/AppModel.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "devicetools/SelectionTools.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPErrorInfo.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"

namespace tolvane {

namespace {

// A boot-status wait that begins late in an agent's bound still gets to ask.
constexpr double minimumBootWait = 2;

}  // namespace

bool AppModel::startsSlim(const SimulatorInfo& simulator) const {
    if (!SimulatorSlim::canStartSlim(simulator)) return false;
    const auto& chosen = simulatorStartsSlim_.get();
    const auto own = chosen.find(simulator.udid.text());
    return own != chosen.end() ? own->second : slimSimulators_.get();
}

void AppModel::markUsedIfStartedHere(const std::string& udid) {
    if (startedHere_.get().contains(udid)) lastUsed[udid] = now();
}

bool AppModel::prepareSimulatorStart(const std::string& udid, std::optional<bool> slim) {
    const auto* simulator = listedSimulator(udid);
    if (!simulators || !simulator || !simulator->isMirrorable() || simulator->isRunning()) return false;
    simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) { states.erase(udid); });
    const bool goSlim = slim ? *slim && SimulatorSlim::canStartSlim(*simulator) : startsSlim(*simulator);
    std::set<std::string> turnOff;
    if (goSlim) {
        const auto& paired = registry_->simulatorList().pairedPhones;
        const bool pairedWithWatch = std::any_of(paired.begin(), paired.end(),
                                                 [&](const auto& pair) { return pair.second == simulator->udid; });
        turnOff = SimulatorSlim::servicesToTurnOff(*simulator, pairedWithWatch, slimCatalog());
    }
    try {
        const bool changed = simulators->prepareStart(udid, goSlim, turnOff);
        Log::info("simulator: starting " + std::string(simulator->platformName()) + " " +
                  simulator->osVersion.value_or("?") + " " +
                  (goSlim ? "slim (" + std::to_string(turnOff.size()) + " services off)" : "full"));
        return changed;
    } catch (...) {
        Log::info(std::string("simulator: couldn't ready its launchd store for a ") + (goSlim ? "slim" : "full") +
                  " start, it starts as it is: " + errorDescription(std::current_exception()));
        return false;
    }
}

void AppModel::startSimulator(const std::string& udid, bool select, bool waitForBoot, std::optional<bool> slim,
                              std::optional<double> bootWait) {
    std::shared_ptr<SimulatorLifecycle> lifecycle;
    std::shared_ptr<Clock> clock;
    Clock::Instant began;
    bool changed = false;
    MainQueue::sync([&] {
        clock = clock_;
        began = clock->monotonic();
        if (!select && stoppedUDIDs_.get().contains(udid)) {
            const auto record = registry_->device(udid);
            throw TolvaneError(TolvaneTools::mirroringStopped(record ? record->name : udid));
        }
        if (!simulators) throw TolvaneError("The simulators can't be reached before the app has started.");
        lifecycle = simulators;
        if (featureUsed) featureUsed("start_simulator");
        // A simulator the user took off the list comes back.
        registry_->showSimulator(udid);
        if (select) {
            stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
            mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
            this->select(udid);
        }
        setSimulatorStarting(udid, true);
        if (idleShutDowns_.get().contains(udid)) {
            auto shutDowns = idleShutDowns_.get();
            shutDowns.erase(udid);
            setIdleShutDowns(std::move(shutDowns));
        }
        changed = prepareSimulatorStart(udid, slim);
        if (changed) slimSessions_.value_.modify([&](std::map<std::string, bool>& sessions) { sessions[udid] = false; });
    });

    bool bootedNow = false;
    try {
        bootedNow = lifecycle->boot(udid);
    } catch (...) {
        MainQueue::sync([&] {
            setSimulatorStarting(udid, false);
            if (!changed) return;
            slimSessions_.value_.modify([&](std::map<std::string, bool>& sessions) { sessions.erase(udid); });
            restoreLaunchdList(udid);
        });
        throw;
    }

    // Once the boot is under way the launchd list goes back as it was, so
    // that the next boot by any other tool is full again.
    Task<void> finishing;
    MainQueue::sync([&] {
        if (bootedNow) {
            auto started = startedHere_.get();
            started[udid] = now();
            setStartedHere(std::move(started));
        }
        if (changed)
            finishing = Task<void>::detached([lifecycle, udid] { lifecycle->finishStart(udid, true); },
                                             "tolvane.sim-start");
    });
    registry_->reloadSimulators();
    if (!waitForBoot) return;

    // What the boot command took counts against an agent's bound.
    auto wait = SimulatorLifecycle::bootTimeout;
    if (bootWait) {
        const std::chrono::duration<double> spent = clock->monotonic() - began;
        wait = std::max(*bootWait - spent.count(), minimumBootWait);
    }
    try {
        lifecycle->waitUntilBooted(udid, wait);
    } catch (...) {
        MainQueue::sync([&] { markUsedIfStartedHere(udid); });
        throw;
    }
    finishing.wait();
    readSlimState(udid);
    MainQueue::sync([&] { markUsedIfStartedHere(udid); });
}

}  // namespace tolvane
