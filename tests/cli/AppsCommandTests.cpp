// apps list, foreground, launch, terminate, install and uninstall: what each
// sends, with which time-out, and what it prints, against an app played by
// the test.
#include "cli/AppsCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using AppsCommand = testing::ToolCallTableTest;

TEST_F(AppsCommand, RefusesBadCommandLinesBeforeSendingAnything) {
    expectUsageErrors({
        {{"apps", "launch"}, "Missing expected argument '<app>'."},
        {{"apps", "launch", "Maps", "--env", "DEBUG"}, "--env takes KEY=value, not DEBUG."},
        {{"apps", "launch", "Maps", "--env", "A=1", "--env", "B"}, "--env takes KEY=value, not B."},
        {{"apps", "launch", "Maps", "--language"}, "Missing value for '--language <language>'."},
        {{"apps", "terminate"}, "Missing expected argument '<bundle-id>'."},
        {{"apps", "install"}, "Missing expected argument '<path>'."},
        {{"apps", "uninstall"}, "Missing expected argument '<bundle-id>'."},
        {{"apps", "list", "--system"}, "Unknown option '--system'."},
        {{"apps", "foreground", "extra"}, "Unexpected argument 'extra'."},
    });
}

// --arg takes the next word whatever it is, so only the line's end leaves it
// without one (a --json after it is its value).
TEST_F(AppsCommand, AnArgAtTheEndOfTheLineHasNoValue) {
    const auto run = cli({"apps", "launch", "Maps", "--arg"});
    EXPECT_EQ(run.status, 64);
    EXPECT_TRUE(run.err.starts_with("Error: Missing value for '--arg <arg>'.\n")) << run.err;
    EXPECT_TRUE(calls().empty());
}

TEST_F(AppsCommand, SendsOnlyWhatWasGivenToItsTool) {
    const std::string work = fs::canonical(workFolder).string();
    const std::string home = fs::canonical(dir.path()).string();
    expectCalls({
        {{"apps"}, "list_apps", json::object(), "list its apps", 120},
        {{"apps", "list"}, "list_apps", json::object(), "list its apps", 120},
        {{"apps", "list", "--user"}, "list_apps", {{"include_system", false}}, "list its apps", 120},
        {{"apps", "list", "-d", "Pixel 9"}, "list_apps", {{"device", "Pixel 9"}}, "list its apps", 120},
        {{"apps", "foreground", "--device", ""}, "get_foreground_app", json::object(), "read the screen", 120},
        {{"apps", "launch", "com.apple.Maps"}, "launch_app", {{"bundle_id", "com.apple.Maps"}}, "launch the app", 180},
        {{"apps", "launch", "Maps"}, "launch_app", {{"name", "Maps"}}, "launch the app", 180},
        {{"apps", "launch", "My App 2.0"}, "launch_app", {{"name", "My App 2.0"}}, "launch the app", 180},
        {{"apps", "launch", "notes.txt"}, "launch_app", {{"bundle_id", "notes.txt"}}, "launch the app", 180},
        {{"apps", "launch", "Maps", "--arg", "-Flag", "--arg", "YES"}, "launch_app",
         {{"name", "Maps"}, {"arguments", {"-Flag", "YES"}}}, "launch the app", 180},
        {{"apps", "launch", "Maps", "--arg", "--json-like"}, "launch_app",
         {{"name", "Maps"}, {"arguments", {"--json-like"}}}, "launch the app", 180},
        {{"apps", "launch", "Maps", "--env", "A=1", "--env", "A=2", "--env", "B=", "--env", "C=b=c", "--env", "D==b",
          "--env", "==E=f"},
         "launch_app",
         {{"name", "Maps"}, {"environment", {{"A", "2"}, {"B", ""}, {"C", "b=c"}, {"D", "=b"}, {"E", "f"}}}},
         "launch the app",
         180},
        // Only "=" signs name no variable: the pair is left out.
        {{"apps", "launch", "Maps", "--env", "==="}, "launch_app", {{"name", "Maps"}, {"environment", json::object()}},
         "launch the app", 180},
        {{"apps", "launch", "Maps", "--language", "", "--locale", "fr_FR", "--relaunch"}, "launch_app",
         {{"name", "Maps"}, {"language", ""}, {"locale", "fr_FR"}, {"relaunch", true}}, "launch the app", 180},
        {{"apps", "terminate", " com.x "}, "terminate_app", {{"bundle_id", " com.x "}}, "terminate the app", 120},
        {{"apps", "install", "build/App.app"}, "install_app", {{"path", work + "/build/App.app"}}, "install the app", 900},
        {{"apps", "install", "../other/App.ipa"}, "install_app", {{"path", home + "/other/App.ipa"}}, "install the app",
         900},
        {{"apps", "install", "/abs/../App.apk"}, "install_app", {{"path", "/abs/../App.apk"}}, "install the app", 900},
        {{"apps", "uninstall", "com.example.app", "-d", "iPhone"}, "uninstall_app",
         {{"bundle_id", "com.example.app"}, {"device", "iPhone"}}, "uninstall the app", 300},
    });
}

