#include <mutex>

#include "private/SimPlatform.h"
#include "private/VirtualPlatform.h"

namespace tolvane::priv {

namespace {

std::mutex& installedMutex() {
    static std::mutex mutex;
    return mutex;
}

// The installed platform, which may be none; nothing until the first use
// makes the virtual one.
std::optional<std::shared_ptr<SimulatorPlatform>>& installed() {
    static std::optional<std::shared_ptr<SimulatorPlatform>> platform;
    return platform;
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
