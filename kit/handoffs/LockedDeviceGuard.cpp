#include "handoffs/LockedDeviceGuard.h"

#include "approvals/ActForUser.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "handoffs/StandIn.h"
#include "toolbase/ToolDevices.h"

namespace tolvane::TolvaneTools {

namespace {

TolvaneError lockedRefusal(const DeviceLockedError& locked, const std::string& rest) {
    return TolvaneError(locked.message() + " " + rest, ToolErrorCode::deviceLocked, false);
}

}  // namespace

void runUnlockingIfLocked(const std::string& tool, const std::optional<DeviceRecord>& device, AgentHost& host,
                          const std::function<void()>& operation) {
    std::optional<DeviceLockedError> locked;
    try {
        operation();
        return;
    } catch (const DeviceLockedError& error) {
        locked = error;
    }

    const auto store = ActForUser::shared();
    const auto passcode = store->handling("passcode", device ? device->udid.text() : std::string());
    if (device && std::holds_alternative<ActForUser::Handling::TypesSecret>(passcode.value)) {
        const auto outcome = standIn(*device, host);
        if (outcome.kind == StandIn::Case::did) {
            // Once only: whatever the second attempt throws is the answer.
            operation();
            return;
        }
        if (outcome.kind == StandIn::Case::userOnly || outcome.kind == StandIn::Case::failed)
            throw lockedRefusal(*locked, outcome.text + " Ask the user to unlock it with request_human_action, then "
                                                        "call " + tool + " again.");
    }

    auto advice = onlyUserCanUnlock(device ? &*device : nullptr, locked->unlock(),
                                    device ? store->handling("passcode", device->udid.text()) : passcode);
    if (!advice.empty() && advice[0] >= 'a' && advice[0] <= 'z') advice[0] = char(advice[0] - 'a' + 'A');
    throw lockedRefusal(*locked, advice + ", then call " + tool + " again.");
}

}  // namespace tolvane::TolvaneTools