TEST_F(AppsCommand, ListPrintsATableOfTheAppsOrTheToolsTextWhenThereAreNone) {
    answerWith(dataResult("2 apps.", {{"apps",
                                       {{{"name", "Maps"}, {"bundleId", "com.apple.Maps"}, {"version", "3.0"}},
                                        {{"name", "Zé"}, {"bundleId", "a.b"}}}}}));
    const auto table = cli({"apps"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "NAME  BUNDLE ID       VERSION\n"
              "Maps  com.apple.Maps  3.0\n"
              "Zé    a.b             \n");

    auto withDevice = dataResult("2 apps.", {{"apps", {{{"name", "Maps"}, {"bundleId", "m"}}}}});
    withDevice.device = CLIToolResult::Device{"Pixel", "P-1"};
    answerWith(withDevice);
    EXPECT_EQ(json::parse(cli({"apps", "list", "--json"}).out),
              (json{{"apps", {{{"name", "Maps"}, {"bundleId", "m"}}}}, {"device", {{"name", "Pixel"}, {"udid", "P-1"}}}}));
    // A header wider than every value sets the column's width.
    EXPECT_EQ(cli({"apps"}).out, "NAME  BUNDLE ID  VERSION\nMaps  m          \n");

    for (const auto& data : {json{{"apps", json::array()}}, json::object(), json{{"apps", "none"}}}) {
        answerWith(dataResult("No apps on Pixel.", data));
        const auto empty = cli({"apps", "list"});
        EXPECT_EQ(empty.status, 0);
        EXPECT_EQ(empty.out, "No apps on Pixel.\n") << data.dump();
    }
}

TEST_F(AppsCommand, ForegroundAndLaunchPrintTheToolsTextOrItsJSON) {
    auto front = dataResult("Maps (com.apple.Maps) is in front, pid 412.",
                            {{"app", "Maps"}, {"bundleId", "com.apple.Maps"}, {"pid", 412}, {"springBoard", false}});
    answerWith(front);
    EXPECT_EQ(cli({"apps", "foreground"}).out, "Maps (com.apple.Maps) is in front, pid 412.\n");
    EXPECT_EQ(json::parse(cli({"apps", "foreground", "--json"}).out),
              (json{{"app", "Maps"}, {"bundleId", "com.apple.Maps"}, {"pid", 412}, {"springBoard", false}}));

    auto launched = toolResult("Launched Maps.");
    launched.device = CLIToolResult::Device{"iPhone 17", "U-1"};
    answerWith(launched);
    EXPECT_EQ(cli({"apps", "launch", "Maps"}).out, "Launched Maps.\n");
    EXPECT_EQ(json::parse(cli({"apps", "launch", "Maps", "--json"}).out),
              (json{{"message", "Launched Maps."}, {"device", {{"name", "iPhone 17"}, {"udid", "U-1"}}}}));
}

TEST_F(AppsCommand, TheToolsRefusalIsAFailureAndADeclineIsNotApproved) {
    answerWith(toolResult("Error: No app named Mapz on iPhone 17.", true));
    const auto missing = cli({"apps", "launch", "Mapz"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error: No app named Mapz on iPhone 17.\n");

    answerWith(toolResult("Declined in Tolvane: uninstall com.x.", true));
    const auto declined = cli({"apps", "uninstall", "com.x", "--json"});
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(json::parse(declined.out), jsonError("not_approved", "Declined in Tolvane: uninstall com.x."));
    EXPECT_EQ(declined.err, "");
}

TEST_F(AppsCommand, WithTheAppNotRunningNothingIsSentAndTheStatusIs69) {
    quitApp();
    const auto run = cli({"apps", "install", "App.ipa", "--no-launch", "--json"});
    EXPECT_EQ(run.status, 69);
    EXPECT_EQ(json::parse(run.out), jsonError("not_running", "Tolvane isn't running. Open it, then try again."));
    const auto asked = cli({"apps", "list"});
    EXPECT_EQ(asked.status, 69);
    EXPECT_EQ(asked.err, "Error: Tolvane isn't running. Open it first, or add --launch to open it.\n");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(openedCopies().empty());
}

// The groups of these commands, as their help shows them: subcommands in
// order, the default one marked (location has none: alone it is its help).
TEST_F(AppsCommand, EveryGroupListsItsSubcommandsInOrderWithItsDefault) {
    const struct {
        std::string group;
        std::vector<std::string> subcommands;
        std::string defaultOne;
    } groups[] = {
        {"apps", {"list", "foreground", "launch", "terminate", "install", "uninstall", "container"}, "list"},
        {"simulators", {"list", "start", "stop", "delete"}, "list"},
        {"crashes", {"list", "show"}, "list"},
        {"clipboard", {"get", "set"}, "get"},
        {"device-log", {"read", "start", "stop"}, "read"},
        {"files", {"list", "pull", "push"}, "list"},
        {"location", {"set", "clear"}, ""},
    };
    for (const auto& g : groups) {
        const auto help = cli({g.group, "--help"});
        EXPECT_EQ(help.status, 0) << g.group;
        const auto listed = help.out.find("SUBCOMMANDS:");
        ASSERT_NE(listed, std::string::npos) << g.group << "\n" << help.out;
        std::size_t at = listed;
        for (const auto& name : g.subcommands) {
            const std::string entry = "\n  " + name + (name == g.defaultOne ? " (default)" : "") + " ";
            const auto found = help.out.find(entry, at);
            EXPECT_NE(found, std::string::npos) << g.group << ": " << name << "\n" << help.out;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(help.out.find("(default)") != std::string::npos, !g.defaultOne.empty()) << g.group;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(AppsCommand, HelpShowsTheGroupAndTheLaunchOptions) {
    const auto group = cli({"apps", "--help"});
    EXPECT_EQ(group.status, 0);
    for (const char* part : {Apps::abstract, "list (default)", "foreground", "launch", "terminate", "install",
                             "uninstall", "container"})
        EXPECT_NE(group.out.find(part), std::string::npos) << part << "\n" << group.out;
    const auto launch = cli({"apps", "launch", "--help"});
    for (const char* part : {Apps::Launch::discussion, "--arg <arg>", "--env <env>", "--relaunch", "--language <language>",
                             "A launch argument (repeat it, in order).", "--device <device>"})
        EXPECT_NE(launch.out.find(part), std::string::npos) << part << "\n" << launch.out;
}

}  // namespace
}  // namespace tolvane
