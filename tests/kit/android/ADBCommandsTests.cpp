// The engine's adb actions beyond one shell line: the runs they make, the
// replies they read, and the app list's and integer readers' rules; text
// insertion through the helper jar on the virtual phone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "OnlineAndroidPhone.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "TestZip.h"
#include "UIAutomatorDump.h"
#include "VirtualAndroidPhone.h"
#include "android/ADB.h"
#include "android/ADBCommands.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::callsMatching;
using tolvane::testing::LocatedADB;
using tolvane::testing::scriptedADB;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

namespace {

// Returns the message of what the body throws, or an empty string when nothing is thrown.
// Comparing the result with an expected message therefore also fails when the call quietly
// succeeds. An exception that isn't a std::exception passes through.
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
    // Both branches exit with status 0, so a refusal can be recognised only from the reply's text.
    // The doubled backslashes leave the escapes for the shell's printf to expand.
    LocatedADB adb(folder, "case \"$*\" in\n  *bad*) printf 'OK\\r\\nKO: bad command \\n';;\n  *) echo OK;;\nesac");
    EXPECT_EQ(ADBCommands().emulatorConsole({"sensor", "set", "acceleration", "0:9.8:0"}, "emulator-5554"), "OK\n");
    // The reply starts with OK, yet its later KO line decides. The message keeps only what follows
    // "KO: ", without the trailing space.
    EXPECT_EQ(commandError([&] { ADBCommands().emulatorConsole({"bad"}, "emulator-5554"); }),
              "The emulator said: bad command");
    EXPECT_EQ(callsMatching(folder, "-s emulator-5554 emu sensor set acceleration 0:9.8:0"), 1u);
}

TEST(ADBCommands, ListsAppsThroughAPushedServerSortedByName) {
    TempDir folder;
    tolvane::testing::writeFile(folder / "server.jar", "jar");
    // Only the shell run gets output; the push matches no branch, so it prints nothing and exits
    // 0. The two empty arguments at the end fill the two %34s, each giving 34 spaces before a
    // wrapped package name.
    LocatedADB adb(folder,
                   "case \"$*\" in\n"
                   "  *shell*) printf '[server] INFO: Device: x\\nList of apps:\\n - gamma com.example.gamma\\n"
                   "\\t* Alpha com.android.alpha\\t\\n - beta com.example.beta\\n - My Great App com.example.great\\n"
                   " - NoPackageHere\\n - Tool nodots\\n -  com.example.unnamed\\n"
                   // Names that fill the 30-character column put the package on
                   // the next line, under the column; one name's last word has a dot.
                   " - Household Ledger and Budget Planner\\n%34scom.example.ledger\\n"
                   " * Example.com Companion for Phones v2.0\\n%34scom.example.companion\\n' '' '';;\n"
                   "esac");
    auto apps = ADBCommands::listApps("serial", folder / "server.jar");
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name + "=" + app.bundleID);
    // Seven of the nine entries survive: NoPackageHere has no package and "Tool nodots" ends in a
    // word without a dot. An entry without a name takes its package as the name. The order ignores
    // case; plain byte order would put Example.com, Household and My Great App before beta.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha=com.android.alpha", "beta=com.example.beta",
                                               "com.example.unnamed=com.example.unnamed",
                                               "Example.com Companion for Phones v2.0=com.example.companion",
                                               "gamma=com.example.gamma",
                                               "Household Ledger and Budget Planner=com.example.ledger",
                                               "My Great App=com.example.great"}));
    // The marker decides, not the package: this entry is com.example.companion but has an
    // asterisk. It and the entry at index 5 are the wrapped ones, so the marker must survive the
    // join with the next line.
    EXPECT_TRUE(apps[3].isFirstParty);
    EXPECT_TRUE(apps[5].isDeveloperApp);
    EXPECT_TRUE(apps[0].isFirstParty && !apps[0].isRemovable && !apps[0].isDeveloperApp);
    EXPECT_TRUE(!apps[1].isFirstParty && apps[1].isRemovable && apps[1].isDeveloperApp);
    // The listing carries only a marker, a name and a package, so version and path stay unset.
    EXPECT_FALSE(apps[1].version || apps[1].path);
    // The remote name is checked only up to its prefix, as the rest isn't fixed here.
    EXPECT_EQ(callsMatching(folder, "-s serial push " + (folder / "server.jar").string() + " /data/local/tmp/tolvane-apps-"), 1u);
    // The scrcpy server refuses to run when its first argument differs from its own version, so
    // this number has to change together with the jar.
    EXPECT_EQ(callsMatching(folder, " app_process / com.genymobile.scrcpy.Server 5.0.1 list_apps=true log_level=info"), 1u);
}

