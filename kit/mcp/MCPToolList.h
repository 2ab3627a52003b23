#pragma once
// The MCP server's name, version, instructions and published tools, kept in
// a file beside the endpoint file so that the stdio bridge can list the
// tools while the app is not running.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct MCPToolList {
    std::string name;
    std::string version;
    std::string instructions;
    // Tool descriptions as MCP lists them: {"name", "description",
    // "inputSchema"}, in registration order.
    std::vector<nlohmann::json> tools;

    MCPToolList();
    MCPToolList(std::string name, std::string version, std::string instructions, std::vector<nlohmann::json> tools);
    MCPToolList(const MCPToolList&);
    MCPToolList(MCPToolList&&) noexcept;
    MCPToolList& operator=(const MCPToolList&);
    MCPToolList& operator=(MCPToolList&&) noexcept;
    ~MCPToolList();

    bool operator==(const MCPToolList& other) const;
    std::size_t hashValue() const;

    // The file's object: "instructions", "name", "tools", "version".
    nlohmann::json json() const;
    // All four members are required; each tool must decode as a tool
    // description. Anything else gives nothing.
    static std::optional<MCPToolList> decode(const nlohmann::json& value);

    // Beside the endpoint file: its name without the last extension,
    // followed by "-tools.json".
    static std::filesystem::path url(const std::filesystem::path& nextTo);
    // Writes this list as compact JSON with sorted keys and plain slashes;
    // an equal list already in the file is left alone, time and all.
    // Throws on any failure.
    void write(const std::filesystem::path& nextTo) const;
    // The stored list; nothing when the file is missing, unreadable or not a
    // valid list.
    // `refusal`, when given, gets the sentence naming a file that is there
    // but isn't one of its kind (a link, a FIFO, a folder, megabytes) and
    // what to do.
    static std::optional<MCPToolList> read(const std::filesystem::path& nextTo, std::string* refusal = nullptr);
};

// One tool description as MCP decodes it: an object with a text "name", an
// object "inputSchema" and, when present, a text "description"; members
// other than these are dropped. Nothing for anything else.
std::optional<nlohmann::json> decodeToolDescription(const nlohmann::json& value);

}  // namespace tolvane
