/*
 * Checks how adb commands are quoted, run, reported as failures and cancelled, and how a server
 * restart behaves. The scripted tests put a shell script in adb's place, which notes its arguments
 * in the folder's "calls" file, so the exact commands and their order can be compared. Two others
 * use the real adb tool, one against a server of the test's own and one against a virtual phone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "AdbClient.h"
#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "platform/Shell.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::TempDir;
using tolvane::testing::scriptedADB;

namespace {

// The word is pasted into the script as it is, so /bin/sh has to undo the quoting. A word that
// fell apart would show: printf repeats its format for each argument, so an unquoted a b would
// come back as ab.
std::string shellEcho(const std::string& word) {
    // What the device's shell does with the quoted word: /bin/sh plays it.
    auto output = Shell::run("/bin/sh", {"-c", "printf '%s' " + word}, std::nullopt, 10, std::nullopt, false,
                             std::nullopt, nullptr);
    return output.stdoutText();
}

}  // namespace

TEST(ADBRunner, QuotesHostileTextsIntoOneWord) {
    // Nothing can be escaped inside single quotes, so each quote in the text closes the word, adds
    // \' and opens it again.
    EXPECT_EQ(ADB::quote("it's"), "'it'\\''s'");
    // Without the quotes an empty argument would vanish from the command line.
    EXPECT_EQ(ADB::quote(""), "''");
    const std::string hostile[] = {
        "it's",
        "'; rm -rf / #",
        "$(touch /tmp/x)`id`",
        "a b\tc\nd",
        "\\'\\\"",
        "*?[a-z]~",
        "com.vantorel.tolvane.testapp; reboot",
        "ünïcödé 名前 ''''",
        "-n",
    };
    for (const auto& text : hostile) EXPECT_EQ(shellEcho(ADB::quote(text)), text) << text;
}

TEST(ADBRunner, PassesTheSerialAndReportsFailuresByAdbsOwnLine) {
    TempDir folder;
    // The patterns match anywhere in the joined arguments, so a leading -s S doesn't hide the
    // command; kill-server matches none and reaches the final echo.
    auto sdk = scriptedADB(folder, "case \"$*\" in\n"
                                   "  *install*) echo 'Performing Streamed Install'; echo 'Failure [INSTALL_FAILED_X]'; exit 1;;\n"
                                   "  *push*) exit 255;;\n"
                                   "  *shell*) echo '* daemon not running' >&2; echo 'adb: device offline' >&2; exit 1;;\n"
                                   "esac\necho ok");
    EXPECT_EQ(ADB::run({"kill-server"}, std::nullopt, sdk, 10).stdoutText(), "ok\n");
    EXPECT_EQ(ADB::run({"kill-server"}, std::string("emulator-5554"), sdk, 10).stdoutText(), "ok\n");
    // Read before the failing commands below add their own lines.
    EXPECT_EQ(tolvane::testing::readFile(folder / "calls"), "kill-server\n-s emulator-5554 kill-server\n");

    auto failure = [&](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const ADB::Failure& error) {
            return error.message();
        }
        return "(no failure)";
    };
    // The reason comes from stdout here, past the progress line before it.
    EXPECT_EQ(failure([&] { ADB::run({"install", "x.apk"}, std::string("S"), sdk, 10); }), "Failure [INSTALL_FAILED_X]");
    // With nothing printed, the message is made of the command's name and its exit status.
    EXPECT_EQ(failure([&] { ADB::run({"push", "a", "b"}, std::string("S"), sdk, 10); }), "adb push failed (255)");
    // The daemon chatter on stderr is passed over and the "adb: " prefix is dropped.
    EXPECT_EQ(failure([&] { ADB::shell("S", "true", sdk, 10); }), "device offline");
}

TEST(ADBRunner, WithoutAdbNothingRuns) {
    try {
        ADB::shell("S", "true", AndroidSDK{}, 10);
        FAIL();
    } catch (const ADB::Failure&) {
        // A Failure would mean that a command was tried; an SDK without adb has to be refused
        // before that, with the message about the missing tool.
        FAIL() << "no adb ran";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), AndroidSDK::missingMessage());
    }
}

TEST(ADBRunner, CancellingTheCallerStopsAdb) {
    TempDir folder;
    // With exec the sleep takes the place of the shell, so stopping the process leaves no child
    // sleeping on.
    auto sdk = scriptedADB(folder, "exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    auto task = Task<void>::spawn([&] { ADB::run({"wait-for-device"}, std::string("S"), sdk, 60); });
    // Cancelled any earlier, the task might end before adb had started, and the test would show
    // nothing about stopping it.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return std::filesystem::exists(folder / "calls"); }));
    task.cancel();
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
    // Less than the script's 30 seconds, so the sleep running out can't pass for a cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ADBRunner, RestartsTheRealServerAndWaitsForIt) {
    tolvane::testing::AdbServerProcess adb;
    // The real adb tool, pointed at the test's server, with its keys in a
    // home of its own; the server it starts again is a daemon of its own,
    // ended by the tool.
    tolvane::testing::AdbClient client(adb);
    const auto& sdk = client.sdk;
    // Declared after the client and so destroyed before it, while the sdk it refers to still
    // exists.
    tolvane::testing::RestartedServerKiller killServer{sdk};
    ADB::restartServer(sdk);
    // The restart waits five seconds at most: a loaded machine may take
    // longer to bring the new server up.
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] { return ADB::listDevices({"127.0.0.1", adb.port()}).has_value(); }, std::chrono::seconds(30)));
}

TEST(ADBRunner, ShellCommandsReachAVirtualPhoneWithTheirQuotedData) {
    tolvane::testing::OnlineAndroidPhone online;
    const auto& phone = online.phone;
    const auto& sdk = online.client.sdk;
    EXPECT_EQ(text::trimmed(ADB::shell(phone.serial(), "getprop ro.product.model", sdk, 30)), "Pixel 9");
    // The leading quote would close a carelessly quoted word and let the phone run reboot; coming
    // back whole, the text was one argument to echo.
    const std::string hostile = "'; reboot; echo '$(id)";
    EXPECT_EQ(ADB::shell(phone.serial(), "echo " + ADB::quote(hostile), sdk, 30), hostile + "\n");
    try {
        ADB::shell(phone.serial(), "no-such-command", sdk, 30);
        ADD_FAILURE() << "an unknown command exits with 127";
    } catch (const ADB::Failure& failure) {
        EXPECT_NE(failure.output().find("not found"), std::string::npos) << failure.output();
    }
}

TEST(ADBRunner, ARestartWithoutAnyServerFailsWithStartServersFailure) {
    TempDir folder;
    auto sdk = scriptedADB(folder, "[ \"$1\" = start-server ] && { echo 'error: cannot bind' >&2; exit 1; }; exit 0");
    // A port where no server answers, named in the environment before the restart, keeps a server
    // on the default port from being found instead.
    tolvane::testing::HeldPort nobody;
    tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", nobody.text());
    try {
        ADB::restartServer(sdk);
        FAIL();
    } catch (const ADB::Failure& error) {
        EXPECT_EQ(error.message(), "error: cannot bind");
    }
    // One kill, one start and one more try: the second start's failure is the one thrown.
    EXPECT_EQ(tolvane::testing::readFile(folder / "calls"), "kill-server\nstart-server\nstart-server\n");
}

// The old server still took the first start's connection as it went away.
TEST(ADBRunner, AStartThatReachedTheDyingServerIsTriedAgain) {
    tolvane::testing::AdbServerProcess adb;
    TempDir folder;
    const auto failedOnce = (folder / "failed-once").string();
    // The marker file makes only the first start-server fail: it creates the file and exits with
    // 1, and the second finds it and exits with 0.
    auto sdk = scriptedADB(folder, "[ \"$1\" = start-server ] && [ ! -e " + failedOnce + " ] && { touch " +
                                       failedOnce +
                                       "; echo 'error: protocol fault (couldn'\\''t read status): Connection reset "
                                       "by peer' >&2; exit 1; }; exit 0");
    // The scripted kill-server ends nothing, so the real server on this port goes on answering
    // after the second start.
    tolvane::testing::ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    EXPECT_NO_THROW(ADB::restartServer(sdk));
    EXPECT_EQ(tolvane::testing::readFile(folder / "calls"), "kill-server\nstart-server\nstart-server\n");
}