TEST(ADBCommands, AppListLines) {
    // The bool is the expected isFirstParty: true for an asterisk, false for a dash. The last row
    // shows that the marker needs a space after it.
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
        // Must stop the test on a mismatch, since both optionals are dereferenced below. Once it
        // passes, an empty entry means that none was expected.
        ASSERT_EQ(entry.has_value(), expected.has_value()) << line;
        if (!entry) continue;
        EXPECT_EQ(entry->name, expected->first);
        EXPECT_EQ(entry->isFirstParty, expected->second);
    }
    EXPECT_TRUE(androidAppList("").empty());
}

TEST(ADBCommands, LastIntegerValue) {
    // The last integer wins, so an override density of 400 beats the physical 440. Lines without
    // an integer are passed over, as is the nothing after a trailing colon. A sign and outer
    // spaces are accepted, but "3 4" isn't one integer and gives no value.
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
    // Tools found without adb in them.
    const ADBCommands commands{AndroidSDK{}};
    TempDir folder;
    // The local file exists, so the push can't be refused for lack of something to send.
    tolvane::testing::writeFile(folder / "file", "x");
    const std::function<void()> runs[] = {
        [&] { commands.execOut("true", "serial", 5); },
        [&] { commands.push(folder / "file", "/data/local/tmp/file", "serial", 5); },
        [&] { commands.insertText("text", "serial", "/data/local/tmp/tolvane-hierarchy-1.jar"); },
    };
    for (const auto& run : runs) EXPECT_EQ(commandError(run), AndroidSDK::missingMessage());
}

// How one insertion ended: "true", "false", "missing", "won't run", or the
// error's text with "(input sent)" when it says so.
std::string insertion(const std::function<bool()>& insert) {
    // The two helper errors are caught ahead of TolvaneError so that each keeps its own word
    // instead of being reported by its text. Exceptions of other types leave this function and
    // fail the test.
    try {
        return insert() ? "true" : "false";
    } catch (const TextHelperWontRun&) {
        return "won't run";
    } catch (const MissingTextHelper&) {
        return "missing";
    } catch (const TolvaneError& error) {
        EXPECT_FALSE(error.code());
        // Only a value equal to true adds the suffix; an unknown or false one leaves the text
        // bare. The std::string around the suffix is what makes the plus sign join text.
        return error.what() + std::string(error.inputSent() == true ? " (input sent)" : "");
    }
}

// These two are whole results of insertion(), suffix included, so a comparison checks the message
// and the input-sent flag together. This one stands for a run that ended badly, the next for a run
// that exited 0 with an answer that isn't a known word.
const std::string lost = "Lost the connection during Android text entry. Check the field before retrying. (input sent)";
const std::string unconfirmed = "Couldn't confirm the Android text edit. Check the field before retrying. (input sent)";

