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
#include "cli/CommandLine.h"
#include "cli/OutputOptions.h"

namespace tolvane {

// The tool object of a tool the app listed: {"name", "description",
// "inputSchema"}, the schema parsed from its text (an object or an array),
// else {}.
nlohmann::json toolObject(const CLIToolInfo& info);
// Whether the tool's input schema has a "device" property.
bool takesDevice(const CLIToolInfo& info);

struct Tools : Command {
    OutputOptions output;

    static constexpr const char* abstract =
        "Every MCP tool `call` runs, with its arguments. Never opens Tolvane (its saved list when it isn't running).";
    static constexpr const char* notSaved =
        "Tolvane isn't running and hasn't saved its tools yet (it does once its MCP server has run). Open it: "
        "tolvane-cli app open";

    void declare(CommandArguments& arguments) override;
    void run() override;

    // The app's list when it answered with one, else the saved list's, in
    // order of name. Throws unusableToolList() (69, "not_running": notSaved
    // when the list is missing) when neither is there.
    static std::vector<nlohmann::json> toolObjects(const std::optional<CLIResponse>& answer,
                                                   const std::filesystem::path& savedList);
    // What the command prints for sorted tool objects: {"tools": [...]} as
    // JSON text, or the table.
    static std::string rendered(const std::vector<nlohmann::json>& tools, bool json);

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
};

}  // namespace tolvane
