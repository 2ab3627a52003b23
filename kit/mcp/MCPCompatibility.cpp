/*
 * Recognises MCP initialize messages in request bodies, reads the client's name from them and
 * removes the experimental capabilities they declare. The text functions parse the body and hand
 * it to the ones working on JSON. Rewriting goes through a cheap text search first, and a body
 * that needs no change keeps its exact bytes.
 */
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
    // Erasing by key returns the number removed, 0 or 1, so a message without the member counts as
    // unchanged.
    return capabilities->erase("experimental") > 0;
}

}  // namespace

// Falls back to a copy of the original text whenever there is nothing to rewrite.
std::string MCPCompatibility::sanitizingInitialize(std::string_view body) {
    auto sanitized = sanitizedInitialize(body);
    return sanitized ? std::move(*sanitized) : std::string(body);
}

std::optional<std::string> MCPCompatibility::sanitizedInitialize(std::string_view body) {
    // Spares other bodies the parse. A hit proves little, since the word may stand in any string;
    // the parsed check decides.
    if (!mayNeedCleanUp(body)) return std::nullopt;
    json value = parsed(body);
    if (!sanitizeInitialize(value)) return std::nullopt;
    try {
        return value.dump();
    } catch (const json::exception&) {
        // dump() throws on strings that are not valid UTF-8; the body then counts as unchanged.
        return std::nullopt;
    }
}

bool MCPCompatibility::mayNeedCleanUp(std::string_view body) {
    return body.find("\"initialize\"") != std::string_view::npos;
}

bool MCPCompatibility::sanitizeInitialize(json& body) {
    if (!body.is_array()) return clean(body);
    bool changed = false;
    // clean() stands first because || would skip it once changed is true, leaving later messages
    // of the batch untouched.
    for (auto& message : body) changed = clean(message) || changed;
    return changed;
}

// A batch is never one, even with an initialize inside; an id of null still counts as present.
bool MCPCompatibility::isInitializeRequest(const json& body) {
    return isInitializeMessage(body) && body.contains("id");
}

bool isInitializeRequest(std::string_view body) {
    return MCPCompatibility::isInitializeRequest(parsed(body));
}

std::optional<std::string> clientNameFromInitialize(std::string_view body) {
    const json value = parsed(body);
    const auto name = MCPCompatibility::clientName(value);
    // Copies the name, as the view points into value, which ends with this function.
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

// The view is valid only while the given JSON lives unmodified.
std::optional<std::string_view> MCPCompatibility::clientName(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto params = value.find("params");
    if (params == value.end() || !params->is_object()) return std::nullopt;
    auto info = params->find("clientInfo");
    if (info == params->end() || !info->is_object()) return std::nullopt;
    auto name = info->find("name");
    if (name == info->end() || !name->is_string()) return std::nullopt;
    return name->get_ref<const std::string&>();
}

}  // namespace tolvane
