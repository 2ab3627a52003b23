#include "mcp/MCPClientError.h"

#include <fmt/format.h>

#include "foundation/Json.h"

namespace tolvane {

MCPClientError::MCPClientError(Kind kind, const std::string& message, int httpStatus, std::string body)
    : JSONRPCException(JSONRPCError{static_cast<int>(JSONRPCErrorCode::internalError), message, std::nullopt}),
      kind_(kind),
      httpStatus_(httpStatus),
      body_(std::move(body)) {}

MCPClientError MCPClientError::fromHTTPStatus(int status, std::string body, bool hadSession) {
    if (status == 404 && hadSession) return {Kind::sessionExpired, sessionExpiredText, status, std::move(body)};
    if (status == 401) return {Kind::httpStatus, "Authentication required", status, std::move(body)};
    if (status == 403) return {Kind::httpStatus, "Access forbidden", status, std::move(body)};
    if (status >= 500 && status <= 599)
        return {Kind::httpStatus, fmt::format("Server error: {}", status), status, std::move(body)};
    std::string message = fmt::format("HTTP error {}", status);
    const auto answer = readJson(body);
    if (answer.is_object()) {
        const auto error = answer.find("error");
        if (error != answer.end() && error->is_object()) {
            const auto text = error->find("message");
            if (text != error->end() && text->is_string()) message += ": " + text->get<std::string>();
        }
    }
    return {Kind::httpStatus, message, status, std::move(body)};
}

}  // namespace tolvane
