#pragma once
// The mcp group of tolvane-cli: the MCP server's state, its switch, and
// adding the stdio bridge to an agent's own command-line tool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CommandLine.h"
#include "cli/OutputOptions.h"
#include "headless/AgentSetup.h"

namespace tolvane {

// The group "mcp"; run alone it runs its status.
struct MCP {
    struct Status : Command {
        OutputOptions output;
        void declare(CommandArguments& arguments) override;
        void run() override;
    };
    struct On : Command {
        OutputOptions output;
        void declare(CommandArguments& arguments) override;
        void run() override;
    };
    struct Off : Command {
        OutputOptions output;
        void declare(CommandArguments& arguments) override;
        void run() override;
    };
    struct Setup : Command {
        std::string client;  // an AgentClient's raw value; the parser takes no other
        bool print = false;
        bool replace = false;  // removes the entry there first
        OutputOptions output;
        void declare(CommandArguments& arguments) override;
        void run() override;
    };
    struct Config : Command {
        void run() override;
    };

    // Switches the server in the running app, or in its stored settings when
    // no copy runs, and prints the state read back.
    static void setServer(bool enabled, const OutputOptions& output);
};

// "Claude Code", "Codex".
std::string agentName(AgentClient client);

// The argument vector that registers the bridge under the name "tolvane"
// with the agent's tool, with the variables this environment gives the app
// the bridge starts (AgentSetup): claude mcp add --scope user tolvane
// [--env K=V]… -- <bridge> --headless.
std::vector<std::string> agentCommandLine(AgentClient client, const std::filesystem::path& bridge);
using AgentSetup::displayForm;

struct AgentCommandResult {
    std::int32_t status = 0;  // the exit status; 128 + the signal when one ended it
    std::string output;       // standard output and error as they came, in one text
};
// Runs the argument vector through /usr/bin/env (so the agent's tool is
// found on our PATH) with our standard input and both outputs in one pipe,
// read to its end before the exit is awaited. No shell sees the arguments.
// Throws std::system_error when it can't be started.
AgentCommandResult runAgentCommand(const std::vector<std::string>& arguments);

// {"mcpServers": {"tolvane": {"command": bridge, "args": ["--headless"],
// "env": {…}}}}, with this environment's variables (AgentSetup).
nlohmann::json mcpClientConfig(const std::filesystem::path& bridge);

// The two lines of `mcp status` for an MCP state object, without the final
// line feed; a switch that is off reads otherwise while no copy runs.
std::string mcpStatusText(const nlohmann::json& state, bool copyRuns);
// "MCP server on" / "MCP server off", " (from Tolvane's next launch)" when
// no copy runs, then ".".
std::string mcpSwitchText(bool enabled, bool copyRuns);

}  // namespace tolvane
