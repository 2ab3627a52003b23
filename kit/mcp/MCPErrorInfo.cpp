#include "mcp/MCPErrorInfo.h"

#include <nlohmann/json.hpp>

#include "foundation/Task.h"

namespace tolvane {

namespace {
constexpr const char* unknownFailure = "An unknown error occurred.";
}

MCPErrorInfo MCPErrorInfo::from(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& e) {
        return {e.code().value_or(ToolErrorCode::failed), e.message(), e.inputSent()};
    } catch (const MCPToolFailure& e) {
        return {e.code(), e.message(), e.inputSent()};
    } catch (const DeviceLockedError& e) {
        return {ToolErrorCode::deviceLocked,
                e.deviceName() + " is locked: " + e.system() + " opens apps and links only once it's unlocked.",
                false};
    } catch (const CancellationError&) {
        return {ToolErrorCode::cancelled, "Cancelled", std::nullopt};
    } catch (const std::exception& e) {
        return {ToolErrorCode::failed, e.what(), std::nullopt};
    } catch (...) {
        return {ToolErrorCode::failed, unknownFailure, std::nullopt};
    }
}

nlohmann::json MCPErrorInfo::structuredContent() const {
    nlohmann::json body = {{"code", std::string(rawValue(code))}, {"message", message}};
    if (inputSent) body["inputSent"] = *inputSent;
    return {{"error", std::move(body)}};
}

std::string displayDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return displayDescription(e);
    } catch (...) {
        return "unknown error";
    }
}

std::string errorDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return unknownFailure;
    }
}

}  // namespace tolvane
