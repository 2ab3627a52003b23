#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"
#include "android/ADB.h"

using namespace tolvane;
using tolvane::testing::TempDir;

namespace {

std::function<bool(const std::string&)> among(std::set<std::string> paths) {
    return [paths](const std::string& path) { return paths.contains(path); };
}

}  // namespace

TEST(AndroidSDK, NothingThere) {
    auto sdk = AndroidSDK::locate({}, "/home/u", among({}), among({}));
    EXPECT_EQ(sdk.adb, std::nullopt);
    EXPECT_EQ(sdk.emulator, std::nullopt);
    EXPECT_EQ(sdk.avdHome, "/home/u/.android/avd");
    EXPECT_EQ(sdk.installRoot, "/home/u/Android/Sdk");
    EXPECT_FALSE(sdk.emulatorSDKIsIncomplete());
}

TEST(AndroidSDK, WhereTheToolsAreFound) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::set<std::string> executables;
        std::set<std::string> files;
        std::optional<std::string> adb;
        std::optional<std::string> emulator;
        std::string installRoot;
        std::string avdHome = "/home/u/.android/avd";
    } cases[] = {
        {"an empty ANDROID_HOME is skipped",
         {{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", "/r"}},
         {"/r/platform-tools/adb"},
         {},
         "/r/platform-tools/adb",
         {},
         "/r"},
        {"the marked first root yields to the second",
         {{"ANDROID_HOME", "/a"}, {"ANDROID_SDK_ROOT", "/b"}},
         {"/a/platform-tools/adb", "/b/platform-tools/adb"},
         {"/a/platform-tools/.tolvane-emulator-only"},
         "/b/platform-tools/adb",
         {},
         "/b"},
        {"both marked: the first all the same",
         {{"ANDROID_HOME", "/a"}, {"ANDROID_SDK_ROOT", "/b"}},
         {"/a/platform-tools/adb", "/b/platform-tools/adb"},
         {"/a/platform-tools/.tolvane-emulator-only", "/b/platform-tools/.tolvane-emulator-only"},
         "/a/platform-tools/adb",
         {},
         "/a"},
        {"a marked SDK adb yields to Debian's",
         {{"ANDROID_SDK_ROOT", "/s"}},
         {"/s/platform-tools/adb", "/usr/bin/adb"},
         {"/s/platform-tools/.tolvane-emulator-only"},
         "/usr/bin/adb",
         {},
         "/s"},
        {"the emulator decides the root",
         {},
         {"/usr/lib/android-sdk/emulator/emulator", "/home/u/Android/Sdk/platform-tools/adb"},
         {},
         "/home/u/Android/Sdk/platform-tools/adb",
         "/usr/lib/android-sdk/emulator/emulator",
         "/usr/lib/android-sdk"},
        {"AVDs under ANDROID_USER_HOME",
         {{"ANDROID_AVD_HOME", ""}, {"ANDROID_USER_HOME", "/u"}},
         {"/usr/bin/adb"},
         {},
         "/usr/bin/adb",
         {},
         "/home/u/Android/Sdk",
         "/u/avd"},
    };
    for (const auto& c : cases) {
        auto sdk = AndroidSDK::locate(c.environment, "/home/u", among(c.executables), among(c.files));
        EXPECT_EQ(sdk.adb, c.adb) << c.what;
        EXPECT_EQ(sdk.emulator, c.emulator) << c.what;
        EXPECT_EQ(sdk.installRoot, c.installRoot) << c.what;
        EXPECT_EQ(sdk.avdHome, c.avdHome) << c.what;
    }
    EXPECT_EQ(AndroidSDK::root(std::string("/a/b/platform-tools/adb")), "/a/b");
    EXPECT_EQ(AndroidSDK::root(std::string("/usr/bin/adb")), std::nullopt);
    EXPECT_EQ(AndroidSDK::root(std::nullopt), std::nullopt);
}

TEST(AndroidSDK, FolderTestsAndTheEmulatorOnlyMarker) {
    TempDir root;
    AndroidSDK sdk;
    sdk.emulator = (root / "emulator/emulator").string();
    sdk.installRoot = root.path();
    EXPECT_TRUE(sdk.emulatorLacksPlatformTools());
    tolvane::testing::writeFile(root / "platforms", "a file, not a folder");
    std::filesystem::create_directories(root / "platform-tools");
    EXPECT_FALSE(sdk.emulatorLacksPlatformTools());
    EXPECT_TRUE(sdk.emulatorSDKIsIncomplete());

    sdk.adb = (root / "platform-tools/adb").string();
    sdk.markEmulatorOnlyPlatformTools();
    EXPECT_FALSE(AndroidSDK::platformToolsAreForEmulator(root.path()));
    sdk.adb = "/usr/bin/adb";
    sdk.markEmulatorOnlyPlatformTools();
    EXPECT_TRUE(AndroidSDK::platformToolsAreForEmulator(root.path()));
    EXPECT_EQ(tolvane::testing::readFile(root / "platform-tools/.tolvane-emulator-only"), "adb: /usr/bin/adb\n");
}
