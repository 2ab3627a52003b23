// Every text of the app, the framework and the tools around them, in the
// windows, in tool answers, in command-line help and in the log, names
// things as a Linux desktop has them: keys as Ctrl and Alt (a help text
// takes them from the key's own sequence), this computer rather than the
// Mac, the file manager rather than Finder, the keyring rather than the
// Keychain, the system tray rather than the menu bar, a terminal rather
// than Terminal, a PC keyboard's Enter and Alt, iOS projects and builds
// rather than Xcode's, the text recogniser that runs here. The texts are
// read where they are written, every string literal of the sources and the
// documents the app shows, so a text added anywhere is read too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SourceLiterals.h"
#include "TestSupport.h"

using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

// Words a Linux user shouldn't meet: the Mac's modifier glyphs, the Mac
// itself, its file manager and settings, Xcode's windows; the menu bar
// where Linux has a tray, the Terminal app, Xcode where any iOS project or
// build is meant, a Mac keyboard's Return and option, the Mac's text
// recogniser, and the Mac's device commands where this app reaches the
// device's own services.
const std::regex& macWords() {
    static const std::regex words(
        "⌘|⌥|⌃|\\bMac\\b|\\bmacOS\\b|\\bFinder\\b|\\bSystem Settings\\b|Mac App Store|Devices and Simulators|"
        "Devices window|Xcode stops listing|~/Movies|Application Support|"
        "Show in Menu Bar|from the menu bar|\\bin Terminal\\b|"
        "started in Xcode|Xcode builds|finds its Xcode project|"
        "option or control|Press Return afterwards|Vision framework|Tolvane (›|\\\\u203A) Settings|"
        "devicectl device (info|copy)|pymobiledevice3");
    return words;
}

// The places where a text truly names the Mac side: none is a window, tool
// or log text of this system.
const std::set<std::pair<std::string, std::string>>& namesTheMacSide() {
    // The vendor's other product and the systems it is made for.
    static const std::set<std::pair<std::string, std::string>> places{{"app/settings/VantorelProduct.cpp", "macOS"}};
    return places;
}


TEST(LinuxWords, NoTextOfTheAppTheFrameworkOrTheirToolsNamesTheMacOrItsKeys) {
    const fs::path root = sourcePath("");
    std::vector<std::string> hits;
    std::size_t read = 0;
    for (const char* folder : {"app", "kit", "cli", "bridge", "stdio-bridge", "ocr", "protocols", "devicehelper"}) {
        ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file()) continue;
            const auto extension = entry.path().extension().string();
            const std::string where = fs::relative(entry.path(), root).generic_string();
            std::vector<Literal> texts;
            if (extension == ".cpp" || extension == ".h" || extension == ".c") {
                texts = literalsOf(readAll(entry.path()));
            } else if (extension == ".md" && where.rfind("app/", 0) == 0) {
                // The documents the app shows (privacy, licence, notices).
                std::istringstream lines(readAll(entry.path()));
                std::string text;
                for (int line = 1; std::getline(lines, text); ++line) texts.push_back({line, text});
            } else {
                continue;
            }
            ++read;
            for (const auto& text : texts) {
                if (!std::regex_search(text.text, macWords())) continue;
                if (namesTheMacSide().contains({where, text.text})) continue;
                hits.push_back(where + ":" + std::to_string(text.line) + ": " + text.text);
            }
        }
    }
    EXPECT_GT(read, 100u) << "the sources weren't found under " << root;
    std::string listed;
    for (const auto& hit : hits) listed += hit + "\n";
    EXPECT_TRUE(hits.empty()) << listed;
}

TEST(LinuxWords, TheReaderFindsEachKindOfLiteralAndSkipsComments) {
    const std::string source =
        "// \"⌘ in a comment\"\n"
        "/* \"Finder\n in a block\" */\n"
        "auto a = tr(\"Show in \\\"Finder\\\"\");\n"
        "auto b = R\"x(raw \"Mac\" text)x\";\n"
        "auto c = 1'000'000; auto d = '\"';\n"
        "auto e = u8\"last\";\n";
    const auto found = literalsOf(source);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].line, 4);
    EXPECT_EQ(found[0].text, "Show in \\\"Finder\\\"");
    EXPECT_EQ(found[1].line, 5);
    EXPECT_EQ(found[1].text, "raw \"Mac\" text");
    EXPECT_EQ(found[2].line, 7);
    EXPECT_EQ(found[2].text, "last");
    // The words: the Mac and its keys, not a MacBook or a machine.
    EXPECT_TRUE(std::regex_search("on this Mac only", macWords()));
    EXPECT_TRUE(std::regex_search("this Mac's Keychain", macWords()));
    EXPECT_TRUE(std::regex_search("Zoom In (⌘+)", macWords()));
    EXPECT_FALSE(std::regex_search("a MacBook Pro", macWords()));
    EXPECT_FALSE(std::regex_search("the machine", macWords()));
    // The desktop's own words for the tray, the terminal and the keys.
    EXPECT_TRUE(std::regex_search("Show in Menu Bar", macWords()));
    EXPECT_FALSE(std::regex_search("Show in System Tray", macWords()));
    EXPECT_TRUE(std::regex_search("Run this command in Terminal to add", macWords()));
    EXPECT_FALSE(std::regex_search("Run this command in a terminal to add", macWords()));
    EXPECT_TRUE(std::regex_search("Ones started in Xcode or Android Studio keep running.", macWords()));
    EXPECT_TRUE(std::regex_search("command, shift, option or control (repeat it for several).", macWords()));
    // Settings are under the Edit menu: Linux has no menu named after the app.
    EXPECT_TRUE(std::regex_search("save it in Tolvane › Settings › Automation", macWords()));
    EXPECT_TRUE(std::regex_search("set it in Tolvane \\u203A Settings \\u203A MCP", macWords()));
    EXPECT_FALSE(std::regex_search("save it in Tolvane's Edit › Settings… › Automation", macWords()));
    EXPECT_TRUE(std::regex_search("Press Return afterwards.", macWords()));
    EXPECT_TRUE(std::regex_search("Text recognition crashed (in Apple's Vision framework; ", macWords()));
    EXPECT_TRUE(std::regex_search("the app's bundle id (devicectl device info processes).", macWords()));
    EXPECT_TRUE(std::regex_search("what came (pymobiledevice3 syslog live, adb logcat)", macWords()));
    EXPECT_FALSE(std::regex_search("what came (an iPhone's or iPad's syslog relay, adb logcat)", macWords()));
}

}  // namespace
