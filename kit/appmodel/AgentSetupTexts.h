#pragma once
// The ready-to-paste texts with which a user registers the stdio MCP server
// program with a coding agent, each naming the program of this very
// installation.
//
//   AgentSetupTexts::claudeCodeCommand()
//   → claude mcp add --scope user tolvane -- "/opt/tolvane/bin/tolvane"
#include <filesystem>
#include <string>

namespace tolvane {

struct AgentSetupTexts {
    // The stdio MCP server installed beside the running app: "tolvane" in
    // the folder of the app's executable (<prefix>/bin).
    static std::filesystem::path bridgeProgram();

    // The path stays one argument of the shell whatever it holds: enclosed
    // in double quotes, with the characters the shell still reads there
    // (" $ ` \) escaped.
    static std::string claudeCodeCommand(const std::filesystem::path& program);
    static std::string codexCommand(const std::filesystem::path& program);
    // {"mcpServers": {"tolvane": {"command": <path>, "args": []}}}, two blanks
    // per level, no line feed at the end; the path as a JSON string.
    static std::string mcpJSONConfiguration(const std::filesystem::path& program);

    // The same for bridgeProgram().
    static std::string claudeCodeCommand() { return claudeCodeCommand(bridgeProgram()); }
    static std::string codexCommand() { return codexCommand(bridgeProgram()); }
    static std::string mcpJSONConfiguration() { return mcpJSONConfiguration(bridgeProgram()); }
};

}  // namespace tolvane
