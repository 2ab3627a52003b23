#include "headless/HeadlessSpawn.h"

#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/HeadlessChildReport.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ChildProcess;
namespace fs = std::filesystem;

// A runner in a process of its own (as in a terminal) whose child is
// headless_child, which does one listed action per start and reports each
// start in run-<n> in the folder.
class Runner {
  public:
    Runner(std::vector<std::string> actions, std::chrono::milliseconds installWait,
           std::optional<fs::path> executable = std::nullopt)
        : executable_(executable.value_or(testing::binPath("headless_child"))) {
        const auto program = testing::binPath("headless_runner").string();
        std::vector<std::string> arguments{program, std::to_string(installWait.count()), executable_.string(),
                                           dir_.path().string()};
        arguments.insert(arguments.end(), actions.begin(), actions.end());
        process_.emplace(program, arguments, dir_.path());
    }

    ChildProcess& process() { return *process_; }
    const fs::path& executable() const { return executable_; }
    const testing::TempDir& dir() const { return dir_; }

    bool started(int run) const {
        return testing::waitUntil([&] { return fs::exists(dir_ / ("run-" + std::to_string(run))); });
    }
    int runs() const {
        int n = 0;
        while (fs::exists(dir_ / ("run-" + std::to_string(n + 1)))) ++n;
        return n;
    }
    // What the n-th start reported: pid, parent, updatedFrom, args.
    std::map<std::string, std::string> report(int run) const { return testing::headlessChildReport(dir_.path(), run); }
    // Waits until the runner has reaped the n-th child.
    bool reaped(int run) const {
        const auto pid = report(run).at("pid");
        return testing::waitUntil([&] { return !fs::exists("/proc/" + pid); });
    }

  private:
    testing::TempDir dir_;
    fs::path executable_;
    std::optional<ChildProcess> process_;
};

TEST(HeadlessSpawn, RunnerEndsWithItsChildsStatusAndRestartsAfterUpdateStatus) {
    struct Case {
        std::vector<std::string> actions;
        ChildProcess::End end;
        int runs;
    };
    const std::vector<Case> cases = {
        {{"exit:0"}, ChildProcess::exitedWith(0), 1},
        {{"exit:3"}, ChildProcess::exitedWith(3), 1},
        {{"exit:64"}, ChildProcess::exitedWith(64), 1},
        {{"signal:KILL"}, ChildProcess::exitedWith(128 + SIGKILL), 1},
        {{"signal:TERM"}, ChildProcess::exitedWith(128 + SIGTERM), 1},
        // No installed signal within the wait: started again all the same.
        {{"exit:75", "exit:75", "exit:4"}, ChildProcess::exitedWith(4), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actions.front());
        Runner runner(c.actions, std::chrono::milliseconds(50));
        EXPECT_EQ(runner.process().waitForEnd(), c.end);
        ASSERT_EQ(runner.runs(), c.runs);
        const auto first = runner.report(1);
        EXPECT_EQ(first.at("parent"), std::to_string(runner.process().pid()));
        for (int run = 1; run <= c.runs; ++run) {
            EXPECT_EQ(runner.report(run).at("args"), first.at("args"));
            EXPECT_EQ(runner.report(run).at("updatedFrom"), "-");
            EXPECT_EQ(runner.report(run).at("parent"), first.at("parent"));
        }
    }
}

TEST(HeadlessSpawn, TerminationSignalsReachTheChildWhileInterruptsAreLeftToTheTerminal) {
    for (int signal : {SIGTERM, SIGHUP}) {
        Runner runner({"wait"}, std::chrono::seconds(20));
        ASSERT_TRUE(runner.started(1));
        // The terminal sends Ctrl-C and Ctrl-\ to the child itself; the runner
        // stays.
        runner.process().signal(SIGINT);
        runner.process().signal(SIGQUIT);
        runner.process().signal(signal);
        EXPECT_EQ(runner.process().waitForEnd(), ChildProcess::exitedWith(128 + signal)) << strsignal(signal);
        EXPECT_EQ(runner.runs(), 1);
    }
}

TEST(HeadlessSpawn, InstalledSignalRestartsTheChildNamingTheProcessThatSentIt) {
    Runner runner({"exit:75", "exit:0"}, std::chrono::seconds(20));
    ASSERT_TRUE(runner.started(1));
    ASSERT_TRUE(runner.reaped(1));

    // The freshly installed copy announces itself and ends; it stays unreaped
    // (its id cannot be reused) until the runner has done.
    const auto child = testing::binPath("headless_child").string();
    ChildProcess installed(child, {child, "--send", "USR1", std::to_string(runner.process().pid())},
                           runner.dir().path());
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(installed.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_status, 0);

    EXPECT_EQ(runner.process().waitForEnd(), ChildProcess::exitedWith(0));
    ASSERT_EQ(runner.runs(), 2);
    EXPECT_EQ(runner.report(2).at("updatedFrom"), std::to_string(installed.pid()));
    EXPECT_EQ(runner.report(2).at("args"), runner.report(1).at("args"));
    EXPECT_EQ(runner.report(2).at("parent"), std::to_string(runner.process().pid()));
}

TEST(HeadlessSpawn, TerminationDuringTheInstallWaitEndsTheRunnerAndStartsNothing) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Runner runner({"exit:75", "exit:0"}, std::chrono::seconds(20));
        ASSERT_TRUE(runner.started(1));
        ASSERT_TRUE(runner.reaped(1));
        runner.process().signal(signal);
        EXPECT_EQ(runner.process().waitForEnd(), ChildProcess::exitedWith(128 + signal)) << strsignal(signal);
        EXPECT_EQ(runner.runs(), 1);
    }
}

TEST(HeadlessSpawn, ExecutableGoneAfterItsUpdateGivesStatus69AndSaysWhy) {
    testing::TempDir install;
    const auto executable = install / "Tolvane";
    fs::copy_file(testing::binPath("headless_child"), executable);
    Runner runner({"remove-self-exit:75"}, std::chrono::milliseconds(50), executable);
    EXPECT_EQ(runner.process().waitForEnd(), ChildProcess::exitedWith(69));
    EXPECT_EQ(runner.process().standardError(), "Error: couldn't start " + executable.string() +
                                                    " again after its update: No such file or directory\n");
    EXPECT_EQ(runner.runs(), 1);
}

TEST(HeadlessSpawn, FirstStartThatFailsGivesNoResult) {
    testing::TempDir dir;
    Runner runner({"exit:0"}, std::chrono::milliseconds(50), dir / "missing");
    EXPECT_EQ(runner.process().waitForEnd(), ChildProcess::exitedWith(111));
    EXPECT_EQ(runner.process().standardError(), "headless_runner: no result\n");
    EXPECT_EQ(runner.runs(), 0);
}

}  // namespace
}  // namespace tolvane

TEST(HeadlessSpawnProcessID, ReadsADecimalIdWithAnOptionalSign) {
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::int32_t>>> cases = {
        {std::nullopt, std::nullopt}, {"", std::nullopt},       {"4242", 4242},
        {"+17", 17},                  {"-3", -3},               {"-", std::nullopt},
        {"12a", std::nullopt},        {" 12", std::nullopt},    {"2147483647", 2147483647},
        {"2147483648", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, pid] : cases) EXPECT_EQ(tolvane::HeadlessSpawn::processID(text), pid) << text.value_or("(none)");
}
