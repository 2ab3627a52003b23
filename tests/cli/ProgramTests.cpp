// The built tolvane-cli program: what it prints where, and how it ends.
#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "AppFixtures.h"
#include "ChildProcess.h"
#include "cli/TargetApp.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScopedEnv;
using testing::TempDir;

struct Ended {
    ChildProcess::End end;
    std::string out;
    std::string err;
};

Ended runTool(const std::vector<std::string>& arguments, const fs::path& program = testing::binPath("tolvane-cli")) {
    TempDir outputs;
    std::vector<std::string> words{"tolvane-cli"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildProcess child(program, words, outputs.path());
    const auto end = child.waitForEnd(std::chrono::seconds(60));
    EXPECT_TRUE(end) << "still running";
    return {end.value_or(ChildProcess::End{}), child.standardOutput(), child.standardError()};
}

TEST(TolvaneCLIProgram, WithoutArgumentsItPrintsItsHelpAndEndsWell) {
    const auto run = runTool({});
    EXPECT_EQ(run.end, ChildProcess::exitedWith(0));
    EXPECT_TRUE(run.out.starts_with("OVERVIEW: Tolvane from the command line: devices, screenshots, taps, apps.\n"));
    EXPECT_NE(run.out.find("`run` plays flow files"), std::string::npos);
    EXPECT_NE(run.out.find("USAGE: tolvane-cli"), std::string::npos);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(runTool({"--help"}).out, run.out);
    EXPECT_EQ(runTool({"help"}).out, run.out);
}

// Each command's help says what it does here, and points to nothing but
// this build's own documentation.
TEST(TolvaneCLIProgram, HelpTextsSayWhatTheCommandsDoHere) {
    const struct {
        std::vector<std::string> command;
        std::vector<std::string> says;
    } cases[] = {
        {{"run", "--help"}, {"docs: README.md, \"The command-line tool and flows\""}},
        {{"save-flow", "--help"}, {"Save what an agent did"}},
        {{"build-and-run", "--help"}, {"Xcode project or workspace", "Android Studio (Gradle)", "gradlew"}},
        {{"headless", "--help"}, {"(default: the saved mcpPort, else 47823)"}},
    };
    for (const auto& c : cases) {
        const auto help = runTool(c.command);
        EXPECT_EQ(help.end, ChildProcess::exitedWith(0)) << c.command.front();
        for (const auto& words : c.says) EXPECT_NE(help.out.find(words), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find("://"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find("Settings \u203a MCP"), std::string::npos) << help.out;
    }
}

TEST(TolvaneCLIProgram, TheVersionIsTheInstalledApps) {
    // Beside the built app: the build's own numbers.
    const auto built = runTool({"--version"});
    EXPECT_EQ(built.end, ChildProcess::exitedWith(0));
    EXPECT_TRUE(built.out.ends_with(")\n")) << built.out;
    EXPECT_NE(built.out, "unknown\n");

    TempDir dir;
    const auto prefix = testing::makeAppPrefix(dir / "opt", testing::AppProgram::recorder);
    {
        ScopedEnv app("TOLVANE_APP", prefix.string());
        EXPECT_EQ(runTool({"--version"}).out, "1.2 (34)\n");
    }
    // A copy of the tool with no app beside it or on the PATH.
    fs::create_directories(dir / "lone" / "bin");
    fs::copy_file(testing::binPath("tolvane-cli"), dir / "lone" / "bin" / "tolvane-cli");
    ScopedEnv noApp("TOLVANE_APP", nullptr);
    ScopedEnv path("PATH", "/usr/bin:/bin");
    const auto lone = runTool({"--version"}, dir / "lone" / "bin" / "tolvane-cli");
    EXPECT_EQ(lone.end, ChildProcess::exitedWith(0));
    EXPECT_EQ(lone.out, "unknown\n");
}

TEST(TolvaneCLIProgram, UsageErrorsEndWith64AsTextOrTheJSONObject) {
    const auto asJSON = runTool({"no-such-command", "--json"});
    EXPECT_EQ(asJSON.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(asJSON.err, "");
    EXPECT_EQ(asJSON.out,
              "{\n  \"error\" : {\n    \"code\" : \"invalid_arguments\",\n    \"message\" : \"Unknown command "
              "'no-such-command'.\"\n  }\n}\n");
    // A run with no flows named would pass having tested nothing.
    const auto noFlows = runTool({"run", "--junit", "results.xml"});
    EXPECT_EQ(noFlows.end, ChildProcess::exitedWith(64));
    EXPECT_TRUE(noFlows.err.starts_with("Error: No flows to run: name flow files or folders of them (.yaml, .yml, "
                                        ".json).\n"))
        << noFlows.err;
    EXPECT_EQ(noFlows.out, "");
    const auto asText = runTool({"--bogus"});
    EXPECT_EQ(asText.end, ChildProcess::exitedWith(64));
    EXPECT_EQ(asText.out, "");
    EXPECT_TRUE(asText.err.starts_with("Error: Unknown option '--bogus'.\nUsage: tolvane-cli")) << asText.err;
}

// Through a command that needs the app (`call`), with the app not running.
TEST(TolvaneCLIProgram, AnAppNotRunningIsOpenedOnlyWhenAllowed) {
    TempDir dir;
    const auto prefix = testing::makeAppPrefix(dir / "opt", testing::AppProgram::recorder);
    ScopedEnv app("TOLVANE_APP", prefix.string());
    ScopedEnv exchange("TOLVANE_CLI_DIR", (dir / "cli").string());

    const auto refused = runTool({"call", "tap", "--no-launch"});
    EXPECT_EQ(refused.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(refused.err, "Error: Tolvane isn't running. Open it, then try again.\n");
    EXPECT_EQ(refused.out, "");
    const auto asJSON = runTool({"call", "tap", "--no-launch", "--json"});
    EXPECT_EQ(asJSON.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(nlohmann::json::parse(asJSON.out),
              (nlohmann::json{{"error", {{"code", "not_running"}, {"message", "Tolvane isn't running. Open it, then try again."}}}}));

    // At a terminal it asks; "n" leaves the app closed.
    const std::string line = "printf 'n\\n' | '" + testing::binPath("pty-run").string() + "' '" +
                             testing::binPath("tolvane-cli").string() + "' call tap";
    TempDir outputs;
    ChildProcess terminal("/bin/sh", {"sh", "-c", line}, outputs.path());
    EXPECT_EQ(terminal.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(69));
    EXPECT_EQ(terminal.standardOutput(),
              "Tolvane isn't running. Open it to run tap? [Y/n] Error: Tolvane wasn't opened.\n");
    EXPECT_FALSE(fs::exists(prefix / "bin" / "Tolvane.started"));
}

// An app that ends as it opens (as a launch the app refuses does) is
// reported at once with how it ended, whichever way it was opened, and it
// was opened headless: the app has no window yet.
TEST(TolvaneCLIProgram, AnAppThatEndsAsItOpensIsReportedAtOnce) {
    TempDir dir;
    const auto prefix = testing::makeAppPrefix(dir / "opt", testing::AppProgram::recorder);
    testing::writeFile(prefix / "bin" / "Tolvane", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.started\"\nexit 64\n");
    ScopedEnv app("TOLVANE_APP", prefix.string());
    ScopedEnv exchange("TOLVANE_CLI_DIR", (dir / "cli").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv settings("XDG_CONFIG_HOME", (dir / "config").string());
    const std::string message =
        "Tolvane quit as it opened (exit status 64). Run tolvane-cli headless to see what it says.";
    const std::string tool = "'" + testing::binPath("tolvane-cli").string() + "'";
    const std::string atATerminal = "printf 'y\\n' | '" + testing::binPath("pty-run").string() + "' " + tool;
    const struct {
        std::string line;  // run by the shell
        std::string err;
    } cases[] = {
        {tool + " call tap --launch", "Opening Tolvane headless (no window)…\nError: " + message + "\n"},
        {tool + " app open", "Opening Tolvane headless (no window)…\nError: " + message + "\n"},
        {atATerminal + " call tap",
         "Tolvane isn't running. Open it to run tap? [Y/n] Opening Tolvane headless (no window)…\nError: " + message + "\n"},
    };
    for (const auto& c : cases) {
        fs::remove(prefix / "bin" / "Tolvane.started");
        TempDir outputs;
        ChildProcess run("/bin/sh", {"sh", "-c", c.line}, outputs.path());
        // Well before the 30 seconds a just-opened app has to take its request.
        const auto end = run.waitForEnd(std::chrono::seconds(20));
        ASSERT_TRUE(end) << c.line << " still waits";
        EXPECT_EQ(*end, ChildProcess::exitedWith(69)) << c.line;
        EXPECT_EQ(run.standardError() + run.standardOutput(), c.err) << c.line;
        EXPECT_EQ(testing::readFile(prefix / "bin" / "Tolvane.started"), "--headless\n-mcpPort\n0\n") << c.line;
    }
}

// A shell prefix as the app, with an exchange and a data folder of the
// test's own, for copies that RunningCopy runs from it.
struct ShellApp : ::testing::Test {
    TempDir dir;
    fs::path prefix = testing::makeAppPrefix(dir / "opt", testing::AppProgram::shell);
    fs::path folder = dir / "cli";
    ScopedEnv app{"TOLVANE_APP", prefix.string()};
    ScopedEnv exchange{"TOLVANE_CLI_DIR", folder.string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
};

// An app found running that quits before it takes the request (between
// one command of a job and the next): its process is gone, so the tool says
// it isn't running rather than waiting out the claim limit, and takes its
// request along.
TEST_F(ShellApp, AnAppThatQuitsBeforeTakingTheRequestIsNotRunning) {
    fs::create_directories(folder);
    testing::RunningCopy copy(
        prefix, "while :; do for f in \"$1\"/*.request.json; do [ -e \"$f\" ] && exit 0; done; sleep 0.05; done",
        {folder.string()});
    ASSERT_TRUE(testing::waitUntil([&] { return TargetApp::resolve().runningApp().has_value(); }));
    const auto ended = runTool({"call", "tap", "--no-launch", "--json"});
    EXPECT_EQ(ended.end, ChildProcess::exitedWith(69));
    EXPECT_EQ(nlohmann::json::parse(ended.out),
              (nlohmann::json{{"error", {{"code", "not_running"}, {"message", "Tolvane isn't running. Open it, then try again."}}}}));
    EXPECT_TRUE(testing::waitUntil([&] { return !AppSession::isAlive(copy.pid()); }));
    EXPECT_TRUE(fs::is_empty(folder));
}

// Control-C while the app hasn't taken the request: the request goes with
// the tool, so an app that looks later never runs it.
TEST_F(ShellApp, AnInterruptedWaitTakesItsRequestAlong) {
    testing::RunningCopy copy(prefix);  // running, and never answering
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto target = TargetApp::resolve();
        return target.runningApp().has_value();
    }));
    for (const int signal : {SIGINT, SIGTERM}) {
        TempDir outputs;
        ChildProcess tool(testing::binPath("tolvane-cli"), {"tolvane-cli", "call", "tap", "--no-launch"}, outputs.path());
        auto requestWaiting = [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error))
                if (entry.path().string().ends_with(".request.json")) return true;
            return false;
        };
        ASSERT_TRUE(testing::waitUntil(requestWaiting, std::chrono::seconds(60)));
        tool.signal(signal);
        EXPECT_EQ(tool.waitForEnd(), ChildProcess::killedBy(signal));
        EXPECT_TRUE(fs::is_empty(folder)) << "the request stayed behind";
    }
}

// An exchange folder someone planted as a link: the tool says so in a
// sentence, and nothing is written where the link points.
TEST_F(ShellApp, AnExchangeFolderThatCantBeUsedIsSaidInASentence) {
    testing::RunningCopy copy(prefix);
    ASSERT_TRUE(testing::waitUntil([&] { return TargetApp::resolve().runningApp().has_value(); }));
    fs::create_directories(dir / "theirs");
    fs::create_directory_symlink(dir / "theirs", folder);
    const auto refused = runTool({"call", "tap", "--no-launch"});
    EXPECT_EQ(refused.end, ChildProcess::exitedWith(1));
    EXPECT_EQ(refused.err, "Error: The exchange folder is a symbolic link (" + folder.string() + ").\n");
    EXPECT_TRUE(fs::is_empty(dir / "theirs"));
}

}  // namespace
}  // namespace tolvane