TEST(ADBCommands, InsertTextSendsTheTextOnStandardInputAndReadsOneWord) {
    TempDir folder;
    const auto f = folder.path().string();
    // The device's answer is the file "answer", its exit status "status".
    LocatedADB adb(folder, "cat > '" + f + "/input'\ncat '" + f + "/answer'\nexit $(cat '" + f + "/status' 2>/dev/null || echo 0)");
    const std::string helper = "/data/local/tmp/tolvane-hierarchy-42.jar";
    // Holds quotes, a variable, a command substitution, a backslash, a newline and multi-byte
    // characters, each of which a shell or a character count could spoil. It is 34 bytes long, so
    // the command built from it ends its helper call with 34.
    const std::string text = "h\xC3\xA9llo \"$HOME\" `id` \\ 'x'\n\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    struct Case {
        std::string answer;
        int status;
        std::string result;
    };
    // With status 0, the trimmed answer must be exactly one known word. With another status, only
    // silence together with 126, 127, 134 or 137 means the helper didn't run; whitespace counts as
    // silence. The last two are 128 plus a signal number: 6 for an abort, 9 for a kill.
    const Case cases[] = {
        {"INSERTED", 0, "true"},
        {"INSERTED\n", 0, "true"},
        {"  INSERTED \r\n", 0, "true"},
        {"KEYS", 0, "false"},
        {"MISSING\n", 0, "missing"},
        {"INSERTED\nKEYS\n", 0, unconfirmed},
        {"", 0, unconfirmed},
        {"Aborted \n", 0, unconfirmed},
        {"INSERTED", 1, lost},
        // The device's shell ended a helper that said nothing: app_process
        // aborted (134), was killed (137), or couldn't be run (126, 127).
        {"", 134, "won't run"},
        {" \n", 137, "won't run"},
        {"", 126, "won't run"},
        {"", 127, "won't run"},
        // adb's own failure, and a connection that ended before the command.
        {"", 1, lost},
        {"", 255, lost},
        {"", 2, lost},
        // An answer before the end: the text may be in the field.
        {"INSERTED", 134, lost},
    };
    for (const auto& c : cases) {
        // The stub reads both files when it runs, so they must be written before each insertion.
        tolvane::testing::writeFile(folder / "answer", c.answer);
        tolvane::testing::writeFile(folder / "status", std::to_string(c.status));
        EXPECT_EQ(insertion([&] { return ADBCommands().insertText(text, "emulator-5554", helper); }), c.result) << c.answer;
        // Checked for failing cases too: the stub stores its whole input before it answers, so the
        // text has been sent whatever the result.
        EXPECT_EQ(tolvane::testing::readFile(folder / "input"), text) << "byte for byte on standard input";
    }
    // The line carries the byte count alone: héllo is 6 bytes.
    EXPECT_EQ(ADBCommands::insertTextCommand(helper, std::string("h\xC3\xA9llo").size()),
              "if [ -r " + helper + " ]; then CLASSPATH=/system/framework/uiautomator.jar:" + helper +
                  " app_process / com.vantorel.tolvane.InsertText 6; else echo MISSING; fi");
    // One run per case means that a failed insertion isn't repeated, which could put the text in
    // twice. The -T option keeps adb from allocating a terminal, which could alter the bytes.
    EXPECT_EQ(callsMatching(folder, "-s emulator-5554 shell -T " + ADBCommands::insertTextCommand(helper, text.size())),
              std::size(cases));
    EXPECT_EQ(callsMatching(folder, "HOME"), 0u) << "the text never reaches a command line";

    // The last case left status 134 behind, so both files are set again.
    tolvane::testing::writeFile(folder / "answer", "INSERTED");
    tolvane::testing::writeFile(folder / "status", "0");
    EXPECT_EQ(insertion([&] { return ADBCommands().insertText("", "emulator-5554", helper); }), "true");
    // Empty text still goes through the helper, with a count of 0, instead of being answered
    // locally. The semicolon pins the whole number.
    EXPECT_EQ(callsMatching(folder, "com.vantorel.tolvane.InsertText 0;"), 1u);
}

TEST(ADBCommands, InsertTextWithoutAdbIsALostConnectionAndACancelledOneEnds) {
    {
        TempDir folder;
        ScopedEnv home("ANDROID_HOME", (folder / "none").string());
        ScopedEnv root("ANDROID_SDK_ROOT", nullptr);
        // adb may still be found somewhere else on the machine. The check is then skipped, so the
        // insertion isn't tried with that adb.
        if (!AndroidSDK::locate().adb) {
            EXPECT_EQ(insertion([&] { return ADBCommands().insertText("a", "serial", "/data/local/tmp/h.jar"); }), lost);
        }
    }
    TempDir folder;
    const auto f = folder.path().string();
    // The stub reports that it has started, then holds its answer until the release file appears,
    // so the insertion is certain to be unfinished when it is cancelled.
    LocatedADB adb(folder, "touch '" + f + "/started'\nwhile [ ! -f '" + f + "/release' ]; do sleep 0.05; done\necho INSERTED");
    auto insert = Task<bool>::spawn([] { return ADBCommands().insertText("text", "serial", "/data/local/tmp/h.jar"); });
    // Cancelling before this point could end the task before adb was ever started, which would be
    // a different case.
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return std::filesystem::exists(folder / "started"); },
                                            std::chrono::seconds(30)));
    insert.cancel();
    // The release file doesn't exist yet, so the exception has to come from the cancellation and
    // not from adb finishing.
    EXPECT_THROW(tolvane::testing::within(insert), CancellationError);
    // Lets a stub that is still looping come to its end.
    tolvane::testing::writeFile(folder / "release", "");
}

// GoogleTest builds a new fixture for each test, so files, focus and field text don't carry over
// from one to the next.
class ADBCommandsThroughAdb : public ::testing::Test {
protected:
    tolvane::testing::OnlineAndroidPhone online;
    TempDir local;
};

