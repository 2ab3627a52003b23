#pragma once
// The ready-to-paste texts with which a user registers the stdio MCP server
// program with a coding agent, each naming the program of this very
// installation: the set-up the terminal and tolvane-cli give too
// (AgentSetup::setupLine and setupConfiguration), with --headless and the
// variables of this process that an app the bridge starts must share.
//
//   AgentSetupTexts::claudeCodeCommand()
//   → claude mcp add --scope user tolvane --env XDG_RUNTIME_DIR=/run/user/1000 -- /opt/tolvane/bin/tolvane --headless
#include <filesystem>
#include <string>

namespace tolvane {

struct AgentSetupTexts {
    // The stdio MCP server installed beside the running app: "tolvane" in
    // the folder of the app's executable (<prefix>/bin).
    static std::filesystem::path bridgeProgram();

    // Each argument stays one argument of the shell whatever it holds
    // (AgentSetup::displayForm).
    static std::string claudeCodeCommand(const std::filesystem::path& program);
    static std::string codexCommand(const std::filesystem::path& program);
    // {"mcpServers": {"tolvane": {"args": ["--headless"], "command": <path>,
    // "env": {…}}}}, two blanks per level, no line feed at the end.
    static std::string mcpJSONConfiguration(const std::filesystem::path& program);

    // The same for bridgeProgram().
    static std::string claudeCodeCommand() { return claudeCodeCommand(bridgeProgram()); }
    static std::string codexCommand() { return codexCommand(bridgeProgram()); }
    static std::string mcpJSONConfiguration() { return mcpJSONConfiguration(bridgeProgram()); }
};

}  // namespace tolvane
