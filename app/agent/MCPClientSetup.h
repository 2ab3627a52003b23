#pragma once
// The agent a user is connecting to the MCP server (Claude Code, Codex, or
// by hand), the text that connects it and the sentences around that text.
// One persisted choice ("mcpConfigTab") serves the agent pane, the MCP
// popover and the Settings window, so a choice made in one shows in all.
//
//   auto setup = MCPClientSetup::stored(*model->defaults());
//   label->setText(QString::fromStdString(MCPClientSetup::setupText(setup)));
#include <QtCore/QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class UserDefaults;

enum class MCPClientSetupChoice { claudeCode, codex, manual };

struct MCPClientSetup {
    using Choice = MCPClientSetupChoice;

    static constexpr const char* defaultsKey = "mcpConfigTab";
    static constexpr std::array<Choice, 3> allCases{Choice::claudeCode, Choice::codex, Choice::manual};

    // "Claude Code", "Codex", "Manual": the stored text.
    static std::string_view rawValue(Choice choice);
    static std::optional<Choice> fromRawValue(std::string_view text);
    // The position in allCases.
    static int index(Choice choice);

    // The choice stored under "mcpConfigTab"; Claude Code when nothing or
    // an unknown text is stored.
    static Choice stored(const UserDefaults& defaults);
    static void store(UserDefaults& defaults, Choice choice);

    // The picker's label: the agents' own names as they are, "Manual" in
    // the user's language.
    static QString segmentLabel(Choice choice);
    // The sentence under the set-up text.
    static QString caption(Choice choice);
    // The endpoint file (port and token) as a person reads its path: under
    // the home folder as "~/…".
    static QString endpointFileForPeople();
    // The sentence that introduces the set-up text in the Settings window;
    // `mcpPort` is the port the app's MCP server listens on.
    static QString instructions(Choice choice, std::uint16_t mcpPort);
    // The command or configuration for the program beside the running app,
    // exactly as the agent takes it (never translated).
    static std::string setupText(Choice choice);
};

}  // namespace tolvane
