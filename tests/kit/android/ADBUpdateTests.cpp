/*
 * Checks how an outdated adb is recognised and which shell command is offered to replace it. The
 * version text is parsed into numbers, compared with a minimum, and turned into an update with a
 * command line whose paths are quoted for a shell. The last test runs scripted adb programs
 * through the whole check and counts their calls, which shows when an answer is reused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ADBUpdate.h"

using namespace tolvane;
using tolvane::testing::TempDir;

TEST(ADBUpdate, ReadsTheVersionLine) {
    using V = std::vector<std::int64_t>;
    // Only the line starting with "Version" counts; the 1.0.41 on the first line is passed over.
    // What follows the hyphen is dropped, so "37.0.1-12345678" gives 37, 0, 1.
    EXPECT_EQ(ADBUpdate::versionNumbers("Android Debug Bridge version 1.0.41\nVersion 37.0.1-12345678\nInstalled as /x\n"),
              (V{37, 0, 1}));
    EXPECT_EQ(ADBUpdate::versionNumbers("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n"), (V{29, 0, 6}));
    // A part that isn't a number is skipped and doesn't end the parse, so 36.x.1 becomes 36, 1;
    // with no number left the result is absent.
    EXPECT_EQ(ADBUpdate::versionNumbers("Version 36.x.1"), (V{36, 1}));
    EXPECT_EQ(ADBUpdate::versionNumbers("Android Debug Bridge version 1.0.41\n"), std::nullopt);
    EXPECT_EQ(ADBUpdate::versionNumbers("Version\n"), std::nullopt);
    EXPECT_EQ(ADBUpdate::versionNumbers("Version x.y"), std::nullopt);

    EXPECT_TRUE(ADBUpdate::isBelowMinimum({36, 9}));
    EXPECT_TRUE(ADBUpdate::isBelowMinimum({37, 0}));
    EXPECT_FALSE(ADBUpdate::isBelowMinimum({37, 0, 1}));
    EXPECT_FALSE(ADBUpdate::isBelowMinimum({37, 0, 1, 0}));
    EXPECT_EQ(ADBUpdate::needed("/usr/bin/adb", "/usr/bin/adb", {37, 1}, "/home/u"), std::nullopt);
    EXPECT_EQ(ADBUpdate::needed("/usr/bin/adb", "/usr/bin/adb", {29, 0, 6}, "/home/u")->version, "29.0.6");
}

TEST(ADBUpdate, TheUpdateCommandWritesPathsForTheShell) {
    const std::string download =
        "zip=\"$(mktemp)\" && curl -fLo \"$zip\" "
        "https://dl.google.com/android/repository/platform-tools-latest-linux.zip "
        "&& unzip -oq \"$zip\" -d ";
    EXPECT_EQ(ADBUpdate::commandLine("/home/u/Android/Sdk/platform-tools/adb", "/home/u/Android/Sdk/platform-tools/adb",
                                 "/home/u"),
              download + "~/Android/Sdk && rm -f \"$zip\" && { ~/Android/Sdk/platform-tools/adb kill-server; "
                         "~/Android/Sdk/platform-tools/adb start-server; }");
    // Debian's adb is no SDK's: the update goes to the home folder's SDK.
    EXPECT_EQ(ADBUpdate::commandLine("/usr/bin/adb", "/usr/lib/android-sdk/platform-tools/adb", "/home/u"),
              download + "~/Android/Sdk && rm -f \"$zip\" && { ~/Android/Sdk/platform-tools/adb kill-server; "
                         "~/Android/Sdk/platform-tools/adb start-server; }");
    EXPECT_EQ(ADBUpdate::shellPath("/opt/my sdk", "/home/u"), "'/opt/my sdk'");
    // The home prefix is replaced before quoting is decided, so the apostrophe in the home
    // folder's name disappears into the tilde.
    EXPECT_EQ(ADBUpdate::shellPath("/home/o'neil/Android/Sdk", "/home/o'neil"), "~/Android/Sdk");
    // The tilde has to stay outside the quotes or the shell wouldn't expand it. The apostrophe
    // closes the quoted text, is written escaped, and opens it again, which keeps the semicolon
    // and what follows part of the path.
    EXPECT_EQ(ADBUpdate::shellPath("/home/u/it's; rm -rf ~", "/home/u"), "~/'it'\\''s; rm -rf ~'");
    EXPECT_EQ(ADBUpdate::shellPath("/ünï/cödé", "/home/u"), "/ünï/cödé");

    TempDir sdk;
    std::filesystem::create_directories(sdk / "platform-tools");
    // This marker file in the SDK's platform-tools adds a step to the command.
    tolvane::testing::writeFile(sdk / "platform-tools/.tolvane-emulator-only", "adb: /usr/bin/adb\n");
    auto command = ADBUpdate::commandLine((sdk / "platform-tools/adb").string(), "", "/home/u");
    // The marker has to go after the unzip and before the server restarts. If its removal were
    // absent from the command, find would give npos and the second comparison would fail.
    auto unzip = command.find("unzip"), removal = command.find(".tolvane-emulator-only"), restart = command.find("{ ");
    EXPECT_LT(unzip, removal);
    EXPECT_LT(removal, restart);
}

TEST(ADBUpdate, AsksEachAdbFileOnce) {
    TempDir folder;
    auto sdk = tolvane::testing::scriptedADB(folder, "echo 'Android Debug Bridge version 1.0.41'; echo 'Version 35.0.2-12147458'");
    auto first = ADBUpdate::check(sdk, "/home/u");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version, "35.0.2");
    EXPECT_EQ(ADBUpdate::check(sdk, "/home/u"), first);
    // The script's call log shows that the second check was answered without running adb again.
    EXPECT_EQ(tolvane::testing::callsMatching(folder, "version"), 1u);

    // Replaced by a newer one (another size): asked again.
    tolvane::testing::scriptedADB(folder, "echo 'Version 37.0.1-1'; echo 'a longer answer than before'");
    EXPECT_EQ(ADBUpdate::check(sdk, "/home/u"), std::nullopt);
    EXPECT_EQ(tolvane::testing::callsMatching(folder, "version"), 2u);

    TempDir failing;
    // A run that fails gives no version and must not be remembered, so both checks start the
    // program.
    auto broken = tolvane::testing::scriptedADB(failing, "exit 1");
    EXPECT_EQ(ADBUpdate::check(broken, "/home/u"), std::nullopt);
    EXPECT_EQ(ADBUpdate::check(broken, "/home/u"), std::nullopt);
    EXPECT_EQ(tolvane::testing::callsMatching(failing, "version"), 2u);  // nothing cached
    EXPECT_EQ(ADBUpdate::check(AndroidSDK{}, "/home/u"), std::nullopt);
}
