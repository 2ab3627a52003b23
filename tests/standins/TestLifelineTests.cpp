// Whatever a test starts ends with the test, however the test ends: here a
// test process (this program, running the helper case below) starts a tree
// of the kinds tests start — the real adb server as `adb start-server`
// leaves it (a daemon in a session of its own), a virtual simulator booted
// by the stand-in xcrun with its SpringBoard stand-in (both detached, the
// shell with an environment of its own), and a child started from a thread
// that has already ended — and is then killed with SIGKILL, which no handler
// sees. Every process of the tree must then go, as /proc shows.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "foundation/Shell.h"
#include "platform/ProcessList.h"

namespace tolvane::testing {
namespace {

constexpr const char* treeFileVariable = "TOLVANE_LIFELINE_TREE_FILE";

// The processes whose command line holds `needle`.
std::vector<std::int32_t> processesNaming(const std::string& needle) {
    std::vector<std::int32_t> found;
    for (const auto& process : ProcessList::ofUser(::getuid()).value_or(std::vector<ProcessInfo>{})) {
        const auto arguments = ProcessList::arguments(process.pid).value_or(std::vector<std::string>{});
        for (const auto& argument : arguments)
            if (argument.find(needle) != std::string::npos) {
                found.push_back(process.pid);
                break;
            }
    }
    return found;
}

// The helper case: run only as the test process of the case below, which
// names the file where it lists what it started. It starts the tree, lists
// it, and waits to be killed.
TEST(TestLifelineTree, DISABLED_StartsATreeAndWaits) {
    const char* treeFile = std::getenv(treeFileVariable);
    ASSERT_NE(treeFile, nullptr);
    std::ostringstream tree;

    // adb start-server forks the server, which calls setsid() and outlives
    // the client: the daemon every stray adb client leaves.
    HeldPort port;
    TempDir adbHome;
    auto environment = Shell::processEnvironment();
    environment["HOME"] = adbHome.path().string();
    const auto started = Shell::run("/usr/bin/adb", {"-P", port.text(), "start-server"}, std::nullopt, 60, std::nullopt,
                                    false, environment, nullptr);
    ASSERT_EQ(started.status, 0) << started.stderrText();
    const auto servers = processesNaming("tcp:" + port.text());
    ASSERT_EQ(servers.size(), 1u);
    tree << servers[0] << " adb server\n";

    StandInSimulators simulators;
    const auto udid = simulators.create("Lifeline");
    simulators.boot(udid);
    const auto devices = processesNaming(udid);
    ASSERT_FALSE(devices.empty());
    for (auto pid : devices) tree << pid << " virtual device\n";
    const auto shells = processesNaming((simulators.home() / "").string());
    for (auto pid : shells)
        if (ProcessList::arguments(pid).value_or(std::vector<std::string>{"?"})[0].ends_with("/SpringBoard"))
            tree << pid << " SpringBoard\n";

    // A child whose starting thread ends at once.
    TempDir output;
    std::unique_ptr<ChildProcess> sleeper;
    std::thread([&] {
        sleeper = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"sleep", "3600"}, output.path());
    }).join();
    tree << sleeper->pid() << " child of an ended thread\n";

    writeFile(std::string(treeFile) + ".new", tree.str());
    std::filesystem::rename(std::string(treeFile) + ".new", treeFile);
    for (;;) ::pause();
}

struct Listed {
    std::int32_t pid = 0;
    std::string what;
    ProcessStart start;
};

TEST(TestLifeline, ATestKilledTakesEveryProcessItStartedWithIt) {
    TempDir folder;
    const auto treeFile = folder / "tree";
    ScopedEnv named(treeFileVariable, treeFile.string());
    // Its folders, which it cannot remove, go with this test's.
    ScopedEnv temporary("TMPDIR", folder.path().string());
    ChildProcess test(std::filesystem::read_symlink("/proc/self/exe"),
                      {"tests_standins", "--gtest_also_run_disabled_tests",
                       "--gtest_filter=TestLifelineTree.DISABLED_StartsATreeAndWaits"},
                      folder.path());
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(treeFile) || test.waitForEnd(std::chrono::milliseconds(0)); },
                          std::chrono::seconds(120)))
        << test.standardOutput() << test.standardError();
    ASSERT_TRUE(std::filesystem::exists(treeFile)) << test.standardOutput() << test.standardError();

    std::vector<Listed> tree;
    std::istringstream lines(readFile(treeFile));
    for (std::string line; std::getline(lines, line);) {
        Listed listed;
        std::istringstream words(line);
        words >> listed.pid;
        std::getline(words >> std::ws, listed.what);
        const auto start = ProcessList::start(listed.pid);
        ASSERT_TRUE(start) << listed.what << " (" << listed.pid << ") is not running before the test is killed";
        listed.start = *start;
        tree.push_back(listed);
    }
    for (const auto* kind : {"adb server", "virtual device", "SpringBoard", "child of an ended thread"})
        EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const Listed& listed) { return listed.what == kind; }))
            << "no " << kind << " in:\n"
            << readFile(treeFile);

    test.signal(SIGKILL);
    ASSERT_EQ(test.waitForEnd(std::chrono::seconds(30)), ChildProcess::killedBy(SIGKILL));
    for (const auto& listed : tree)
        EXPECT_TRUE(waitUntil([&] { return ProcessList::start(listed.pid) != listed.start; }, std::chrono::seconds(30)))
            << listed.what << " (" << listed.pid << ") outlived its test";
}

}  // namespace
}  // namespace tolvane::testing
