#include "simulator/SimulatorLifecycle.h"

#include "simulator/Simctl.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane {

bool SimctlLifecycle::boot(const std::string& udid) { return Simctl::boot(udid); }

void SimctlLifecycle::waitUntilBooted(const std::string& udid) { Simctl::waitUntilBooted(udid, bootTimeout); }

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
            waitUntilBooted(udid);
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
