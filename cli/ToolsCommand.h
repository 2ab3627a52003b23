#pragma once
// `tools`: every MCP tool that `call` runs, with its arguments and what it
// does, from the running app or, when it isn't running, from the list its
// MCP server saved. It never opens the app.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"

namespace tolvane {

// The tool object of a tool the app listed: {"name", "description",
// "inputSchema"}, the schema parsed from its text (an object or an array),
// else {}.
nlohmann::json toolObject(const CLIToolInfo& info);
// Whether the tool's input schema has a "device" property.
bool takesDevice(const CLIToolInfo& info);

struct Tools {
    // The tool object of one entry of the saved tool list: each key takes
    // the entry's value whatever its type; a missing name or description is
    // "", a missing schema {}.
    static nlohmann::json savedToolObject(const nlohmann::json& entry);
    // The saved list's tool objects, in the file's order; nothing when the
    // file can't be read, isn't a JSON object with a "tools" array, or an
    // element of that array isn't an object.
    static std::optional<std::vector<nlohmann::json>> savedToolObjects(const std::filesystem::path& file);
    // TOOL, ARGUMENTS and WHAT IT DOES of one tool object.
    static std::array<std::string, 3> row(const nlohmann::json& tool);
    // Stable, by the name's text in code-point order.
    static std::vector<nlohmann::json> sortByName(std::vector<nlohmann::json> tools);
    // The text table of sorted tool objects, with its header line.
    static std::string table(const std::vector<nlohmann::json>& tools);
};

}  // namespace tolvane
