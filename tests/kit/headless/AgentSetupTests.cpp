// What an agent's configuration passes to the stdio bridge so that the app
// it starts shares the user's folders and Android SDK, picked as
// scripts/run picks them, over SDK folders made in a temporary folder.
#include "headless/AgentSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// An SDK folder whose emulator is a program.
fs::path sdkWithEmulator(const fs::path& sdk) {
    // Missing parents are made too, so an SDK can be put at a path such as ~/Android/Sdk before
    // the home folder exists.
    fs::create_directories(sdk / "emulator");
    // What the script does is of no account; the file only has to be there and be executable, and
    // a newly written file isn't, hence the chmod after it.
    testing::writeFile(sdk / "emulator" / "emulator", "#!/bin/sh\n");
    ::chmod((sdk / "emulator" / "emulator").c_str(), 0755);
    return sdk;
}

// Each row is a shell's environment and the variables the bridge should be given for it. A value
// equal to the default is left out, since the app would arrive at it by itself.
TEST(AgentSetup, TheBridgeIsGivenWhatTheUsersRunsSeeAndNothingTheAppFindsItself) {
    testing::TempDir dir;
    const auto home = dir / "home";
    const auto programs = dir / "build" / "bin";
    const auto standIn = sdkWithEmulator(programs / "android-sdk");
    const auto own = sdkWithEmulator(dir / "my-sdk");
    fs::create_directories(dir / "tools-only");  // an SDK without an emulator
    const std::string standInAVDs = (home / ".local" / "share" / "tolvane-standins" / "Android" / "avd").string();
    using Env = AgentSetup::Environment;
    struct Case {
        const char* what;
        // What the shell has set, by name. The rows list the variables in no special order here,
        // while the expected list is written in the order the bridge should get them.
        std::map<std::string, std::string> environment;
        Env passed;
    };
    const std::vector<Case> cases = {
        {"the default folders and no SDK: the stand-in SDK beside the programs",
         {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / ".local" / "share/").string()},
          {"TOLVANE_SIM_HOME", (home / ".local" / "share" / "tolvane-standins" / "Simulators").string()}},
         Env{{"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", standInAVDs}}},
        {"folders of the user's own, in a fixed order",
         {{"HOME", home.string()},
          {"XDG_CACHE_HOME", "/c"},
          {"XDG_CONFIG_HOME", "/k"},
          {"XDG_DATA_HOME", "/d"},
          {"TOLVANE_SIM_HOME", "/s"},
          {"ANDROID_HOME", own.string()},
          {"XDG_STATE_HOME", "/t"}},
         Env{{"XDG_CONFIG_HOME", "/k"},
             {"XDG_DATA_HOME", "/d"},
             {"XDG_STATE_HOME", "/t"},
             {"XDG_CACHE_HOME", "/c"},
             {"TOLVANE_SIM_HOME", "/s"},
             {"ANDROID_HOME", own.string()}}},
        {"the session's runtime folder, which has no default, whenever it is set",
         {{"HOME", home.string()},
          {"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"XDG_CACHE_HOME", "/c"},
          {"TOLVANE_SIM_HOME", "/s"},
          {"ANDROID_HOME", own.string()}},
         Env{{"XDG_CACHE_HOME", "/c"},
             {"XDG_RUNTIME_DIR", "/run/user/1000"},
             {"TOLVANE_SIM_HOME", "/s"},
             {"ANDROID_HOME", own.string()}}},
        {"an empty runtime folder is none",
         {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", ""}, {"ANDROID_HOME", own.string()}},
         Env{{"ANDROID_HOME", own.string()}}},
        {"the simulators' default follows the data folder",
         {{"HOME", home.string()},
          {"XDG_DATA_HOME", "/d"},
          {"TOLVANE_SIM_HOME", "/d/tolvane-standins/Simulators"},
          {"ANDROID_SDK_ROOT", own.string()}},
         Env{{"XDG_DATA_HOME", "/d"}, {"ANDROID_SDK_ROOT", own.string()}}},
        {"an SDK named that has no emulator gives way, as in scripts/run",
         {{"HOME", home.string()},
          {"ANDROID_HOME", (dir / "tools-only").string()},
          {"ANDROID_AVD_HOME", "/avd"}},
         Env{{"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", "/avd"}}},
        {"the adb server the shell names, after the SDK",
         {{"HOME", home.string()},
          {"ANDROID_ADB_SERVER_PORT", "5137"},
          {"ANDROID_ADB_SERVER_ADDRESS", "10.0.0.2"},
          {"ADB_SERVER_SOCKET", ""},
          {"ANDROID_HOME", own.string()}},
         Env{{"ANDROID_HOME", own.string()},
             {"ANDROID_ADB_SERVER_ADDRESS", "10.0.0.2"},
             {"ANDROID_ADB_SERVER_PORT", "5137"}}},
        {"the usbmuxd, the exchange, pairing and builds folders the shell names, last",
         {{"HOME", home.string()},
          {"TOLVANE_BUILDS_DIR", "~/b"},
          {"TOLVANE_RP_DIR", "/rp"},
          {"TOLVANE_DEVELOPER_DISK_IMAGES", "/images"},
          {"TOLVANE_CLI_DIR", "/cli"},
          {"USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015"},
          {"ANDROID_USER_HOME", "/android-user"},
          {"ANDROID_ADB_SERVER_PORT", "5137"},
          {"ANDROID_HOME", own.string()}},
         Env{{"ANDROID_HOME", own.string()},
             {"ANDROID_USER_HOME", "/android-user"},
             {"ANDROID_ADB_SERVER_PORT", "5137"},
             {"USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015"},
             {"TOLVANE_CLI_DIR", "/cli"},
             {"TOLVANE_RP_DIR", "/rp"},
             {"TOLVANE_DEVELOPER_DISK_IMAGES", "/images"},
             {"TOLVANE_BUILDS_DIR", "~/b"}}},
        {"empty ones are none",
         {{"HOME", home.string()}, {"USBMUXD_SOCKET_ADDRESS", ""}, {"TOLVANE_CLI_DIR", ""},
          {"ANDROID_HOME", own.string()}},
         Env{{"ANDROID_HOME", own.string()}}},
        {"scripts/run's own run: the stand-in SDK it named",
         {{"HOME", home.string()}, {"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", "/avd"}},
         Env{{"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", "/avd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The environment comes in as an argument, so no row has to change the variables of the
        // test's own process.
        EXPECT_EQ(AgentSetup::bridgeEnvironment(c.environment, programs), c.passed);
    }

    // The SDK in ~/Android/Sdk is one the app looks in without being told;
    // so is no SDK at all where there is no stand-in.
    sdkWithEmulator(home / "Android" / "Sdk");
    EXPECT_EQ(AgentSetup::bridgeEnvironment({{"HOME", home.string()}}, programs), Env{});
    EXPECT_EQ(AgentSetup::bridgeEnvironment({{"HOME", (dir / "other").string()}}, dir / "installed" / "bin"), Env{});
}

// The bridge compares the app it reached with the variables passedVariables
// names: every one bridgeEnvironment may pass is among them, so a variable
// added to one and not the other is caught here.
TEST(AgentSetup, EveryVariableTheBridgeMayBeGivenIsOneItComparesTheAppWith) {
    testing::TempDir dir;
    // ANDROID_HOME needs a real folder with an emulator; a made-up path would give way, as the
    // tools-only one does in the test above, and the variable would not be passed as the user set
    // it.
    const auto own = sdkWithEmulator(dir / "my-sdk");
    // The defaults are reckoned from HOME, so with a home in the temporary folder none of the
    // /elsewhere/ paths below can equal one and be left out for it.
    std::map<std::string, std::string> environment{{"HOME", (dir / "home").string()}};
    // Every variable of the user's shell that the bridge's app reads, each
    // set elsewhere than its default.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "TOLVANE_SIM_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME",
                             "ANDROID_USER_HOME", "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS",
                             "ANDROID_ADB_SERVER_PORT", "USBMUXD_SOCKET_ADDRESS", "TOLVANE_CLI_DIR", "TOLVANE_RP_DIR",
                             "TOLVANE_DEVELOPER_DISK_IMAGES", "TOLVANE_BUILDS_DIR"})
        environment[name] = std::string("/elsewhere/") + name;
    // Set after the loop, to replace the made-up path the loop has just given it.
    environment["ANDROID_HOME"] = own.string();
    const auto names = AgentSetup::passedVariables();
    // The first direction: a variable that is passed but not compared would let the bridge take an
    // app running with another value for the right one.
    for (const auto& [key, value] : AgentSetup::bridgeEnvironment(environment, dir / "bin")) {
        SCOPED_TRACE(key);
        EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()) << "passed but not compared";
    }
    // And the other way: each compared variable is one it passes.
    for (const auto& name : names) {
        // Both SDK variables are set here, so ANDROID_HOME is the one passed and this one can't
        // show up. The row with ANDROID_SDK_ROOT alone in the test above covers it.
        if (name == "ANDROID_SDK_ROOT") continue;  // passed only in place of ANDROID_HOME
        const auto passed = AgentSetup::bridgeEnvironment(environment, dir / "bin");
        // Only the name is looked for; which value goes with it is the matter of the test above.
        EXPECT_TRUE(std::any_of(passed.begin(), passed.end(), [&](const auto& each) { return each.first == name; }))
            << name << " is compared but never passed";
    }
}

