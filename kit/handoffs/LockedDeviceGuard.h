#pragma once
// The one wrapper for operations that only work on an unlocked device: on
// DeviceLockedError it acts for the user (unlocking with the saved passcode)
// and runs the operation once more, or refuses with who can unlock it.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tolvane {

class AgentHost;
struct DeviceRecord;

namespace TolvaneTools {

// Runs the operation through the guard; `tool` names the calling tool in the refusal.
void runUnlockingIfLocked(const std::string& tool, const std::optional<DeviceRecord>& device, AgentHost& host,
                          const std::function<void()>& operation);

template <class Operation>
auto unlockingIfLocked(const std::string& tool, const std::optional<DeviceRecord>& device, AgentHost& host,
                       Operation operation) {
    using Result = decltype(operation());
    if constexpr (std::is_void_v<Result>) {
        runUnlockingIfLocked(tool, device, host, operation);
    } else {
        std::optional<Result> result;
        runUnlockingIfLocked(tool, device, host, [&] { result.emplace(operation()); });
        return std::move(*result);
    }
}

}  // namespace TolvaneTools
}  // namespace tolvane
