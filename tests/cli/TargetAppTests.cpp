#include "cli/TargetApp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppFixtures.h"
#include "cli/CLIFailure.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppProgram;
using testing::makeAppPrefix;
using testing::RunningCopy;
using testing::ScopedEnv;
using testing::TempDir;

std::optional<CLIFailure> resolveFailure() {
    try {
        TargetApp::resolve();
    } catch (const CLIFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(TargetApp, TolvaneAppNamesAPrefixOrTheAppsProgram) {
    TempDir dir;
    const auto prefix = makeAppPrefix(dir / "opt", AppProgram::recorder);
    const TargetApp expected{prefix, testing::testBundleID(dir.path()), true, prefix / "bin" / "Tolvane"};
    for (const std::string& value : {prefix.string(), prefix.string() + "/", (dir / "opt" / ".." / "opt" / ".").string()}) {
        ScopedEnv app("TOLVANE_APP", value);
        EXPECT_EQ(TargetApp::resolve(), expected) << value;
    }
    ScopedEnv program("TOLVANE_APP", (prefix / "bin" / "Tolvane").string());
    EXPECT_EQ(TargetApp::resolve(), expected);

    // Without an information dictionary the prefix is the app's all the same.
    const auto bare = makeAppPrefix(dir / "bare", AppProgram::recorder, std::nullopt);
    ScopedEnv bareApp("TOLVANE_APP", bare.string());
    EXPECT_EQ(TargetApp::resolve().bundleID, "com.vantorel.tolvane");
}

TEST(TargetApp, SomethingElseInTolvaneAppFailsWithTheValueAsTyped) {
    TempDir dir;
    fs::create_directories(dir / "plain");
    testing::writeFile(dir / "file.txt", "x");
    makeAppPrefix(dir / "noid", AppProgram::recorder, nlohmann::json{{"CFBundleShortVersionString", "1"}});
    for (const std::string& value :
         {(dir / "plain").string() + "/./", (dir / "file.txt").string(), (dir / "missing").string(), (dir / "noid").string()}) {
        ScopedEnv app("TOLVANE_APP", value);
        const auto failure = resolveFailure();
        ASSERT_TRUE(failure) << value;
        EXPECT_EQ(failure->message, "TOLVANE_APP isn't an app: " + value);
        // No app to open: as when none is installed.
        EXPECT_EQ(failure->exitCode, 69);
        EXPECT_EQ(failure->code, "not_installed");
        EXPECT_EQ(installedAppVersion(), "unknown");
    }
}

TEST(TargetApp, AnEmptyTolvaneAppIsIgnoredForTheAppBesideTheProgram) {
    ScopedEnv app("TOLVANE_APP", "");
    // The tests run from the build's bin folder, beside the built app.
    const auto target = TargetApp::resolve();
    EXPECT_TRUE(target.isExact);
    EXPECT_EQ(target.url, fs::canonical("/proc/self/exe").parent_path().parent_path());
    EXPECT_EQ(TargetApp::enclosingApp(), target.url);
}

TEST(TargetApp, TheVersionReadsTheInformationDictionary) {
    TempDir dir;
    const std::vector<std::pair<std::optional<nlohmann::json>, std::string>> cases = {
        {nlohmann::json{{"CFBundleIdentifier", "x"}, {"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "34"}}, "1.2 (34)"},
        {nlohmann::json{{"CFBundleIdentifier", "x"}, {"CFBundleShortVersionString", "1.2"}}, "1.2 (?)"},
        {nlohmann::json{{"CFBundleIdentifier", "x"}, {"CFBundleShortVersionString", 3}, {"CFBundleVersion", "5"}}, "? (5)"},
        {std::nullopt, "unknown"},
    };
    int n = 0;
    for (const auto& [info, version] : cases) {
        const auto prefix = makeAppPrefix(dir / std::to_string(n++), AppProgram::recorder, info);
        ScopedEnv app("TOLVANE_APP", prefix.string());
        EXPECT_EQ(installedAppVersion(), version);
    }
}

TEST(TargetApp, OnlyACopyFromTheExactBundleCountsUnlessFoundByIdentifier) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const auto running = makeAppPrefix(dir / "a", AppProgram::shell);
    const auto other = makeAppPrefix(dir / "b", AppProgram::shell);
    fs::create_directory_symlink(running, dir / "link");
    RunningCopy copy(running);
    const std::string id = testing::testBundleID(dir.path());

    const TargetApp exact{running, id, true, running / "bin" / "Tolvane"};
    ASSERT_TRUE(testing::waitUntil([&] { return exact.runningApp().has_value(); }));
    EXPECT_EQ(exact.runningApp(), (AppProcess{copy.pid(), running}));

    const TargetApp elsewhere{other, id, true, other / "bin" / "Tolvane"};
    EXPECT_EQ(elsewhere.runningApp(), std::nullopt);
    EXPECT_EQ(elsewhere.runningCopies(), (std::vector<AppProcess>{{copy.pid(), running}}));

    const TargetApp throughLink{dir / "link", id, true, dir / "link" / "bin" / "Tolvane"};
    EXPECT_EQ(throughLink.runningApp(), (AppProcess{copy.pid(), running})) << "both paths are resolved";

    const TargetApp byIdentifier{other, id, false, other / "bin" / "Tolvane"};
    EXPECT_EQ(byIdentifier.runningApp(), (AppProcess{copy.pid(), running}));

    const TargetApp anotherApp{running, "com.example.other", true, running / "bin" / "Tolvane"};
    EXPECT_EQ(anotherApp.runningApp(), std::nullopt);
    EXPECT_TRUE(anotherApp.runningCopies().empty());
}

// The app runs one copy per data folder, holding the folder's lock: a copy
// on another data folder (another job's, with a home of its own) is none of
// this environment's, even from the same bundle, and so is a copy that has
// the lock file open without holding the lock.
TEST(TargetApp, OnlyTheCopyHoldingThisDataFoldersLockCounts) {
    TempDir dir;
    const auto prefix = makeAppPrefix(dir / "a", AppProgram::shell);
    const std::string id = testing::testBundleID(dir.path());
    const TargetApp exact{prefix, id, true, prefix / "bin" / "Tolvane"};
    const TargetApp byIdentifier{prefix, id, false, prefix / "bin" / "Tolvane"};
    std::optional<RunningCopy> otherJob;
    {
        ScopedEnv data("XDG_DATA_HOME", (dir / "other-job").string());
        otherJob.emplace(prefix);
        ASSERT_TRUE(testing::waitUntil([&] { return exact.runningApp().has_value(); }));
    }
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(exact.runningApp(), std::nullopt) << "no copy ever ran on this data folder";
    EXPECT_EQ(byIdentifier.runningApp(), std::nullopt);

    // Looking at the lock without holding it (as a copy that finds it taken does).
    fs::create_directories(dir / "data" / "Tolvane");
    testing::writeFile(dir / "data" / "Tolvane" / "app.lock", "");
    const auto lock = (dir / "data" / "Tolvane" / "app.lock").string();
    std::optional<RunningCopy> looking;
    {
        // It holds a lock of its own elsewhere, as every RunningCopy does.
        ScopedEnv elsewhere("XDG_DATA_HOME", (dir / "looking").string());
        looking.emplace(prefix, "exec 8<'" + lock + "'; while :; do sleep 1; done");
        ASSERT_TRUE(testing::waitUntil([&] { return exact.runningApp() == AppProcess{looking->pid(), prefix}; }));
    }
    EXPECT_EQ(exact.runningApp(), std::nullopt);
    EXPECT_TRUE(exact.runningCopies().empty());

    RunningCopy own(prefix);
    ASSERT_TRUE(testing::waitUntil([&] { return exact.runningApp().has_value(); }));
    EXPECT_EQ(exact.runningApp(), (AppProcess{own.pid(), prefix}));
    EXPECT_EQ(byIdentifier.runningApp(), (AppProcess{own.pid(), prefix}));
    EXPECT_EQ(exact.runningCopies(), (std::vector<AppProcess>{{own.pid(), prefix}}));
}

// Opened without a port of the user's own, the app lets the system pick
// one: the fixed default may be another job's or another user's.
// A copy whose program was rebuilt while it runs: the kernel names its
// program by the name the linker moved it to, " (deleted)". The lock and
// the process id it holds still say it is the app, from its bundle.
TEST(TargetApp, ACopyWhoseProgramWasRebuiltStillCounts) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const auto prefix = makeAppPrefix(dir / "a", AppProgram::shell);
    const std::string id = testing::testBundleID(dir.path());
    RunningCopy copy(prefix);
    const TargetApp exact{prefix, id, true, prefix / "bin" / "Tolvane"};
    ASSERT_TRUE(testing::waitUntil([&] { return exact.runningApp().has_value(); }));

    const auto moved = prefix / "bin" / ".mold-5f2c1a";
    fs::rename(prefix / "bin" / "Tolvane", moved);
    fs::copy_file("/bin/sh", prefix / "bin" / "Tolvane");
    fs::remove(moved);
    char shown[1024] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(copy.pid()) + "/exe").c_str(), shown, sizeof shown - 1), 0);
    ASSERT_EQ(std::string(shown), moved.string() + " (deleted)");

    EXPECT_EQ(exact.runningApp(), (AppProcess{copy.pid(), prefix}));
    EXPECT_EQ(exact.runningCopies(), (std::vector<AppProcess>{{copy.pid(), prefix}}));
}

