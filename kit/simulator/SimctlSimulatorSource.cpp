#include "simulator/SimctlSimulatorSource.h"

#include <unistd.h>

#include "simulator/Simctl.h"
#include "xcode/ToolPaths.h"

namespace tolvane {

SimctlSimulatorSource::SimctlSimulatorSource() : shared_(std::make_shared<Shared>()) {}

SimctlSimulatorSource::~SimctlSimulatorSource() = default;

bool SimctlSimulatorSource::toolsPresent() { return ::access(ToolPaths::xcrun().c_str(), X_OK) == 0; }

void SimctlSimulatorSource::watch(std::function<void()> onChange) {
    stopWatching();
    auto generation = shared_->lock.around([&] { return ++shared_->generation; });
    std::weak_ptr<Shared> weak = shared_;
    // Set up off the caller's thread so that watch() never waits.
    DispatchQueue::global().async([weak, generation, onChange = std::move(onChange)] {
        auto shared = weak.lock();
        if (!shared || !toolsPresent()) return;
        auto timer = DispatchQueue::global().repeating(pollInterval, onChange);
        // A stop or a newer watch that came first wins: this timer would
        // otherwise call on with nobody left to stop it.
        bool current = shared->lock.around([&] {
            if (shared->generation != generation) return false;
            shared->timer = timer;
            return true;
        });
        if (!current) timer.cancel();
    });
}

void SimctlSimulatorSource::stopWatching() {
    DispatchWorkItem timer;
    shared_->lock.around([&] {
        std::swap(timer, shared_->timer);
        ++shared_->generation;
    });
    if (timer.valid()) timer.cancel();
}

SimulatorList SimctlSimulatorSource::list() {
    if (!toolsPresent()) return {};
    return Simctl::list();
}

}  // namespace tolvane
