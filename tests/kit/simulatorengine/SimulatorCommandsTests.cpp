// The engine's own simulator commands and the helpers its operations share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "FakeProcFolder.h"
#include "TestSupport.h"
#include "kit/simulator/BootedVirtualSimulator.h"
#include "simulator/Simctl.h"
#include "simulatorengine/SimulatorCommands.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Checks the shared helpers with tables of plain values first, then runs the commands on a booted
// virtual phone. This builder makes the nodes for the size table: a node counts as an application
// by its pid or, with byPid false, by its type alone. The executable path test reads a fake
// process folder and then the real machine. The phone test compares the process list with the pid
// its launch returned, looks up the posted notification among simctl's recorded commands, and
// shuts the phone down last, because both calls must then throw.
AccessibilityTree::Node appNode(std::optional<Rect> frame, bool byPid = true) {
    AccessibilityTree::Node node;
    if (byPid) node.pid = 42;
    else node.type = "Application";
    node.frame = frame;
    return node;
}

// A size is reported only when the first application fits the screen neither upright nor turned,
// with up to 2 points of slack a side. On the 820 by 1180 tablet, 822 by 1178 is off by exactly 2
// and still fits, while a width of 822.5 is off by 2.5 and comes back as the mismatch.
TEST(SimulatorCommandsAppSize, AnAppThatFitsNeitherWayGivesItsSize) {
    const Size tablet{820, 1180};
    struct Case {
        const char* what;
        std::vector<AccessibilityTree::Node> nodes;
        Size screen;
        std::optional<Size> expected;
    } cases[] = {
        {"portrait fit", {appNode(Rect{{0, 0}, {820, 1180}})}, tablet, std::nullopt},
        {"landscape fit", {appNode(Rect{{0, 0}, {1180, 820}})}, tablet, std::nullopt},
        {"off by 2", {appNode(Rect{{0, 0}, {822, 1178}})}, tablet, std::nullopt},
        {"off by 2.5", {appNode(Rect{{0, 0}, {822.5, 1180}})}, tablet, Size{822.5, 1180}},
        {"another size", {appNode(Rect{{0, 0}, {1024, 768}})}, tablet, Size{1024, 768}},
        {"typed as an application", {appNode(Rect{{0, 0}, {1024, 768}}, false)}, tablet, Size{1024, 768}},
        {"not at the origin", {appNode(Rect{{0, 20}, {1024, 768}})}, tablet, std::nullopt},
        {"no frame", {appNode(std::nullopt)}, tablet, std::nullopt},
        {"empty frame", {appNode(Rect{{0, 0}, {0, 768}})}, tablet, std::nullopt},
        {"no screen", {appNode(Rect{{0, 0}, {1024, 768}})}, Size{0, 1180}, std::nullopt},
        {"no application", {AccessibilityTree::Node{}}, tablet, std::nullopt},
        {"the first application counts",
         {AccessibilityTree::Node{}, appNode(Rect{{0, 0}, {820, 1180}}), appNode(Rect{{0, 0}, {1024, 768}})},
         tablet,
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorCommands::mismatchedAppSize(c.nodes, c.screen), c.expected) << c.what;
}

// The prefix depends on a whole folder name with something below it: /variable/x only begins with
// the same letters and /var has nothing after it, so both stay, and a path already under /private
// doesn't get a second prefix.
TEST(SimulatorCommandsPaths, SystemFoldersGetTheirPrivatePrefix) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/var/folders/x/app", "/private/var/folders/x/app"},
        {"/tmp/a", "/private/tmp/a"},
        {"/etc/hosts", "/private/etc/hosts"},
        {"/private/var/x", "/private/var/x"},
        {"/variable/x", "/variable/x"},
        {"/var", "/var"},
        {"/Applications/X.app/X", "/Applications/X.app/X"},
    };
    for (const auto& c : cases) EXPECT_EQ(SimulatorCommands::privatePath(c.path), c.expected) << c.path;
}

TEST(SimulatorCommandsPaths, AProcesssExecutableIsReadAndPrivate) {
    {
        // Only the calls in this block are given the fake process list; those after it name none
        // and take the default.
        testing::FakeProcFolder proc;
        proc.setExecutable(321, "/var/folders/ab/Simulator/App.app/App");
        proc.setExecutable(322, "/usr/bin/true");
        const auto processes = proc.processes();
        EXPECT_EQ(SimulatorCommands::executablePath(321, processes), "/private/var/folders/ab/Simulator/App.app/App");
        EXPECT_EQ(SimulatorCommands::executablePath(322, processes), "/usr/bin/true");
        // No executable was set for 323, so the answer is nullopt and not an empty path.
        EXPECT_EQ(SimulatorCommands::executablePath(323, processes), std::nullopt);
    }
    // Cut down to 32 bits, 1 << 32 would become 0, so the range has to be checked on the full
    // 64-bit value.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1} << 32})
        EXPECT_EQ(SimulatorCommands::executablePath(pid), std::nullopt) << pid;
    EXPECT_TRUE(SimulatorCommands::executablePath(::getpid()).has_value());
}

class SimulatorCommandsOnAVirtualPhone : public testing::BootedVirtualSimulator {
protected:
    SimulatorCommandsOnAVirtualPhone() : BootedVirtualSimulator(SimulatorPlatform::iOS) {}
    void SetUp() override { boot("Commands Phone"); }
};

TEST_F(SimulatorCommandsOnAVirtualPhone, TheProcessListShowsALaunchedAppAndAFailedRunIsThrown) {
    const auto pid = Simctl::launch(udid, "com.vantorel.tolvane.testapp", {}, {}, false);
    ASSERT_TRUE(pid.has_value());
    const auto processes = SimulatorCommands::processes(udid);
    const auto app = std::find_if(processes.begin(), processes.end(), [](const DeviceProcess& p) {
        return p.bundleID == std::optional<std::string>("com.vantorel.tolvane.testapp");
    });
    // Has to be fatal, since the iterator is dereferenced right after.
    ASSERT_NE(app, processes.end());
    EXPECT_EQ(app->pid, *pid);
    EXPECT_TRUE(app->isApp);
    EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                               [](const DeviceProcess& a, const DeviceProcess& b) { return a.pid < b.pid; }));

    SimulatorCommands::postNotification(udid, "com.example.posted");
    const auto runs = sims.invocations();
    EXPECT_NE(std::find(runs.begin(), runs.end(),
                        std::vector<std::string>{"simctl", "spawn", udid, "notifyutil", "-p", "com.example.posted"}),
              runs.end());

    // From here on the phone is off: a run that fails must surface as Simctl::Failure, not as an
    // empty list or a silent return.
    sims.run({"simctl", "shutdown", udid});
    EXPECT_THROW(SimulatorCommands::processes(udid), Simctl::Failure);
    EXPECT_THROW(SimulatorCommands::postNotification(udid, "com.example.posted"), Simctl::Failure);
}

}  // namespace
}  // namespace tolvane
