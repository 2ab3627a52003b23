#pragma once
// The values an MCP client reads from a server: the initialize answer, the
// tools it lists and the results of tool calls. Each keeps what the server
// sent (content items and schemas as JSON, so that kinds this code does not
// know pass through unchanged) and writes it back as the protocol has it.
// Reading a value the protocol does not allow throws MCPClientError.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {

struct MCPClientInitializeResult {
    std::string protocolVersion;
    std::string serverName;
    std::string serverVersion;
    std::optional<std::string> serverTitle;
    std::optional<std::string> instructions;
    nlohmann::json capabilities = nlohmann::json::object();

    static MCPClientInitializeResult fromJSON(const nlohmann::json& result);
    bool operator==(const MCPClientInitializeResult&) const = default;
};

// A tool as tools/list describes it.
struct MCPClientTool {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    nlohmann::json inputSchema = nlohmann::json::object();
    std::optional<nlohmann::json> outputSchema;
    std::optional<nlohmann::json> annotations;
    std::optional<nlohmann::json> meta;  // "_meta"

    static MCPClientTool fromJSON(const nlohmann::json& tool);
    nlohmann::json json() const;
    bool operator==(const MCPClientTool&) const = default;
};

// One page of tools/list.
struct MCPClientToolPage {
    std::vector<MCPClientTool> tools;
    std::optional<std::string> nextCursor;

    static MCPClientToolPage fromJSON(const nlohmann::json& result);
    bool operator==(const MCPClientToolPage&) const = default;
};

// The result of tools/call. A tool that failed still answers a result, with
// the error flag set.
struct MCPClientCallResult {
    std::vector<nlohmann::json> content;  // the content items as sent (text, image, audio, resources…)
    std::optional<nlohmann::json> structuredContent;
    bool isError = false;
    std::optional<nlohmann::json> meta;  // "_meta"

    static MCPClientCallResult fromJSON(const nlohmann::json& result);
    nlohmann::json json() const;
    bool operator==(const MCPClientCallResult&) const = default;
};

}  // namespace tolvane
