#pragma once
// One request of the command-line tool to the app, as its request file
// holds it. The command travels as plain text, so a request naming a
// command this side doesn't know still reads (the app refuses it).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

namespace tolvane {

struct CLIRequest {
    enum class Command { ping, tool, tools, mcpSet, activity, addBack };

    std::string id;  // canonical UUID text; names both files
    int version = 0;
    std::string command;  // a Command's raw value, or text from a newer tool
    std::optional<std::string> app;        // the bundle the tool addresses
    std::optional<std::string> tool;       // for "tool"
    std::optional<std::string> arguments;  // for "tool": the arguments' JSON text
    std::optional<bool> enabled;           // for "mcp.set"
    std::optional<std::string> device;     // for "devices.addBack": the removed device's name or UDID
    // For "tool": values the call's traces (approval, console, activity
    // log) show as "***"; the values of a flow's secret variables.
    std::optional<std::vector<std::string>> secrets;

    CLIRequest() = default;
    // Stamps the request with this side's protocol version.
    CLIRequest(Command command, std::optional<std::string> app, std::optional<std::string> tool,
               std::optional<std::string> arguments, std::optional<bool> enabled, std::string id);

    bool operator==(const CLIRequest&) const = default;
};

template <>
struct EnumTraits<CLIRequest::Command> {
    static constexpr EnumTable<CLIRequest::Command, std::string_view, 6> table{{{
        {CLIRequest::Command::ping, "ping"},
        {CLIRequest::Command::tool, "tool"},
        {CLIRequest::Command::tools, "tools"},
        {CLIRequest::Command::mcpSet, "mcp.set"},
        {CLIRequest::Command::activity, "activity"},
        {CLIRequest::Command::addBack, "devices.addBack"},
    }}};
};

// "id", "version" and "command" are required; absent optional fields are
// left out; unknown keys are ignored and a null optional reads as absent.
void to_json(nlohmann::json& j, const CLIRequest& request);
void from_json(const nlohmann::json& j, CLIRequest& request);

}  // namespace tolvane
