// What an agent's configuration passes to the stdio bridge so that the app
// it starts shares the user's folders and Android SDK, picked as
// scripts/run picks them, over SDK folders made in a temporary folder.
#include "headless/AgentSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// An SDK folder whose emulator is a program.
fs::path sdkWithEmulator(const fs::path& sdk) {
    fs::create_directories(sdk / "emulator");
    testing::writeFile(sdk / "emulator" / "emulator", "#!/bin/sh\n");
    ::chmod((sdk / "emulator" / "emulator").c_str(), 0755);
    return sdk;
}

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
        {"scripts/run's own run: the stand-in SDK it named",
         {{"HOME", home.string()}, {"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", "/avd"}},
         Env{{"ANDROID_HOME", standIn.string()}, {"ANDROID_AVD_HOME", "/avd"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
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
    const auto own = sdkWithEmulator(dir / "my-sdk");
    std::map<std::string, std::string> environment{{"HOME", (dir / "home").string()}};
    // Every variable of the user's shell that the bridge's app reads, each
    // set elsewhere than its default.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                             "TOLVANE_SIM_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME",
                             "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS", "ANDROID_ADB_SERVER_PORT"})
        environment[name] = std::string("/elsewhere/") + name;
    environment["ANDROID_HOME"] = own.string();
    const auto names = AgentSetup::passedVariables();
    for (const auto& [key, value] : AgentSetup::bridgeEnvironment(environment, dir / "bin")) {
        SCOPED_TRACE(key);
        EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()) << "passed but not compared";
    }
    // And the other way: each compared variable is one it passes.
    for (const auto& name : names) {
        if (name == "ANDROID_SDK_ROOT") continue;  // passed only in place of ANDROID_HOME
        const auto passed = AgentSetup::bridgeEnvironment(environment, dir / "bin");
        EXPECT_TRUE(std::any_of(passed.begin(), passed.end(), [&](const auto& each) { return each.first == name; }))
            << name << " is compared but never passed";
    }
}

TEST(AgentSetup, EveryClientStartsTheBridgeHeadlessWithTheVariables) {
    const AgentSetup::Environment passed{{"ANDROID_HOME", "/sdk"}, {"XDG_DATA_HOME", "/my data"}};
    EXPECT_EQ(AgentSetup::command(AgentClient::claude, "/opt/tolvane/bin/tolvane", passed),
              (std::vector<std::string>{"claude", "mcp", "add", "--scope", "user", "tolvane", "--env",
                                        "ANDROID_HOME=/sdk", "--env", "XDG_DATA_HOME=/my data", "--",
                                        "/opt/tolvane/bin/tolvane", "--headless"}));
    EXPECT_EQ(AgentSetup::displayForm(AgentSetup::command(AgentClient::codex, "/opt/tolvane/bin/tolvane", passed)),
              "codex mcp add tolvane --env ANDROID_HOME=/sdk --env \"XDG_DATA_HOME=/my data\" -- "
              "/opt/tolvane/bin/tolvane --headless");
    EXPECT_EQ(AgentSetup::clientConfiguration("/opt/tolvane/bin/tolvane", passed),
              nlohmann::json::parse(R"({"mcpServers": {"tolvane": {"command": "/opt/tolvane/bin/tolvane",
                  "args": ["--headless"], "env": {"ANDROID_HOME": "/sdk", "XDG_DATA_HOME": "/my data"}}}})"));
    EXPECT_FALSE(AgentSetup::clientConfiguration("/b", {})["mcpServers"]["tolvane"].contains("env"));
}

}  // namespace
}  // namespace tolvane
