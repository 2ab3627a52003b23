/*
 * Turns a captured exception into text for the log or for the user, with a fixed sentence for the
 * user when it isn't a std::exception.
 */
#include "appmodel/DeviceSessionWork.h"

#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"

namespace tolvane::session_work {

std::string describe(const std::exception_ptr& error) { return errorDescription(error); }

std::string display(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return displayDescription(e);
    } catch (...) {
        return "An unknown error occurred.";
    }
}


}  // namespace tolvane::session_work