// Every variable the app reads (kit/, app/, and the device bridge and
// protocol library it links), is either one an agent's
// bridge passes on to the app it starts (and compares the running app
// with), or one it leaves out for a reason given here. A read of a new
// variable fails this test until it is put on one of the two lists, so that
// an app an agent starts can't quietly keep its devices or folders
// elsewhere than the user's own runs.
TEST(AgentSetup, EveryVariableTheAppReadsIsPassedOnOrLeftOutForAReason) {
    // The names are what the checks use; the reasons are for whoever adds a variable, who has to
    // write one down. An entry must be read somewhere in the sources, or the loop near the end of
    // the test reports it.
    const std::map<std::string, std::string> leftOut = {
        {"HOME", "every agent hands its programs HOME itself"},
        {"PATH", "every agent hands its programs PATH itself"},
        {"USER", "the user's name, which an agent's programs have as the user's runs do"},
        {"TMPDIR", "the temporary folder: the app and the emulators it asks each take their own"},
        {"TMP", "the emulators' temporary folder where there is no runtime folder, which is passed"},
        {"TEMP", "the emulators' temporary folder where there is no runtime folder, which is passed"},
        {"TEMPDIR", "the emulators' temporary folder where there is no runtime folder, which is passed"},
        {"XDG_VIDEOS_DIR", "also in user-dirs.dirs under XDG_CONFIG_HOME, which is passed"},
        {"XDG_PICTURES_DIR", "also in user-dirs.dirs under XDG_CONFIG_HOME, which is passed"},
        {"XDG_DESKTOP_DIR", "also in user-dirs.dirs under XDG_CONFIG_HOME, which is passed"},
        {"XDG_CURRENT_DESKTOP", "the desktop's language setting, for the window an agent's app doesn't have"},
        {"DBUS_SESSION_BUS_ADDRESS", "without it the session bus is found in XDG_RUNTIME_DIR, which is passed"},
        {"DISPLAY", "an agent's app runs headless"},
        {"WAYLAND_DISPLAY", "an agent's app runs headless"},
        {"QT_QPA_PLATFORM", "an agent's app runs headless"},
        {"TOLVANE_LANGUAGE", "the language of the texts, which an agent's app takes from the agent"},
        {"LC_ALL", "the language of the texts, which an agent's app takes from the agent"},
        {"LC_MESSAGES", "the language of the texts, which an agent's app takes from the agent"},
        {"LANG", "the language of the texts, which an agent's app takes from the agent"},
        {"TOLVANE_MCP_ENDPOINT_FILE", "names the server the bridge itself reaches; given one, it starts no app"},
        {"TOLVANE_HEADLESS_PARENT", "set by the app for the copy it starts itself"},
        {"TOLVANE_HEADLESS_UPDATED_FROM", "set by the app for the copy it starts itself"},
        {"TOLVANE_XCRUN", "a stand-in tool: the app finds the one installed beside it"},
        {"TOLVANE_LAUNCHCTL", "a stand-in tool: the app finds the one installed beside it"},
        {"TOLVANE_NETSTAT", "a stand-in tool: the app finds the one installed beside it"},
        {"TOLVANE_LOG", "a stand-in tool: the app finds the one installed beside it"},
        {"TOLVANE_PS", "a stand-in tool: the app finds the one installed beside it"},
        {"TOLVANE_DEVELOPER_ROOT", "where the tests keep a developer folder of their own"},
        {"DEVELOPER_DIR", "the developer tools chosen for one shell; the app otherwise asks the system"},
        {"TOLVANE_SIM_LAUNCHD_ROOT", "where the tests keep the simulators' services"},
        {"TOLVANE_PROCESS_SCOPE", "the tests' bound on the processes the app looks at"},
        {"TOLVANE_ANDROID_REPOSITORY", "the tests' stand-in for the SDK's download site"},
        {"TOLVANE_SIGNING_SERVER", "the tests' stand-in for the signing service"},
        {"TOLVANE_LINK_LIMIT", "the tests' pace for the device links of every run that shares it"},
        {"TOLVANE_TUNNEL", "a switch for looking into one run's device links by hand"},
        {"TOLVANE_CODEC", "a switch for looking into one run's screen stream by hand"},
        {"TOLVANE_RTCP", "a switch for looking into one run's screen stream by hand"},
    };
    // Where a read names no variable in its own words, the variables it is
    // handed; a new such read fails until it is listed here.
    const std::map<std::string, std::vector<std::string>> handedNames = {
        {"kit/platform/ToolPaths.cpp", {"TOLVANE_XCRUN", "TOLVANE_LAUNCHCTL", "TOLVANE_NETSTAT", "TOLVANE_LOG", "TOLVANE_PS"}},
        // The variable that TOLVANE_PROCESS_SCOPE names.
        {"kit/platform/ProcessList.cpp", {}},
        {"kit/headless/HeadlessOptions.cpp", {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"kit/android/EmulatorEndpoint.cpp", {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP", "TEMPDIR", "USER"}},
        {"kit/foundation/Paths.cpp",
         {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR", "XDG_PICTURES_DIR",
          "XDG_DESKTOP_DIR", "TMPDIR"}},
        {"kit/foundation/Localization.cpp", {"TOLVANE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}},
        {"app/headless/AppEntry.cpp", {"TOLVANE_HEADLESS_PARENT", "TOLVANE_HEADLESS_UPDATED_FROM"}},
        {"app/headless/AppLanguage.cpp", {"TOLVANE_LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}},
        // Whole environments (Shell::processEnvironment()) read for these.
        {"kit/android/ADB.cpp", {"ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME", "ANDROID_USER_HOME"}},
        {"kit/android/ADBServer.cpp", {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT"}},
        {"kit/android/ADBAndroidSource.cpp",
         {"ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT"}},
        {"kit/android/EmulatorLifecycle.cpp", {"ANDROID_HOME", "ANDROID_SDK_ROOT"}},
        {"kit/build/BuildRunner.cpp", {"ANDROID_HOME", "PATH"}},
        // The ps that looks for leftover tunnel holders runs in the
        // environment as it is; nothing in it is the app's to read.
        {"bridge/LeftoverHolders.cpp", {}},
        // Only so that a saved flow's variables keep clear of every one.
        {"app/agent/AgentPane.cpp", {}},
        // The variables passed, for the set-up the window and the terminal give.
        {"kit/appmodel/AgentSetupTexts.cpp", {"HOME"}},
    };

    // The second group is the name when the call has it as a literal: getenv("HOME") gives HOME,
    // while getenv(name) matches with the group empty and counts as a handed read. A literal that
    // stands on the line after the bracket counts as handed too, since lines are matched one at a
    // time. The raw string needs its own delimiter because the pattern itself contains a bracket
    // followed by a quote.
    const std::regex read(R"re(\b(?:secure_getenv|getenv|qgetenv|qEnvironmentVariable\w*)\s*\(\s*("([A-Za-z0-9_]+)")?)re");
    // Taking the whole environment names no variable at all, so the file that does it has to say
    // in handedNames which ones it looks up.
    const std::regex whole(R"(\bprocessEnvironment\(\))");
    std::map<std::string, std::set<std::string>> readers;  // variable → files
    // The files in which a handed read was really found, to tell at the end which entries of
    // handedNames have gone stale.
    std::set<std::string> handedSeen;
    for (const char* top : {"kit", "app", "bridge", "protocols"}) {
        // The iterator throws when a top folder doesn't exist, so a renamed folder fails the test
        // and isn't quietly left unread.
        for (const auto& entry : fs::recursive_directory_iterator(testing::sourcePath(top))) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            // The path from the top of the sources, with forward slashes, such as
            // kit/android/ADB.cpp. It must have this form to match the keys of handedNames.
            const auto file = entry.path().lexically_relative(testing::sourcePath("")).generic_string();
            // Shell is where processEnvironment() belongs; what counts is who calls it and what
            // they look up, and those files are listed one by one.
            if (file == "kit/platform/Shell.cpp" || file == "kit/platform/Shell.h") continue;
            std::istringstream lines(testing::readFile(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                // A call mentioned in a comment is no read. Without a comment find gives npos, and
                // substr then keeps the whole line.
                const auto code = line.substr(0, line.find("//"));
                // Spares most lines the slow regular expressions. Every function name they look
                // for contains these two letters; one added to them that doesn't would be dropped
                // here unseen.
                if (code.find("nv") == std::string::npos) continue;  // getenv, …Environment…
                bool handed = std::regex_search(code, whole);
                // One line may hold several reads, some with a literal name and some without, so
                // every match is gone through: the literal ones are noted at once, and a single
                // other one makes the line a handed read.
                for (auto it = std::sregex_iterator(code.begin(), code.end(), read); it != std::sregex_iterator(); ++it)
                    if ((*it)[2].matched)
                        readers[(*it)[2].str()].insert(file);
                    else
                        handed = true;
                if (!handed) continue;
                SCOPED_TRACE(file + ": " + line);
                const auto listed = handedNames.find(file);
                // The failure doesn't end the test, and the scan goes on, so one run shows all the
                // reads that still have to be listed.
                if (listed == handedNames.end()) {
                    ADD_FAILURE() << "a read of variables handed to it: list them above";
                    continue;
                }
                handedSeen.insert(file);
                // The names listed for the file count as read in it, so they go through the same
                // checks as literal ones. ToolPaths.cpp, for example, brings in TOLVANE_XCRUN,
                // which must then be passed or have a reason in leftOut.
                for (const auto& name : listed->second) readers[name].insert(file);
            }
        }
    }
    // An entry whose file no longer has such a read would keep its variables looking used, and so
    // hide that nothing reads them.
    for (const auto& [file, names] : handedNames) EXPECT_TRUE(handedSeen.contains(file)) << file << " reads none now";

    const auto& passed = AgentSetup::passedVariables();
    // Each variable read must be on exactly one of the two lists. XDG_DATA_HOME is passed and
    // DISPLAY has its reason in leftOut; a new name on neither fails the first check, and one on
    // both fails the second.
    for (const auto& [name, files] : readers) {
        // A name gets into readers only together with a file, so the set is not empty and its
        // first element can be taken.
        SCOPED_TRACE(name + " (read in " + *files.begin() + ")");
        const bool isPassed = std::find(passed.begin(), passed.end(), name) != passed.end();
        EXPECT_TRUE(isPassed || leftOut.contains(name)) << "neither passed to an agent's app nor left out for a reason";
        EXPECT_FALSE(isPassed && leftOut.contains(name)) << "both passed and left out";
    }
    // The lists are held against the sources as well: a name that nothing reads any more has to go
    // from leftOut, and below from the passed variables.
    for (const auto& [name, reason] : leftOut) EXPECT_TRUE(readers.contains(name)) << name << " is read nowhere now";
    for (const auto& name : passed) EXPECT_TRUE(readers.contains(name)) << name << " is passed but read nowhere";
}

TEST(AgentSetup, EveryClientStartsTheBridgeHeadlessWithTheVariables) {
    // One value has a space in it, to tell the forms apart: it needs quotes in a line meant for a
    // shell and none in a list of words or in JSON.
    const AgentSetup::Environment passed{{"ANDROID_HOME", "/sdk"}, {"XDG_DATA_HOME", "/my data"}};
    // The words are separate arguments, so the space in /my data stands as it is. The -- ends the
    // client's own options; --headless after it belongs to the bridge's command and isn't taken by
    // claude.
    EXPECT_EQ(AgentSetup::command(AgentClient::claude, "/opt/tolvane/bin/tolvane", passed),
              (std::vector<std::string>{"claude", "mcp", "add", "--scope", "user", "tolvane", "--env",
                                        "ANDROID_HOME=/sdk", "--env", "XDG_DATA_HOME=/my data", "--",
                                        "/opt/tolvane/bin/tolvane", "--headless"}));
    // The quotes go around the whole word, name and value together, and only around the one word
    // that needs them.
    EXPECT_EQ(AgentSetup::displayForm(AgentSetup::command(AgentClient::codex, "/opt/tolvane/bin/tolvane", passed)),
              "codex mcp add tolvane --env ANDROID_HOME=/sdk --env \"XDG_DATA_HOME=/my data\" -- "
              "/opt/tolvane/bin/tolvane --headless");
    // Compared as parsed JSON, so neither the order of the keys nor the spacing matters.
    EXPECT_EQ(AgentSetup::clientConfiguration("/opt/tolvane/bin/tolvane", passed),
              nlohmann::json::parse(R"({"mcpServers": {"tolvane": {"command": "/opt/tolvane/bin/tolvane",
                  "args": ["--headless"], "env": {"ANDROID_HOME": "/sdk", "XDG_DATA_HOME": "/my data"}}}})"));
    // With no variables the key is left out, not given as an empty object.
    EXPECT_FALSE(AgentSetup::clientConfiguration("/b", {})["mcpServers"]["tolvane"].contains("env"));
}

// What a person pastes is read back by the shell as the very words: by sh,
// and by an interactive bash, which also expands "!" inside double quotes.
TEST(AgentSetup, TheDisplayFormIsReadBackAsTheSameWords) {
    testing::TempDir dir;
    // The third row gathers what a shell would act on: a double quote, both forms of command
    // substitution, a backslash, a variable, a leading tilde, an apostrophe, separators and a
    // wildcard. The fourth has the exclamation marks that matter to bash's history.
    const std::vector<std::vector<std::string>> lines = {
        {"claude", "mcp", "add", "--env", "XDG_DATA_HOME=/home/ann/.data", "--", "/opt/tolvane/bin/tolvane", "--headless"},
        {"--env", "XDG_DATA_HOME=/home/ann/My Data", "/srv/Ünïcode/bin/tolvane"},
        {"/tmp/a\"b/$(touch x)/`touch y`/c\\d/$HOME/tolvane", "~/tolvane", "it's", "a;b|c&d", "*", ""},
        {"/tmp/Hello!/tolvane", "don't!", "!!"},
    };
    for (const auto& words : lines) {
        const auto line = AgentSetup::displayForm(words);
        SCOPED_TRACE(line);
        for (const char* shell : {"/bin/sh", "/bin/bash"}) {
            SCOPED_TRACE(shell);
            const auto given = dir / "given";
            // Takes away the words the shell before wrote, so that one that writes nothing can't
            // pass on them.
            fs::remove(given);
            // A bash started with -c leaves history expansion off, so it is turned on as a
            // terminal would have it. That has to be on a line of its own: bash expands each line
            // as it reads it, before running it, so the setting works only from the next line on.
            const std::string script = std::string(shell) == "/bin/bash" ? "set -o history -H\n" : "";
            // printf repeats its format for each word and ends each with a zero byte, which no
            // argument can contain, so words with spaces come back whole. The shell runs in the
            // temporary folder, where an expanded touch would leave its file.
            testing::ChildProcess reader(shell, {shell, "-c", script + "printf '%s\\0' " + line + " > '" + given.string() + "'"},
                                         dir.path());
            // Stops here if the shell failed or hung, as a file missing or half written would only
            // give a misleading difference in the words.
            ASSERT_EQ(reader.waitForEnd(std::chrono::seconds(20)), testing::ChildProcess::exitedWith(0))
                << reader.standardError();
            std::vector<std::string> read;
            std::istringstream in(testing::readFile(given));
            // Each zero byte ends a word, so the last one leaves no extra word behind it, and a
            // word with nothing in it is still counted.
            for (std::string word; std::getline(in, word, '\0');) read.push_back(word);
            EXPECT_EQ(read, words);
        }
        // Looked at after both shells have run: $(touch x) or `touch y` carried out by either
        // would have left a file here, even if the words had come back right.
        EXPECT_FALSE(fs::exists(dir / "x") || fs::exists(dir / "y")) << "nothing in it ran";
    }
    // Quoting every word would pass the checks above as well; this one keeps the line people are
    // shown free of quotes it doesn't need.
    EXPECT_EQ(AgentSetup::displayForm({"codex", "/opt/tolvane/bin/tolvane", "--headless"}),
              "codex /opt/tolvane/bin/tolvane --headless")
        << "plain words stand as they are";
}

}  // namespace
}  // namespace tolvane
