#include "appmodel/AgentSetupTexts.h"

#include <nlohmann/json.hpp>

#include "platform/InstallLayout.h"

namespace tolvane {

namespace {

std::string agentSetupShellQuoted(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::filesystem::path AgentSetupTexts::bridgeProgram() {
    const auto executable = InstallLayout::programPath();
    if (!executable) return "tolvane";
    return executable->parent_path() / "tolvane";
}

std::string AgentSetupTexts::claudeCodeCommand(const std::filesystem::path& program) {
    return "claude mcp add --scope user tolvane -- " + agentSetupShellQuoted(program.string());
}

std::string AgentSetupTexts::codexCommand(const std::filesystem::path& program) {
    return "codex mcp add tolvane -- " + agentSetupShellQuoted(program.string());
}

std::string AgentSetupTexts::mcpJSONConfiguration(const std::filesystem::path& program) {
    const auto command =
        nlohmann::json(program.string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"tolvane\": {\n"
           "      \"command\": " +
           command +
           ",\n"
           "      \"args\": []\n"
           "    }\n"
           "  }\n"
           "}";
}

}  // namespace tolvane
