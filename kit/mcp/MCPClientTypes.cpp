/*
 * Turns the JSON results of an MCP server into plain structs and, for tools and call results, back
 * into JSON. Small helpers check the shape of one member each, and the fromJSON functions chain
 * them, naming the place so that an error says which member was wrong. The first violation throws,
 * so a caller gets a complete value or none. Members not read here are dropped at the level of the
 * structs, while schemas, content items and other nested JSON are copied whole.
 */
#include "mcp/MCPClientTypes.h"

#include "mcp/MCPClientError.h"

namespace tolvane {

namespace {

// Being noreturn lets the helpers dereference an iterator right after a failed check has called
// this.
[[noreturn]] void invalid(const std::string& what) {
    throw MCPClientError(MCPClientError::Kind::invalidResponse, "Invalid response: " + what);
}

// Run before members are looked up, so that a wrong outer type is reported as such and not as a
// missing member.
const nlohmann::json& object(const nlohmann::json& value, const std::string& what) {
    if (!value.is_object()) invalid(what + " must be an object");
    return value;
}

// Absent, null and wrongly typed members fail alike: a serverInfo with name 5 gives "Invalid
// response: serverInfo.name must be a string". An empty text passes.
std::string requiredText(const nlohmann::json& object, const char* key, const std::string& what) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) invalid(what + "." + key + " must be a string");
    return found->get<std::string>();
}

// A member that may be absent (or null); present, it must be a text.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key, const std::string& what) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) invalid(what + "." + key + " must be a string");
    return found->get<std::string>();
}

// Returns a reference into the given JSON, which must outlive its use; an empty array is accepted.
const nlohmann::json& requiredArray(const nlohmann::json& object, const char* key, const std::string& what) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) invalid(what + "." + key + " must be an array");
    return *found;
}

// Unlike requiredArray this returns a copy, so the result does not depend on the parsed answer
// staying alive.
std::optional<nlohmann::json> optionalObject(const nlohmann::json& object, const char* key, const std::string& what) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_object()) invalid(what + "." + key + " must be an object");
    return *found;
}

}  // namespace

MCPClientInitializeResult MCPClientInitializeResult::fromJSON(const nlohmann::json& result) {
    object(result, "the initialize result");
    MCPClientInitializeResult read;
    read.protocolVersion = requiredText(result, "protocolVersion", "result");
    const auto info = result.find("serverInfo");
    if (info == result.end()) invalid("result.serverInfo is missing");
    object(*info, "result.serverInfo");
    read.serverName = requiredText(*info, "name", "serverInfo");
    read.serverVersion = requiredText(*info, "version", "serverInfo");
    read.serverTitle = optionalText(*info, "title", "serverInfo");
    read.instructions = optionalText(result, "instructions", "result");
    // Absent or null capabilities become an empty object, so readers can look up members without
    // testing for null first.
    read.capabilities = optionalObject(result, "capabilities", "result").value_or(nlohmann::json::object());
    return read;
}

MCPClientTool MCPClientTool::fromJSON(const nlohmann::json& tool) {
    object(tool, "a tool");
    MCPClientTool read;
    read.name = requiredText(tool, "name", "tool");
    read.title = optionalText(tool, "title", "tool");
    read.description = optionalText(tool, "description", "tool");
    // Required, though read as optional: absent or null reports "missing", while another type
    // already fails inside the helper.
    const auto schema = optionalObject(tool, "inputSchema", "tool");
    if (!schema) invalid("tool.inputSchema is missing");
    read.inputSchema = *schema;
    read.outputSchema = optionalObject(tool, "outputSchema", "tool");
    read.annotations = optionalObject(tool, "annotations", "tool");
    read.meta = optionalObject(tool, "_meta", "tool");
    return read;
}

// Optional members that are unset are left out and not written as null, so a title that arrived as
// null is absent here.
nlohmann::json MCPClientTool::json() const {
    nlohmann::json value = {{"name", name}};
    if (title) value["title"] = *title;
    if (description) value["description"] = *description;
    value["inputSchema"] = inputSchema;
    if (outputSchema) value["outputSchema"] = *outputSchema;
    if (annotations) value["annotations"] = *annotations;
    if (meta) value["_meta"] = *meta;
    return value;
}

MCPClientToolPage MCPClientToolPage::fromJSON(const nlohmann::json& result) {
    object(result, "the tools/list result");
    MCPClientToolPage page;
    // One malformed tool throws and so rejects the whole page.
    for (const auto& tool : requiredArray(result, "tools", "result")) page.tools.push_back(MCPClientTool::fromJSON(tool));
    page.nextCursor = optionalText(result, "nextCursor", "result");
    return page;
}

MCPClientCallResult MCPClientCallResult::fromJSON(const nlohmann::json& result) {
    object(result, "the tools/call result");
    MCPClientCallResult read;
    for (const auto& item : requiredArray(result, "content", "result")) {
        object(item, "a content item");
        // Called only for its check; the item itself is kept unchanged, whatever its type says.
        requiredText(item, "type", "content item");
        read.content.push_back(item);
    }
    // Any JSON type but null is taken here, without the object check that _meta gets.
    if (const auto structured = result.find("structuredContent");
        structured != result.end() && !structured->is_null())
        read.structuredContent = *structured;
    if (const auto isError = result.find("isError"); isError != result.end() && !isError->is_null()) {
        if (!isError->is_boolean()) invalid("result.isError must be a boolean");
        read.isError = isError->get<bool>();
    }
    read.meta = optionalObject(result, "_meta", "result");
    return read;
}

nlohmann::json MCPClientCallResult::json() const {
    nlohmann::json value = {{"content", content}};
    if (structuredContent) value["structuredContent"] = *structuredContent;
    // Written only when true; absence reads back as false, so the round trip keeps the value.
    if (isError) value["isError"] = true;
    if (meta) value["_meta"] = *meta;
    return value;
}

}  // namespace tolvane
