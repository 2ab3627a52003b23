#include "mcp/MCPCompatibility.h"

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tolvane {

namespace {

using nlohmann::json;

json parsed(std::string_view body) { return readJson(body); }

bool isInitializeMessage(const json& message) {
    if (!message.is_object()) return false;
    auto method = message.find("method");
    return method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "initialize";
}

// Removes params.capabilities.experimental from one initialize message.
bool clean(json& message) {
    if (!isInitializeMessage(message)) return false;
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return false;
    auto capabilities = params->find("capabilities");
    if (capabilities == params->end() || !capabilities->is_object()) return false;
    return capabilities->erase("experimental") > 0;
}

}  // namespace

std::string MCPCompatibility::sanitizingInitialize(std::string_view body) {
    auto sanitized = sanitizedInitialize(body);
    return sanitized ? std::move(*sanitized) : std::string(body);
}

std::optional<std::string> MCPCompatibility::sanitizedInitialize(std::string_view body) {
    if (body.find("\"initialize\"") == std::string_view::npos) return std::nullopt;
    json value = parsed(body);
    if (value.is_discarded()) return std::nullopt;
    bool changed = false;
    if (value.is_array()) {
        for (auto& message : value) changed = clean(message) || changed;
    } else {
        changed = clean(value);
    }
    if (!changed) return std::nullopt;
    try {
        return value.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

bool isInitializeRequest(std::string_view body) {
    json value = parsed(body);
    return isInitializeMessage(value) && value.contains("id");
}

std::optional<std::string> clientNameFromInitialize(std::string_view body) {
    json value = parsed(body);
    if (!value.is_object()) return std::nullopt;
    auto params = value.find("params");
    if (params == value.end() || !params->is_object()) return std::nullopt;
    auto info = params->find("clientInfo");
    if (info == params->end() || !info->is_object()) return std::nullopt;
    auto name = info->find("name");
    if (name == info->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

}  // namespace tolvane
