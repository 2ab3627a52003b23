#include <mutex>

#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"

namespace tolvane::priv {

namespace {

// Both made once and never destroyed, as the port table is: a queue's
// thread may be making a simulator connection, and asking for the platform,
// while the process runs its exit handlers.
std::mutex& installedMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}

// The installed platform, which may be none; nothing until the first use
// makes the virtual one.
std::optional<std::shared_ptr<SimulatorPlatform>>& installed() {
    static auto* const platform = new std::optional<std::shared_ptr<SimulatorPlatform>>;
    return *platform;
}

}  // namespace

std::shared_ptr<SimulatorPlatform> simulatorPlatform() {
    std::lock_guard guard(installedMutex());
    auto& platform = installed();
    if (!platform) platform = std::make_shared<VirtualPlatform>();
    return *platform;
}

ScopedSimulatorPlatform::ScopedSimulatorPlatform(std::shared_ptr<SimulatorPlatform> platform) {
    std::lock_guard guard(installedMutex());
    previous_ = std::exchange(installed(), std::optional(std::move(platform)));
}

ScopedSimulatorPlatform::~ScopedSimulatorPlatform() {
    std::lock_guard guard(installedMutex());
    installed() = std::move(previous_);
}

}  // namespace tolvane::priv
