#pragma once
// The checks the router applies to MCP request bodies before anything else
// reads them: the clean-up of initialize requests, the recognition of an
// initialize request and the client name it announces. Each comes for the
// body's text and for the body read as JSON, so that a router that reads a
// large body once can ask them all of the one value.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct MCPCompatibility {
    // Removes capabilities.experimental from every initialize request in the
    // body (a message or a batch): some clients send values there that the
    // protocol server refuses. A body with nothing to remove comes back byte
    // for byte as received; a changed one is written compactly.
    static std::string sanitizingInitialize(std::string_view body);
    // The same clean-up, answering nothing for a body it leaves as it is, so
    // that the nearly every body which has nothing to remove costs no copy.
    static std::optional<std::string> sanitizedInitialize(std::string_view body);
    // The same clean-up on a body read already, in place: whether it removed
    // anything. The forms above clean up only a body whose text names
    // "initialize" in so many letters (mayNeedCleanUp); a caller of this one
    // asks that of the text first, to clean up the same bodies.
    static bool sanitizeInitialize(nlohmann::json& body);
    static bool mayNeedCleanUp(std::string_view body);
    // isInitializeRequest and clientNameFromInitialize (below) of a body
    // read already; the name is the body's own text, not a copy of it, so
    // it is never asked of a value that goes at the end of the call.
    static bool isInitializeRequest(const nlohmann::json& body);
    static std::optional<std::string_view> clientName(const nlohmann::json& body);
    static std::optional<std::string_view> clientName(const nlohmann::json&& body) = delete;
};

// An object whose "method" is "initialize" and that has an "id".
bool isInitializeRequest(std::string_view body);

// params.clientInfo.name of an initialize request, when it is a text.
std::optional<std::string> clientNameFromInitialize(std::string_view body);

}  // namespace tolvane
