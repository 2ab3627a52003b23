// Where texts send a person in the Settings window ("Edit › Settings… ›
// Advanced › Live Stream"), read in every string literal of the app, the
// framework and the programs around them: each names a pane the window's
// sidebar lists and, after it, a row that pane shows.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SettingsRig.h"
#include "SourceLiterals.h"
#include "TestSupport.h"
#include "settings/SettingsPane.h"
#include "settings/SettingsRow.h"
#include "settings/SettingsWindow.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// A literal's text with the escapes the sources write these signs with.
std::string withSigns(std::string text) {
    for (const auto& [escape, sign] : {std::pair<std::string, std::string>{"\\u203A", "\u203A"}, {"\\u2026", "\u2026"}}) {
        for (auto at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) text.replace(at, escape.size(), sign);
    }
    return text;
}

// The pane and the row after it (empty when none) of each settings path in
// the text: the words that start with a capital after each "›".
std::vector<std::pair<std::string, std::string>> settingsPaths(const std::string& text) {
    static const std::regex path("Edit \u203A Settings\u2026 \u203A ([A-Z][A-Za-z&]*(?: [A-Z][A-Za-z&]*)*)"
                                 "(?: \u203A ([A-Z][A-Za-z&]*(?: [A-Z][A-Za-z&]*)*))?");
    std::vector<std::pair<std::string, std::string>> found;
    for (std::sregex_iterator it(text.begin(), text.end(), path), end; it != end; ++it)
        found.emplace_back((*it)[1].str(), (*it)[2].str());
    return found;
}

TEST(SettingsPaths, TheReaderTakesThePaneAndTheRowAfterIt) {
    using Paths = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(settingsPaths(withSigns("in Edit \\u203A Settings\\u2026 \\u203A MCP (the user's own)")),
              (Paths{{"MCP", ""}}));
    EXPECT_EQ(settingsPaths("off (Edit › Settings… › Advanced › Live Stream, the user's)"),
              (Paths{{"Advanced", "Live Stream"}}));
    EXPECT_EQ(settingsPaths("Edit › Settings… › Automation and pick Always Allow"), (Paths{{"Automation", ""}}));
    EXPECT_TRUE(settingsPaths("Settings › General › Keyboard").empty());
}

TEST(SettingsPaths, EveryPathATextNamesIsAPaneOfTheWindowAndARowOfThatPane) {
    SettingsRig rig;
    SettingsWindow window(rig.make());
    // Each pane's title as the sidebar lists it, and the titles of its rows.
    std::map<std::string, std::set<std::string>> panes;
    for (const auto pane : window.visiblePanes()) {
        window.select(pane);
        auto& rows = panes[std::string(SettingsPanes::englishTitle(pane))];
        for (const auto* row : window.paneView()->findChildren<SettingsRow*>()) rows.insert(row->title().toStdString());
    }
    ASSERT_EQ(panes.size(), 6u);
    ASSERT_TRUE(panes["Advanced"].contains("Live Stream")) << "the rows aren't read";

    const fs::path root = sourcePath("");
    std::vector<std::string> wrong;
    std::size_t named = 0;
    for (const char* folder : {"app", "kit", "cli", "bridge", "stdio-bridge"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            const auto where = fs::relative(entry.path(), root).generic_string();
            for (const auto& literal : literalsOf(readAll(entry.path()))) {
                for (const auto& [pane, row] : settingsPaths(withSigns(literal.text))) {
                    ++named;
                    const auto found = panes.find(pane);
                    if (found == panes.end())
                        wrong.push_back(where + ":" + std::to_string(literal.line) + ": no pane " + pane);
                    else if (!row.empty() && !found->second.contains(row))
                        wrong.push_back(where + ":" + std::to_string(literal.line) + ": no row " + row + " in " + pane);
                }
            }
        }
    }
    EXPECT_GE(named, 3u) << "the texts weren't found under " << root;
    std::string listed;
    for (const auto& line : wrong) listed += line + "\n";
    EXPECT_TRUE(wrong.empty()) << listed;
}

}  // namespace
