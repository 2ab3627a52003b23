#pragma once
// The values of the Model Context Protocol that a tool server sends: tool
// descriptions, content items, tool call results, and the protocol
// revisions it speaks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

// Protocol revisions, newest first. Texts of the form YYYY-MM-DD, so later
// revisions compare greater as plain text.
const std::vector<std::string>& mcpSupportedProtocolVersions();
const std::string& mcpLatestProtocolVersion();
bool mcpIsSupportedProtocolVersion(std::string_view version);
// The revision to answer a client that asked for `requested`: the same when
// we speak it, else our newest (the client then decides whether to go on).
std::string mcpNegotiateProtocolVersion(std::string_view requested);
// Revisions from 2025-06-18 on know titles and structured tool content;
// revisions 2025-03-26 and older take JSON-RPC batches.
bool mcpRevisionHasStructuredContent(std::string_view version);
bool mcpRevisionTakesBatches(std::string_view version);

// A tool as tools/list publishes it.
struct MCPProtocolToolDescription {
    std::string name;
    std::string description;
    nlohmann::json inputSchema = nlohmann::json::object();

    nlohmann::json json() const;
    bool operator==(const MCPProtocolToolDescription&) const = default;
};

// One content item of a tool result: a text, or an image given as the
// Base64 text of its bytes with its MIME type.
struct MCPProtocolContent {
    enum class Kind { text, image };
    Kind kind = Kind::text;
    std::string text;      // the text, or the image's Base64 data
    std::string mimeType;  // images only

    static MCPProtocolContent makeText(std::string text) { return {Kind::text, std::move(text), {}}; }
    static MCPProtocolContent makeImage(std::string base64Data, std::string mimeType) {
        return {Kind::image, std::move(base64Data), std::move(mimeType)};
    }

    nlohmann::json json() const&;
    // The same, its texts moved out rather than copied.
    nlohmann::json json() &&;
    bool operator==(const MCPProtocolContent&) const = default;
};

// The answer to tools/call. A failed tool is still a result, with the error
// flag set, so that the agent reads what went wrong.
struct MCPProtocolCallResult {
    std::vector<MCPProtocolContent> content;
    std::optional<nlohmann::json> structuredContent;
    bool isError = false;

    // As sent under the given revision (older ones have no structured content).
    nlohmann::json json(std::string_view protocolVersion) const&;
    // The same, its content moved out rather than copied.
    nlohmann::json json(std::string_view protocolVersion) &&;
    bool operator==(const MCPProtocolCallResult&) const = default;
};

}  // namespace tolvane
