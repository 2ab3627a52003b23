// The headless delegate's quit for an update: the relaunch record it
// leaves, the exit status it picks and its log line, how a later quit
// request cancels the restart, and the update lines it prints only once.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless/HeadlessAppDelegate.h"
#include "ChildProcess.h"
#include "Deadlines.h"
#include "HeldPort.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "platform/Shell.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "headless/HeadlessRelaunch.h"
#include "logging/Log.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "appmodel/AppModel.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct HeadlessDelegateFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<std::string> lines;
    std::optional<int> exited;

    void SetUp() override { MainQueue::resetForTesting(); }

    std::shared_ptr<HeadlessAppDelegate> make(std::map<std::string, std::string> environment,
                                              HeadlessOptions options = {}) {
        HeadlessAppDelegate::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.output = [this](const std::string& line) { lines.push_back(line); };
        services.exit = [this](int status) { exited = status; };
        environment.emplace("PATH", "/usr/bin");  // never empty: an empty one means the process's
        services.environment = std::move(environment);
        return std::make_shared<HeadlessAppDelegate>(std::move(options), std::vector<std::string>{"--headless", "--json"},
                                                     std::move(services));
    }
    static bool logged(const std::string& line) {
        for (const auto& entry : Log::recent(50))
            if (entry.find(line) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(HeadlessDelegateFixture, AQuitToInstallSaysWhoStartsTheNewVersion) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool waiter;
        bool runsItself;
        int status;
        std::string log;
    };
    const std::string self = std::to_string(::getpid());
    const std::vector<Case> cases = {
        {{{"TOLVANE_HEADLESS_PARENT", self}}, true, false, 75,
         "headless: quitting to install 2.1; the process in the terminal starts it again"},
        {{{"XPC_SERVICE_NAME", "application.com.vantorel.tolvane.4242.4243"}}, false, true, 0,
         "headless: quitting to install 2.1; it starts headless again by itself"},
        {{}, false, false, 75, "headless: quitting to install 2.1; whatever started Tolvane starts it again (exit 75)"},
    };
    for (const auto& c : cases) {
        auto delegate = make(c.environment);
        delegate->quitToInstall("2.1");
        const auto record = HeadlessRelaunch::take(*defaults);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->arguments, (std::vector<std::string>{"--headless", "--json"}));
        EXPECT_EQ(record->waiter.has_value(), c.waiter);
        if (c.waiter) {
            EXPECT_EQ(*record->waiter, ::getpid());
            EXPECT_TRUE(record->waiterStart.has_value());
        }
        EXPECT_EQ(record->runsItself, c.runsItself);
        EXPECT_EQ(record->date, clock->now());
        EXPECT_EQ(delegate->exitStatus(), c.status);
        EXPECT_TRUE(logged(c.log)) << c.log;
    }
}

TEST_F(HeadlessDelegateFixture, AQuitRequestDuringTheQuitToInstallCancelsTheRestart) {
    auto delegate = make({{"TOLVANE_HEADLESS_PARENT", std::to_string(::getpid())}});
    delegate->quitToInstall("2.1");
    ASSERT_EQ(delegate->exitStatus(), 75);
    delegate->quit(0);
    const auto record = HeadlessRelaunch::take(*defaults);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->waiter);
    EXPECT_FALSE(record->runsItself);
    EXPECT_EQ(record->action(clock->now(), HeadlessRelaunch::isRunning), HeadlessRelaunch::Action::stayQuit());
    // Without a model the run ends at once, with the later request's status.
    MainQueue::drain();
    EXPECT_EQ(exited, 0);
}

// Where a launched run keeps its files, and the port it serves on.
struct LaunchHome {
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    ScopedEnv sims{"TOLVANE_SIM_HOME", (dir / "sims").string()};
    ScopedEnv xcrun{"TOLVANE_XCRUN", binPath("xcrun").string()};
    const HeldPort mcp;
};

