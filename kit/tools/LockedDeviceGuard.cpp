// CONTRACT STUB: replaced by the real implementation.
#include "tools/LockedDeviceGuard.h"

#include <stdexcept>

namespace tolvane::TolvaneTools {

void runUnlockingIfLocked(const std::string&, const std::optional<DeviceRecord>&, AgentHost&,
                          const std::function<void()>&) {
    throw std::logic_error("runUnlockingIfLocked");
}

}  // namespace tolvane::TolvaneTools
