/*
 * Tells a callback when simulators may have changed, and lists them through simctl on request.
 * watch() ends the previous watch and sets up the new one in the background, by notifications or
 * else by a timer. That work and stopWatching() meet in the shared state, where a generation
 * number under the lock decides whether a finished setup may still be kept.
 */
#include "simulator/SimctlSimulatorSource.h"

#include <unistd.h>

#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Simctl.h"
#include "platform/ToolPaths.h"

namespace tolvane {

SimctlSimulatorSource::SimctlSimulatorSource() : shared_(std::make_shared<Shared>()) {}

SimctlSimulatorSource::~SimctlSimulatorSource() = default;

bool SimctlSimulatorSource::toolsPresent() { return ::access(ToolPaths::xcrun().c_str(), X_OK) == 0; }

namespace {

// Failures are dropped so that stopWatching() still gets to cancel the timer and watch() can still
// start anew.
void unregisterQuietly(const std::shared_ptr<CoreSimulator::DeviceWatch>& watch) {
    try {
        CoreSimulator::catchingExceptions("stop watching simulators", [&] { watch->unregister(); });
    } catch (const std::exception&) {
    }
}

}  // namespace

void SimctlSimulatorSource::watch(std::function<void()> onChange) {
    stopWatching();
    auto generation = shared_->lock.around([&] { return ++shared_->generation; });
    // Weak, so that the queued setup doesn't keep the state alive after the source is gone.
    std::weak_ptr<Shared> weak = shared_;
    // Set up off the caller's thread so that watch() never waits for
    // CoreSimulator.
    DispatchQueue::global().async([weak, generation, onChange = std::move(onChange)] {
        if (!weak.lock()) return;
        // A stop or a newer watch that came first wins: what this one made
        // would otherwise call on with nobody left to end it.
        auto keep = [&](std::shared_ptr<CoreSimulator::DeviceWatch> watch, DispatchWorkItem timer) {
            // The first watch() takes generation 2, one step for its stop and one for itself. A
            // second call before this runs moves it to 4, so 2 no longer matches and the caller
            // must dispose of what it made.
            auto shared = weak.lock();
            return shared && shared->lock.around([&] {
                if (shared->generation != generation) return false;
                shared->watch = std::move(watch);
                shared->timer = std::move(timer);
                return true;
            });
        };
        if (auto watch = CoreSimulator::watchDevices(onChange)) {
            if (!keep(watch, {})) unregisterQuietly(watch);
            return;
        }
        if (!CoreSimulator::isLoaded()) return;
        auto timer = DispatchQueue::global().repeating(pollInterval, onChange);
        if (!keep(nullptr, timer)) timer.cancel();
    });
}

void SimctlSimulatorSource::stopWatching() {
    std::shared_ptr<CoreSimulator::DeviceWatch> watch;
    DispatchWorkItem timer;
    // Takes both out under the lock but ends them after it is released, so the lock isn't held
    // during calls into CoreSimulator. Moving the generation on turns away a setup still under
    // way.
    shared_->lock.around([&] {
        std::swap(watch, shared_->watch);
        std::swap(timer, shared_->timer);
        ++shared_->generation;
    });
    if (watch) unregisterQuietly(watch);
    if (timer.valid()) timer.cancel();
}

SimulatorList SimctlSimulatorSource::list() {
    if (!toolsPresent()) return {};
    return Simctl::list();
}

}  // namespace tolvane
