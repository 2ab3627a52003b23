#include "settings/SettingsPane.h"

#include <algorithm>

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "settings/CrashReportService.h"

namespace tolvane {

namespace {

struct PaneRow {
    SettingsPane pane;
    std::string_view title;
    SettingsSection section;
    std::string_view symbol;
    std::string_view color;
};

constexpr PaneRow paneTable[] = {
    {SettingsPane::general, "General", SettingsSection::app, "gear", "gray"},
    {SettingsPane::privacy, "Privacy", SettingsSection::app, "person.fill", "blue"},
    {SettingsPane::advanced, "Advanced", SettingsSection::app, "gearshape.2.fill", "gray"},
    {SettingsPane::mcp, "MCP", SettingsSection::integrations, "cpu", "orange"},
    {SettingsPane::automation, "Automation", SettingsSection::integrations, "wand.and.sparkles", "purple"},
    {SettingsPane::products, "Products", SettingsSection::vantorel, "square.grid.2x2", "teal"},
};

const PaneRow& row(SettingsPane pane) {
    return paneTable[caseIndex(pane)];
}

std::string look(std::string_view english) {
    return Localization::lookup(std::string(english));
}

// Keywords matched as written, then those shown in the user's language.
struct Keywords {
    std::vector<std::string> fixed;
    std::vector<std::string> translatable;
};

Keywords keywords(SettingsPane pane) {
    switch (pane) {
        case SettingsPane::general:
            return {{"Language",
                     "Chinese",
                     "English",
                     "简体中文",
                     "中文",
                     "Open at Login",
                     "Launch",
                     "Startup",
                     "System Tray",
                     "Tray",
                     "Top Bar",
                     "Status Icon",
                     "Connection",
                     "USB",
                     "Wi-Fi",
                     "Auto Mirror",
                     "Mirroring",
                     "View Screen",
                     "Device Frame",
                     "Bezel",
                     "Case",
                     "Side Buttons",
                     "Clean Status Bar",
                     "Screenshot",
                     "Recording",
                     "Recording Format",
                     "Video",
                     "Movie",
                     "MP4",
                     "MOV",
                     "Battery",
                     "Time",
                     "Updates",
                     "Check for Updates"},
                    {"Language", "Open at Login", "Show in System Tray", "Connection", "Auto Mirror",
                     "Free the Camera When Idle", "Clean Status Bar", "Show Device Frame", "Slim Simulators",
                     "Shut Down Idle Simulators", "Recording Format", "Check for Updates Automatically",
                     "Install Updates Automatically"}};
        case SettingsPane::privacy:
            return {{"Analytics", "Usage Data", "Crash Report", "Crashes",
                     std::string(CrashReportService::name), "Privacy Policy", "Data"},
                    {"Analytics", "Crash Reports", "Privacy Policy"}};
        case SettingsPane::advanced:
            return {{"Build Cache", "Cache", "Clear Cache", "Build & Run", "Xcode", "DerivedData",
                     "Derived Data", "Disk Space", "Storage", "Live Stream", "Stream", "HLS", "Browser",
                     "Web Page", "Embed", "Watch", "Network", "Link"},
                    {"Build Cache", "Live Stream", "Links"}};
        case SettingsPane::mcp:
            return {{"Agents", "Claude Code", "Codex", "Server", "Port", "Configuration", "JSON", "Copy",
                     "Safety", "Approval", "Face ID", "Passcode", "Handoff", "Token"},
                    {"Agents", "Server", "Port"}};
        case SettingsPane::automation:
            return {{"Act for Me", "Always Allow", "Ask", "Passcode", "Password", "Apple Account", "Unlock",
                     "Permission", "Allow Paste", "VPN", "Profile", "Keychain", "Agents"},
                    {"Act for Me", "Passcode", "Permission"}};
        case SettingsPane::products: {
            std::vector<std::string> fixed{"Vantorel"};
            for (const auto& name : SettingsPanes::productNames()) fixed.push_back(name);
            for (const char* word : {"Apps", "Website", "Windows", "Linux", "Android", "iOS"})
                fixed.emplace_back(word);
            return {std::move(fixed), {"Apps", "Website"}};
        }
    }
    return {};
}

}  // namespace

namespace SettingsPanes {

std::string title(SettingsPane pane) {
    if (pane == SettingsPane::mcp) return "MCP";
    return look(row(pane).title);
}

std::string_view englishTitle(SettingsPane pane) {
    return row(pane).title;
}
SettingsSection section(SettingsPane pane) {
    return row(pane).section;
}

std::string sectionTitle(SettingsSection section) {
    // The maker's name is shown as written.
    if (section == SettingsSection::vantorel) return "Vantorel";
    return look(rawValue(section));
}

std::string_view symbol(SettingsPane pane) {
    return row(pane).symbol;
}
std::string_view colorName(SettingsPane pane) {
    return row(pane).color;
}

std::optional<std::string> badge(SettingsPane pane) {
    if (pane != SettingsPane::automation) return std::nullopt;
    return look("NEW");
}

bool matches(SettingsPane pane, std::string_view query) {
    const std::string needle = text::trimmed(query);
    if (needle.empty()) return true;
    std::vector<std::string> terms{title(pane), std::string(englishTitle(pane))};
    auto words = keywords(pane);
    terms.insert(terms.end(), words.fixed.begin(), words.fixed.end());
    for (const auto& word : words.translatable) terms.push_back(look(word));
    return std::any_of(terms.begin(), terms.end(),
                       [&](const std::string& term) { return text::containsCaseInsensitive(term, needle); });
}

std::vector<SettingsPane> visible(std::string_view query) {
    std::vector<SettingsPane> out;
    for (auto pane : allCases<SettingsPane>())
        if (matches(pane, query)) out.push_back(pane);
    return out;
}

SettingsPane fromStored(const std::optional<std::string>& raw) {
    if (!raw) return SettingsPane::general;
    return fromRawValue<SettingsPane>(std::string_view(*raw)).value_or(SettingsPane::general);
}

}  // namespace SettingsPanes

void SettingsHistory::visit(SettingsPane pane) {
    if (index >= 0 && index < int(panes.size()) && panes[std::size_t(index)] == pane) return;
    panes.resize(std::size_t(index + 1));
    panes.push_back(pane);
    index = int(panes.size()) - 1;
}

std::optional<SettingsPane> SettingsHistory::goBack() {
    if (!canGoBack()) return std::nullopt;
    --index;
    return panes[std::size_t(index)];
}

std::optional<SettingsPane> SettingsHistory::goForward() {
    if (!canGoForward()) return std::nullopt;
    ++index;
    return panes[std::size_t(index)];
}

}  // namespace tolvane
