#include <mutex>

#include "private/SimPlatform.h"

// The installed platform only: the virtual platform that talks to the
// device's socket becomes the default when it exists; until then a process
// that installed nothing has no simulator framework.
namespace tolvane::priv {

namespace {
std::mutex installedMutex;
std::shared_ptr<SimulatorPlatform> installed;
}  // namespace

std::shared_ptr<SimulatorPlatform> simulatorPlatform() {
    std::lock_guard guard(installedMutex);
    return installed;
}

ScopedSimulatorPlatform::ScopedSimulatorPlatform(std::shared_ptr<SimulatorPlatform> platform) {
    std::lock_guard guard(installedMutex);
    previous_ = std::exchange(installed, std::move(platform));
}

ScopedSimulatorPlatform::~ScopedSimulatorPlatform() {
    std::lock_guard guard(installedMutex);
    installed = std::move(previous_);
}

}  // namespace tolvane::priv
