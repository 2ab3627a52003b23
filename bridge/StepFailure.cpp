#include "StepFailure.h"

#include <nlohmann/json.hpp>

#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {

std::string failureJson(std::string_view text) { return nlohmann::json{{"error", text}}.dump(); }

std::string libraryDiagnostic(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const quellink::QuellinkError& error) {
        return error.debugText();
    } catch (const quellink::IoError& error) {
        return quellink::QuellinkError::socket(error).debugText();
    }
}

}  // namespace tolvane::bridge
