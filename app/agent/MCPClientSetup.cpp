/*
 * Maps the choice of agent to its stored text, its label and sentences, and the command or JSON
 * that connects it. The functions are static and keep no state; the choice itself lives in the
 * user defaults, where store() writes it through rawValue() and stored() reads it back through
 * fromRawValue(). A new choice needs an entry in allCases as well as a case in each switch,
 * because reading back and index() search that array.
 */
#include "agent/MCPClientSetup.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include "appmodel/AgentSetupTexts.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPEndpointFile.h"

namespace tolvane {

namespace {

// The struct is no QObject and has no tr() of its own, so the translation context is named here.
QString setupTr(const char* text) {
    return QCoreApplication::translate("MCPClientSetup", text);
}

}  // namespace

// These texts are persisted. If one is changed, a choice saved under the old text is no longer
// recognised and stored() falls back to Claude Code.
std::string_view MCPClientSetup::rawValue(Choice choice) {
    switch (choice) {
        case Choice::claudeCode:
            return "Claude Code";
        case Choice::codex:
            return "Codex";
        case Choice::manual:
            return "Manual";
    }
    return "Claude Code";
}

std::optional<MCPClientSetup::Choice> MCPClientSetup::fromRawValue(std::string_view text) {
    // The match is exact, case included: "Codex" is found, "codex" gives nullopt.
    for (Choice choice : allCases)
        if (rawValue(choice) == text) return choice;
    return std::nullopt;
}

int MCPClientSetup::index(Choice choice) {
    for (std::size_t i = 0; i < allCases.size(); ++i)
        if (allCases[i] == choice) return static_cast<int>(i);
    // Reached only for a value that is not in allCases; manual, the last one, gives 2.
    return -1;
}

MCPClientSetup::Choice MCPClientSetup::stored(const UserDefaults& defaults) {
    const auto text = defaults.string(defaultsKey);
    if (!text) return Choice::claudeCode;
    return fromRawValue(*text).value_or(Choice::claudeCode);
}

void MCPClientSetup::store(UserDefaults& defaults, Choice choice) {
    defaults.set(defaultsKey, std::string(rawValue(choice)));
}

QString MCPClientSetup::segmentLabel(Choice choice) {
    switch (choice) {
        case Choice::claudeCode:
            return QStringLiteral("Claude Code");
        case Choice::codex:
            return QStringLiteral("Codex");
        case Choice::manual:
            return setupTr("Manual");
    }
    return {};
}

QString MCPClientSetup::caption(Choice choice) {
    switch (choice) {
        case Choice::claudeCode:
        case Choice::codex:
            return setupTr("Run it in a terminal.");
        case Choice::manual:
            return setupTr("Add it to the agent's MCP configuration.");
    }
    return {};
}

QString MCPClientSetup::instructions(Choice choice, std::uint16_t mcpPort) {
    switch (choice) {
        case Choice::claudeCode:
            return setupTr(
                "Run this command in a terminal to add Tolvane to Claude Code for every project (--scope "
                "user).");
        case Choice::codex:
            return setupTr("Run this command in a terminal to add Tolvane to Codex for every project.");
        case Choice::manual: {
            const QString endpoint = QStringLiteral("http://127.0.0.1:%1/mcp").arg(mcpPort);
            // arg() with two strings fills both places in one pass, so a "%1" inside the path
            // would not be taken for a place to fill.
            return setupTr(
                       "Add this JSON to your agent's MCP configuration. HTTP clients can connect to %1 with "
                       "the bearer token in %2.")
                .arg(endpoint, endpointFileForPeople());
        }
    }
    return {};
}

QString MCPClientSetup::endpointFileForPeople() {
    const QString file = QString::fromStdString(MCPEndpointFile::url().string());
    const QString home = QDir::homePath();
    // The added slash keeps /home/user2/file from matching the home /home/user. The slash itself
    // stays in the rest, so /home/user/a/file becomes ~/a/file.
    if (!home.isEmpty() && file.startsWith(home + "/")) return "~" + file.mid(home.size());
    return file;
}

std::string MCPClientSetup::setupText(Choice choice) {
    switch (choice) {
        case Choice::claudeCode:
            return AgentSetupTexts::claudeCodeCommand();
        case Choice::codex:
            return AgentSetupTexts::codexCommand();
        case Choice::manual:
            return AgentSetupTexts::mcpJSONConfiguration();
    }
    return {};
}

}  // namespace tolvane
