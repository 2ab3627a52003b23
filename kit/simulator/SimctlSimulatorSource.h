#pragma once
// The device registry's feed of simulators: it calls back whenever the
// simulators may have changed and lists them through simctl. It hears of
// changes from CoreSimulator's device-set notifications; when the set can't
// be watched but CoreSimulator loaded, it calls back every 5 seconds instead,
// and without CoreSimulator it stays silent. Without the simulator tools it
// lists nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "devices/SimulatorTypes.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "simulator/CoreSimulator.h"

namespace tolvane {

class SimctlSimulatorSource : public SimulatorSource {
public:
    static constexpr std::chrono::seconds pollInterval{5};

    SimctlSimulatorSource();
    // Dropping the source does not end a watch: stopWatching() does.
    ~SimctlSimulatorSource() override;

    // Ends any earlier watch, then starts anew in the background; returns at
    // once. The callback runs on the notifications' queue, or on the global
    // queue while polling.
    void watch(std::function<void()> onChange) override;
    // Safe when nothing is watched. A callback already on its way may still
    // arrive shortly after.
    void stopWatching() override;
    // Empty, without running anything, when there are no simulator tools;
    // else simctl's listing. Throws the run's and the reading's failures.
    SimulatorList list() override;

    // Whether the simulator tools (xcrun) are there to run.
    static bool toolsPresent();

private:
    struct Shared {
        UnfairLock lock;
        // At most one of the two is set; both guarded by lock.
        std::shared_ptr<CoreSimulator::DeviceWatch> watch;
        DispatchWorkItem timer;
        std::uint64_t generation = 0;  // guarded by lock; each watch and stop moves it on
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace tolvane
