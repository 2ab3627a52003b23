#pragma once
// How the app boots, waits for, shuts down, creates and deletes simulators,
// and starts them slim or full.
#include <memory>
#include <set>
#include <string>

namespace tolvane {

class SimulatorSlimmer;

class SimulatorLifecycle {
public:
    virtual ~SimulatorLifecycle() = default;

    // True when this call booted it, false when it was booted already.
    virtual bool boot(const std::string& udid) = 0;
    virtual void waitUntilBooted(const std::string& udid) = 0;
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

// The lifecycle through simctl, with slim starts by one slimmer.
class SimctlLifecycle final : public SimulatorLifecycle {
public:
    explicit SimctlLifecycle(std::shared_ptr<SimulatorSlimmer> slimmer) : slimmer_(std::move(slimmer)) {}

    // How long a start waits for the boot to finish.
    static constexpr double bootTimeout = 300;

    const std::shared_ptr<SimulatorSlimmer>& slimmer() const { return slimmer_; }

    bool boot(const std::string& udid) override;
    void waitUntilBooted(const std::string& udid) override;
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