TEST_F(ADBCommandsThroughAdb, ExecOutIsByteForByteAndPushFailsAsPush) {
    // All 256 byte values, zero included, then four line-end bytes, 260 in total. The ascending
    // run never has a carriage return directly before a newline, so the tail adds that pair, which
    // a terminal or a text conversion would change.
    std::string every;
    for (int i = 0; i < 256; ++i) every += char(i);
    every += "\r\n\n\r";
    tolvane::testing::writeFile(local / "bytes", every);
    ADBCommands().push(local / "bytes", "/data/local/tmp/bytes", online.phone.serial(), 30);
    const auto out = ADBCommands().execOut("cat /data/local/tmp/bytes", online.phone.serial(), 30);
    EXPECT_EQ(std::string(out.begin(), out.end()), every);
    const auto png = ADBCommands().execOut("screencap -p", online.phone.serial(), 30);
    // The signature check below reads eight bytes from the start, so a shorter reply has to stop
    // the test here.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");

    try {
        // The destination lies beneath a path that the earlier push made a regular file, so it
        // can't be created.
        ADBCommands().push(local / "bytes", "/data/local/tmp/bytes/inside", online.phone.serial(), 30);
        ADD_FAILURE() << "the push went through";
    } catch (const ADB::Failure& failure) {
        EXPECT_FALSE(failure.output().empty());
        // adb's own line, found in what it printed.
        EXPECT_FALSE(std::string(failure.what()).empty());
        // An empty message would be found in any output, so this check means something only
        // together with the one before it.
        EXPECT_NE(failure.output().find(failure.what()), std::string::npos) << failure.what();
    }
}

// The helper jar as built, run by the virtual phone: the text reaches the
// focused field byte for byte, whatever it holds.
TEST_F(ADBCommandsThroughAdb, InsertTextPutsAnyTextIntoTheFocusedField) {
    const std::string app = "com.vantorel.tolvane.testapp";
    const std::string helper = "/data/local/tmp/tolvane-hierarchy-7.jar";
    ADBCommands().push(tolvane::testing::binPath("..") / "share" / "tolvane" / "tolvane-hierarchy.jar", helper,
                       online.phone.serial(), 30);
    ASSERT_EQ(online.shell("am start -n " + app + "/.MainActivity").status, 0);
    // Reads the screen anew on every call, so a check sees the field as it is after the latest
    // insertion.
    auto field = [&] {
        return online.screen()[app + ":id/name"];
    };
    // False must also mean that nothing was typed: the first comparison in the loop below expects
    // the field to hold the first text alone.
    EXPECT_FALSE(ADBCommands().insertText("early", online.phone.serial(), helper)) << "no field has the focus: keys";
    int x1, y1, x2, y2;
    // All four numbers must be read, or the tap would use uninitialised values. Bounds of
    // [0,100][200,160] lead to a tap at 100,130, the middle of the field, which gives it the
    // focus.
    ASSERT_EQ(std::sscanf(field()["bounds"].c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
    ASSERT_EQ(online.shell(fmt::format("input tap {} {}", (x1 + x2) / 2, (y1 + y2) / 2)).status, 0);

    // The first literal is split before its "e" because a hex escape takes in every hex digit that
    // follows. The texts cover accents, joined emoji, shell syntax, mixed line ends and an empty
    // insertion.
    const std::string texts[] = {
        "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, \xC3\x85ngstr\xC3\xB6m",
        " \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
        " \"double\" 'single' `back` $HOME $(id) \\ ; & | > *",
        "\nsecond line\r\n\tthird\n",
        "",
    };
    std::string all;
    for (const auto& text : texts) {
        EXPECT_TRUE(ADBCommands().insertText(text, online.phone.serial(), helper)) << text;
        all += text;
        // Each text lands after the ones before it, so the whole field is compared. That also
        // shows that the empty text changes nothing.
        EXPECT_EQ(field()["text"], all);
    }

    // A cleared temporary folder: the helper is missing, not the connection.
    ASSERT_EQ(online.shell("rm " + helper).status, 0);
    EXPECT_EQ(insertion([&] { return ADBCommands().insertText("more", online.phone.serial(), helper); }), "missing");
    EXPECT_EQ(field()["text"], all);

    // A copy the phone's runtime can't load (class files, no classes.dex):
    // app_process aborts, and the helper can't run rather than the
    // connection being lost.
    tolvane::testing::writeZip(local / "classes.jar", {tolvane::testing::zipFile("com/vantorel/tolvane/InsertText.class",
                                                                                 "\xCA\xFE\xBA\xBE")});
    // Replaces the removed helper under the same path, so the command's readability test passes
    // and app_process is really started.
    ADBCommands().push(local / "classes.jar", helper, online.phone.serial(), 30);
    EXPECT_EQ(insertion([&] { return ADBCommands().insertText("more", online.phone.serial(), helper); }), "won't run");
    // Neither failure has touched the field, so no part of "more" was typed.
    EXPECT_EQ(field()["text"], all);
}

}  // namespace
