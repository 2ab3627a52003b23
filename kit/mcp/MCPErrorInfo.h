#pragma once
// The error part of a failed tool call, and the failure a handler throws
// when its answer must still show something (a screenshot of what went wrong).
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/TolvaneError.h"
#include "mcp/MCPContent.h"

namespace tolvane {

class MCPToolFailure : public std::exception {
public:
    MCPToolFailure(std::string message, std::vector<MCPContent> content, ToolErrorCode code = ToolErrorCode::failed,
                   std::optional<bool> inputSent = std::nullopt)
        : message_(std::move(message)), content_(std::move(content)), code_(code), inputSent_(inputSent) {}

    const std::string& message() const { return message_; }
    const std::vector<MCPContent>& content() const { return content_; }
    ToolErrorCode code() const { return code_; }
    std::optional<bool> inputSent() const { return inputSent_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::vector<MCPContent> content_;
    ToolErrorCode code_;
    std::optional<bool> inputSent_;
};

struct MCPErrorInfo {
    ToolErrorCode code = ToolErrorCode::failed;
    std::string message;
    std::optional<bool> inputSent;  // true: input reached the device; false: nothing was sent

    // The code, English message and input flag of any error.
    static MCPErrorInfo from(const std::exception_ptr& error);

    // {"error": {"code": …, "message": …, "inputSent": … only when known}}
    nlohmann::json structuredContent() const;

    bool operator==(const MCPErrorInfo&) const = default;
};

// How an error describes itself to an agent after "Error: ".
std::string errorDescription(const std::exception_ptr& error);
// How a caught error describes itself to the user (displayDescription);
// "unknown error" for one that is no std::exception.
std::string displayDescription(const std::exception_ptr& error);

}  // namespace tolvane
