#pragma once
// The panes of the Settings window, in the order of its sidebar, with the
// texts, symbols and keywords the sidebar and its search use; and the walk
// back and forward through the panes visited in one window.
//
//   SettingsPanes::visible("cache")   → {advanced}
//   history.visit(SettingsPane::mcp);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"

namespace tolvane {

enum class SettingsPane { general, privacy, advanced, mcp, automation, products };
enum class SettingsSection { app, integrations, vantorel };

template <>
struct EnumTraits<SettingsPane> {
    static constexpr EnumTable<SettingsPane, std::string_view, 6> table{
        {{{SettingsPane::general, "general"},
          {SettingsPane::privacy, "privacy"},
          {SettingsPane::advanced, "advanced"},
          {SettingsPane::mcp, "mcp"},
          {SettingsPane::automation, "automation"},
          {SettingsPane::products, "products"}}}};
};

template <>
struct EnumTraits<SettingsSection> {
    static constexpr EnumTable<SettingsSection, std::string_view, 3> table{
        {{{SettingsSection::app, "App"},
          {SettingsSection::integrations, "Integrations"},
          {SettingsSection::vantorel, "Vantorel"}}}};
};

namespace SettingsPanes {

// The title as shown (looked up; "MCP" stays as written) and in English.
std::string title(SettingsPane pane);
std::string_view englishTitle(SettingsPane pane);
SettingsSection section(SettingsPane pane);
std::string sectionTitle(SettingsSection section);
std::string_view symbol(SettingsPane pane);
// The platform's named colour of the pane's icon ("gray", "blue", …).
std::string_view colorName(SettingsPane pane);
// "NEW" for the pane new in this release, looked up; nothing for the others.
std::optional<std::string> badge(SettingsPane pane);

// Whether the pane stays in the sidebar for the search text: the text
// trimmed of white space matches every pane when empty, else any of the
// pane's terms that contains it, ignoring case.
bool matches(SettingsPane pane, std::string_view query);
// Every pane that matches, in sidebar order.
std::vector<SettingsPane> visible(std::string_view query);

// The stored pane's raw value read back; general for anything unknown.
SettingsPane fromStored(const std::optional<std::string>& raw);

// The names of the products the Products pane shows, which its search finds.
const std::vector<std::string>& productNames();

}  // namespace SettingsPanes

// The panes visited in one window, and where in that list it stands.
struct SettingsHistory {
    std::vector<SettingsPane> panes;
    int index = -1;

    // Visiting the pane shown changes nothing; any other drops what lies
    // ahead and becomes the newest entry.
    void visit(SettingsPane pane);
    bool canGoBack() const { return index >= 1; }
    bool canGoForward() const { return index < int(panes.size()) - 1; }
    // The pane stepped to, when there is one to step to.
    std::optional<SettingsPane> goBack();
    std::optional<SettingsPane> goForward();
};

}  // namespace tolvane
