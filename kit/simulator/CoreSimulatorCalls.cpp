#include "simulator/CoreSimulatorCalls.h"

#include <exception>

#include "foundation/TolvaneError.h"
#include "private/PlatformException.h"

namespace tolvane::CoreSimulator::detail {

void guardCall(const std::string& what, const std::function<void()>& body) {
    bool completed = false;
    std::exception_ptr ownError;
    auto raised = priv::catchPlatformException([&] {
        try {
            body();
            completed = true;
        } catch (const priv::PlatformException&) {
            throw;
        } catch (...) {
            ownError = std::current_exception();
        }
    });
    if (raised)
        throw TolvaneError("CoreSimulator failed to " + what + ": " +
                           (raised->reason.empty() ? raised->name : raised->reason));
    if (ownError) std::rethrow_exception(ownError);
    if (!completed) throw TolvaneError("CoreSimulator failed to " + what);
}

}  // namespace tolvane::CoreSimulator::detail
