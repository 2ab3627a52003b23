// The engine's adb actions beyond one shell line: the runs they make, the
// replies they read, and the app list's and integer readers' rules.
#include <gtest/gtest.h>

#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/ADBCommands.h"

using namespace tolvane;
using tolvane::testing::callsMatching;
using tolvane::testing::scriptedADB;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

namespace {

// The scripted adb as the one AndroidSDK::locate() finds.
struct LocatedADB {
    explicit LocatedADB(const TempDir& folder, const std::string& body)
        : sdk(scriptedADB(folder, body)),
          root((folder / "sdk" / "platform-tools").string()),
          home("ANDROID_HOME", (folder / "sdk").string()),
          sdkRoot("ANDROID_SDK_ROOT", nullptr) {
        std::filesystem::create_directories(root);
        std::filesystem::copy_file(*sdk.adb, std::filesystem::path(root) / "adb");
    }
    AndroidSDK sdk;
    std::string root;
    ScopedEnv home, sdkRoot;
};

std::string commandError(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(ADBCommands, EmulatorConsoleRepliesAndRefusals) {
    TempDir folder;
    LocatedADB adb(folder, "case \"$*\" in\n  *bad*) printf 'OK\\r\\nKO: bad command \\n';;\n  *) echo OK;;\nesac");
    EXPECT_EQ(ADBCommands().emulatorConsole({"sensor", "set", "acceleration", "0:9.8:0"}, "emulator-5554"), "OK\n");
    EXPECT_EQ(commandError([&] { ADBCommands().emulatorConsole({"bad"}, "emulator-5554"); }),
              "The emulator said: bad command");
    EXPECT_EQ(callsMatching(folder, "-s emulator-5554 emu sensor set acceleration 0:9.8:0"), 1u);
}

TEST(ADBCommands, ListsAppsThroughAPushedServerSortedByName) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    LocatedADB adb(folder,
                   "case \"$*\" in\n"
                   "  *shell*) printf '[server] INFO: Device: x\\nList of apps:\\n - gamma com.example.gamma\\n"
                   "\\t* Alpha com.android.alpha\\t\\n - beta com.example.beta\\n - My Great App com.example.great\\n"
                   " - NoPackageHere\\n - Tool nodots\\n -  com.example.unnamed\\n';;\n"
                   "esac");
    auto apps = ADBCommands::listApps("serial", folder / "server.jar");
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name + "=" + app.bundleID);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha=com.android.alpha", "beta=com.example.beta",
                                               "com.example.unnamed=com.example.unnamed", "gamma=com.example.gamma",
                                               "My Great App=com.example.great"}));
    EXPECT_TRUE(apps[0].isFirstParty && !apps[0].isRemovable && !apps[0].isDeveloperApp);
    EXPECT_TRUE(!apps[1].isFirstParty && apps[1].isRemovable && apps[1].isDeveloperApp);
    EXPECT_FALSE(apps[1].version || apps[1].path);
    EXPECT_EQ(callsMatching(folder, "-s serial push " + (folder / "server.jar").string() + " /data/local/tmp/tolvane-apps-"), 1u);
    EXPECT_EQ(callsMatching(folder, " app_process / com.genymobile.scrcpy.Server 5.0.1 list_apps=true log_level=info"), 1u);
}

TEST(ADBCommands, AppListLines) {
    const std::pair<const char*, std::optional<std::pair<std::string, bool>>> cases[] = {
        {"- My App com.example.app", std::pair<std::string, bool>{"My App", false}},
        {"* Phone com.android.dialer", std::pair<std::string, bool>{"Phone", true}},
        {"List of apps:", std::nullopt},
        {"- NoPackageHere", std::nullopt},
        {"- Tool nodots", std::nullopt},
        {"*Phone com.android.dialer", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        auto entry = appListEntry(line);
        ASSERT_EQ(entry.has_value(), expected.has_value()) << line;
        if (!entry) continue;
        EXPECT_EQ(entry->name, expected->first);
        EXPECT_EQ(entry->isFirstParty, expected->second);
    }
    EXPECT_TRUE(androidAppList("").empty());
}

TEST(ADBCommands, LastIntegerValue) {
    const std::pair<const char*, std::optional<long long>> cases[] = {
        {"Physical density: 440\nOverride density: 400\n", 400},
        {"Physical density: 420", 420},
        {"density: abc", std::nullopt},
        {"", std::nullopt},
        {"density: 400:\nnothing here", 400},
        {"-7", -7},
        {"a: +3 ", 3},
        {"a: 3 4", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(lastIntegerValue(text), value) << text;
}

TEST(ADBCommands, WithoutAdbEveryRunRefuses) {
    TempDir folder;
    ScopedEnv home("ANDROID_HOME", (folder / "none").string());
    ScopedEnv root("ANDROID_SDK_ROOT", nullptr);
    ScopedEnv path("PATH", folder.path().string());
    if (AndroidSDK::locate().adb) GTEST_SKIP() << "this machine has an adb where the search always looks";
    EXPECT_EQ(commandError([] { ADBCommands().execOut("true", "serial", 5); }), AndroidSDK::missingMessage());
}

class ADBCommandsThroughAdb : public ::testing::Test {
protected:
    tolvane::testing::OnlineAndroidPhone online;
    TempDir local;
};

TEST_F(ADBCommandsThroughAdb, ExecOutIsByteForByteAndPushFailsAsPush) {
    std::string every;
    for (int i = 0; i < 256; ++i) every += char(i);
    every += "\r\n\n\r";
    tolvane::testing::writeFile(local / "bytes", every);
    ADBCommands().push(local / "bytes", "/data/local/tmp/bytes", online.phone.serial(), 30);
    const auto out = ADBCommands().execOut("cat /data/local/tmp/bytes", online.phone.serial(), 30);
    EXPECT_EQ(std::string(out.begin(), out.end()), every);
    const auto png = ADBCommands().execOut("screencap -p", online.phone.serial(), 30);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");

    try {
        ADBCommands().push(local / "bytes", "/data/local/tmp/bytes/inside", online.phone.serial(), 30);
        ADD_FAILURE() << "the push went through";
    } catch (const ADB::Failure& failure) {
        EXPECT_FALSE(failure.output().empty());
        // adb's own line, found in what it printed.
        EXPECT_FALSE(std::string(failure.what()).empty());
        EXPECT_NE(failure.output().find(failure.what()), std::string::npos) << failure.what();
    }
}

}  // namespace