TEST_F(HeadlessDelegateFixture, ALaunchedRunAnnouncesUpdatesOnceAndQuitsThroughTheModel) {
    LaunchHome home;
    defaults->set("mcpPort", home.mcp.port());
    auto delegate = make({});
    delegate->didFinishLaunching(-1);
    ASSERT_TRUE(delegate->model());
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("is running headless (pid " + std::to_string(::getpid()) + ")"), std::string::npos)
        << lines.front();
    EXPECT_TRUE(logged("headless: started"));

    auto count = [&](const std::string& part) {
        int found = 0;
        for (const auto& line : lines) found += line.find(part) != std::string::npos;
        return found;
    };
    delegate->updateFound("2.1", HeadlessEvent::UpdateState::downloaded);
    delegate->updateFound("2.1", HeadlessEvent::UpdateState::downloaded);
    EXPECT_EQ(count("2.1"), 1);
    delegate->updateFound("2.1", HeadlessEvent::UpdateState::needsYou);
    EXPECT_EQ(count("2.1"), 2);

    // Ctrl-C soon after the announcement is a plain quit: the new version
    // stays quit, and the run ends with 0 once the model is shut down.
    delegate->willInstall("2.1");
    clock->advance(std::chrono::seconds(30));
    delegate->quit(0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return exited.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(*exited, 0);
    EXPECT_TRUE(logged("headless: quit while 2.1 installs; the new version stays quit"));
    const auto record = HeadlessRelaunch::take(*defaults);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->action(clock->now(), HeadlessRelaunch::isRunning), HeadlessRelaunch::Action::stayQuit());
    EXPECT_EQ(count("Quitting"), 1);
    EXPECT_NE(lines.back().find("quit"), std::string::npos);
    delegate.reset();
    HandoffCenter::install(nullptr);
}

// --allow names tools as a person knows them: the run lets through the
// risky actions those tools ask for, app_files' downloads and uploads both.
TEST_F(HeadlessDelegateFixture, AllowedToolsLetThroughTheActionsTheyAskFor) {
    LaunchHome home;
    defaults->set("mcpPort", home.mcp.port());
    auto delegate = make({}, HeadlessOptions::parse({"Tolvane", "--headless", "--allow", "app_files,open_url"}));
    delegate->didFinishLaunching(-1);
    ASSERT_TRUE(delegate->model());
    const auto approvals = delegate->model()->approvals();
    EXPECT_EQ(approvals->allowedThisRun().get(),
              (ApprovalCenter::KeySet{"download_app_file", "open_url", "upload_app_file"}));
    EXPECT_FALSE(approvals->needsApproval("upload_app_file"));
    EXPECT_TRUE(approvals->needsApproval("install_app"));
    delegate->quit(0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return exited.has_value(); }, std::chrono::seconds(20)));
    delegate.reset();
    HandoffCenter::install(nullptr);
}

// A program the run started and still waits for (a build, a tool's
// command) does not outlive the quit, nor does what it started, even a
// worker that ignores the polite signal.
TEST_F(HeadlessDelegateFixture, AQuitLeavesNothingThatTheRunStartedWorking) {
    LaunchHome home;
    defaults->set("mcpPort", home.mcp.port());
    auto delegate = make({});
    delegate->didFinishLaunching(-1);
    ASSERT_TRUE(delegate->model());

    const auto work = home.dir / "work";
    std::filesystem::create_directories(work);
    std::atomic<bool> ready{false};
    auto running = Task<Shell::Output>::spawn([&] {
        return Shell::run("/bin/sh", {"-c", "trap '' TERM; sleep 3601 & echo ready; sleep 3602"}, work, 600,
                          std::nullopt, false, std::nullopt, [&](const std::string& line) {
                              if (line == "ready") ready = true;
                          });
    });
    ASSERT_TRUE(waitUntil([&] { return ready.load(); }));
    EXPECT_GE(processesWorkingIn(work).size(), 2u);

    delegate->quit(0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return exited.has_value(); }, std::chrono::seconds(20)));
    // Killed by the time the run ends; gone a moment later.
    EXPECT_TRUE(waitUntil([&] { return processesWorkingIn(work).empty(); })) << "left running after the quit";
    killProcessesWorkingIn(work);
    EXPECT_EQ(within(running).status, SIGKILL);
    delegate.reset();
    HandoffCenter::install(nullptr);
}
