#pragma once
// How the app boots, waits for, shuts down, creates and deletes simulators,
// and starts them slim or full.
#include <memory>
#include <set>
#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane {

class SimulatorSlimmer;

class SimulatorLifecycle {
public:
    virtual ~SimulatorLifecycle() = default;

    // How long a start waits for the boot to finish where nobody waits on
    // the answer but the app.
    static constexpr double bootTimeout = 300;
    // ...and where an agent waits for it, from the boot command on: short of
    // the minute an agent's client waits for a tool's answer, with room left
    // for the mirror's start after the boot (15 s at most).
    static constexpr double agentBootWait = 40;

    // True when this call booted it, false when it was booted already.
    virtual bool boot(const std::string& udid) = 0;
    // Returns once it has booted. A simulator still booting at the time-out
    // (`timeout` seconds) throws SimulatorStillBooting and boots on.
    virtual void waitUntilBooted(const std::string& udid, double timeout) = 0;
    virtual void shutdown(const std::string& udid) = 0;
    // The new simulator's UDID.
    virtual std::string create(const std::string& name, const std::string& deviceType,
                               const std::string& runtime) = 0;
    virtual void deleteSimulator(const std::string& udid) = 0;
    // Just before boot: switches the jobs of a slim start off, or a full
    // start's back on. True when the launchd list changed.
    virtual bool prepareStart(const std::string& udid, bool slim, const std::set<std::string>& turnOff) = 0;
    // After boot: puts the launchd list back, after waiting for the boot when
    // asked. Never throws.
    virtual void finishStart(const std::string& udid, bool waitForBoot) = 0;
    // Once at start-up: puts back what crashed runs left switched. Never throws.
    virtual void restoreInterruptedStarts() = 0;
    // The labels launchd keeps switched off in the simulator.
    virtual std::set<std::string> disabledServices(const std::string& udid) = 0;
};

// A wait for a boot that ended while the boot goes on: for an agent, what
// is under way and how to follow it, not a failure of the boot.
class SimulatorStillBooting : public TolvaneError {
public:
    explicit SimulatorStillBooting(const std::string& name);
};

// The lifecycle through simctl, with slim starts by one slimmer.
class SimctlLifecycle final : public SimulatorLifecycle {
public:
    explicit SimctlLifecycle(std::shared_ptr<SimulatorSlimmer> slimmer) : slimmer_(std::move(slimmer)) {}

    const std::shared_ptr<SimulatorSlimmer>& slimmer() const { return slimmer_; }

    bool boot(const std::string& udid) override;
    // simctl's bootstatus only watches the boot: stopped at its time-out, it
    // leaves the boot going, and the simulator's state tells what became of it.
    void waitUntilBooted(const std::string& udid, double timeout) override;
    void shutdown(const std::string& udid) override;
    std::string create(const std::string& name, const std::string& deviceType, const std::string& runtime) override;
    void deleteSimulator(const std::string& udid) override;
    bool prepareStart(const std::string& udid, bool slim, const std::set<std::string>& turnOff) override;
    void finishStart(const std::string& udid, bool waitForBoot) override;
    void restoreInterruptedStarts() override;
    std::set<std::string> disabledServices(const std::string& udid) override;

private:
    std::shared_ptr<SimulatorSlimmer> slimmer_;
};

}  // namespace tolvane
