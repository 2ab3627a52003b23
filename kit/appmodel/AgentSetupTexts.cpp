/*
 * Builds the set-up texts by passing a program path and this process's environment to AgentSetup.
 */
#include "appmodel/AgentSetupTexts.h"

#include <nlohmann/json.hpp>

#include "headless/AgentSetup.h"
#include "platform/InstallLayout.h"
#include "platform/Shell.h"

namespace tolvane {

std::filesystem::path AgentSetupTexts::bridgeProgram() {
    const auto executable = InstallLayout::programPath();
    // When the executable's path is unknown, the bare name is left for a PATH lookup.
    if (!executable) return "tolvane";
    return executable->parent_path() / "tolvane";
}

std::string AgentSetupTexts::claudeCodeCommand(const std::filesystem::path& program) {
    return AgentSetup::setupLine(AgentClient::claude, program, Shell::processEnvironment());
}

std::string AgentSetupTexts::codexCommand(const std::filesystem::path& program) {
    return AgentSetup::setupLine(AgentClient::codex, program, Shell::processEnvironment());
}

std::string AgentSetupTexts::mcpJSONConfiguration(const std::filesystem::path& program) {
    // Paths and variables may hold bytes that aren't UTF-8. With `replace` these become U+FFFD,
    // where the default handler would throw.
    return AgentSetup::setupConfiguration(program, Shell::processEnvironment())
        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tolvane