// The lock file names a process that doesn't hold the lock (a process id
// left by a copy that ended, taken again): no copy runs.
TEST(TargetApp, AProcessTheLockFileNamesWithoutHoldingTheLockIsNoCopy) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const auto prefix = makeAppPrefix(dir / "a", AppProgram::shell);
    const std::string id = testing::testBundleID(dir.path());
    std::optional<RunningCopy> elsewhere;
    {
        ScopedEnv other("XDG_DATA_HOME", (dir / "other").string());
        elsewhere.emplace(prefix);
    }
    testing::writeFile(dir / "data" / "Tolvane" / "app.lock", std::to_string(elsewhere->pid()) + "\n");
    const TargetApp byIdentifier{prefix, id, false, prefix / "bin" / "Tolvane"};
    EXPECT_EQ(byIdentifier.runningApp(), std::nullopt);
    EXPECT_TRUE(byIdentifier.runningCopies().empty());
}

TEST(TargetApp, OpeningStartsTheProgramInTheBackgroundOrFailsWithTheReason) {
    TempDir dir;
    ScopedEnv settings("XDG_CONFIG_HOME", (dir / "config").string());
    const auto prefix = makeAppPrefix(dir / "opt", AppProgram::recorder);
    const TargetApp target{prefix, "com.vantorel.tolvane", true, prefix / "bin" / "Tolvane"};
    const auto started = prefix / "bin" / "Tolvane.started";
    EXPECT_GT(target.open(true), 0);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return fs::exists(started) && testing::readFile(started) == "--headless\n-mcpPort\n0\n"; }));
    fs::remove(started);
    target.open(false);
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(started) && testing::readFile(started) == "-mcpPort\n0\n"; }));
    // A port the user saved is the app's to read.
    fs::remove(started);
    testing::writeFile(dir / "config" / "Tolvane" / "defaults.json", R"({"mcpPort": 50123})");
    target.open(false);
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(started) && testing::readFile(started) == "\n"; }));

    const TargetApp missing{dir / "none", "com.vantorel.tolvane", true, dir / "none" / "bin" / "Tolvane"};
    try {
        missing.open(false);
        ADD_FAILURE() << "opened a missing program";
    } catch (const CLIFailure& failure) {
        EXPECT_EQ(failure.message, "Couldn't open Tolvane (" + (dir / "none").string() + "): No such file or directory");
        EXPECT_EQ(failure.exitCode, 69);
        EXPECT_EQ(failure.code, "not_running");
    }
}

}  // namespace
}  // namespace tolvane
