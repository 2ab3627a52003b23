/*
 * Carries out the simulator lifecycle by handing boot, shutdown, create and delete to Simctl, and
 * the launchd list of a start to the shared slimmer. A start calls prepareStart before the boot
 * and finishStart after it, so that what the first switched is put back by the second. Where a
 * wait times out, the simulator's listed state decides between success, SimulatorStillBooting and
 * the original failure.
 */
#include "simulator/SimulatorLifecycle.h"

#include "devices/SimulatorTypes.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane {

bool SimctlLifecycle::boot(const std::string& udid) { return Simctl::boot(udid); }

SimulatorStillBooting::SimulatorStillBooting(const std::string& name)
    : TolvaneError(name + " is still booting, and its boot goes on. Call list_devices to see when it has booted, or "
                          "call start_simulator (simulator=\"" + name + "\") again to wait for it.",
                   ToolErrorCode::deviceNotReady, false) {}

void SimctlLifecycle::waitUntilBooted(const std::string& udid, double timeout) {
    try {
        Simctl::waitUntilBooted(udid, timeout);
    } catch (const Simctl::Failure& failure) {
        // Only a time-out leaves the outcome open, so any other failure passes on unchanged. After
        // a time-out the list is read afresh, and a simulator that finished booting in the
        // meantime counts as success.
        if (!failure.timedOut()) throw;
        std::optional<SimulatorInfo> now;
        try {
            for (auto& simulator : Simctl::list().simulators)
                if (simulator.udid.text() == udid) now = std::move(simulator);
        } catch (const TolvaneError&) {
        }
        // Without a reading (the list failed or lacks this UDID) the time-out itself goes out. The
        // inner handler has ended by here, so the bare throw rethrows the simctl failure and not
        // the list's error.
        if (!now) throw;
        if (now->state == SimulatorState::booted) return;
        if (now->state == SimulatorState::booting) throw SimulatorStillBooting(now->name);
        throw;
    }
}

void SimctlLifecycle::shutdown(const std::string& udid) { Simctl::shutdown(udid); }

std::string SimctlLifecycle::create(const std::string& name, const std::string& deviceType,
                                    const std::string& runtime) {
    return Simctl::create(name, deviceType, runtime);
}

void SimctlLifecycle::deleteSimulator(const std::string& udid) { Simctl::deleteSimulator(udid); }

bool SimctlLifecycle::prepareStart(const std::string& udid, bool slim, const std::set<std::string>& turnOff) {
    return slimmer_->prepare(udid, slim, turnOff);
}

void SimctlLifecycle::finishStart(const std::string& udid, bool waitForBoot) {
    if (waitForBoot) {
        try {
            Simctl::waitUntilBooted(udid, bootTimeout);
        } catch (...) {
            // The list goes back whether the boot finished or not.
        }
    }
    // After a wait the entry is kept for the rest of this run; putting it
    // back once more later changes nothing.
    slimmer_->restore(udid, waitForBoot);
}

void SimctlLifecycle::restoreInterruptedStarts() { slimmer_->restoreInterrupted(); }

std::set<std::string> SimctlLifecycle::disabledServices(const std::string& udid) {
    return Simctl::disabledServices(udid);
}

}  // namespace tolvane
