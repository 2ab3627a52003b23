// When the Wi-Fi network counts as changed: the rule over a run of path
// readings, and the monitor that feeds it from a path monitor and calls its
// closure on its own queue.
#include "native/NetworkChangeMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ChildProcess.h"
#include "FakePlatformMonitors.h"
#include "TestSupport.h"
#include "foundation/DispatchQueue.h"
#include "platform/NetworkMonitor.h"

namespace tolvane {
namespace {

struct Reading {
    bool satisfied;
    std::vector<std::string> gateways;
};

TEST(WiFiNetworkChange, ChangesAreReportedOnceAndOnlyForAnotherNetworkOrAReturn) {
    const Reading down{false, {}};
    struct Case {
        const char* what;
        std::vector<Reading> readings;
        std::vector<bool> reported;
    } cases[] = {
        {"the first network seen only sets the start", {{true, {"192.168.1.1"}}}, {false}},
        {"Wi-Fi down before it was ever up", {down, down, {true, {"10.0.0.1"}}}, {false, false, false}},
        {"another router, then the same again",
         {{true, {"192.168.1.1"}}, {true, {"10.0.0.1"}}, {true, {"10.0.0.1"}}},
         {false, true, false}},
        {"down and back on the same network",
         {{true, {"192.168.1.1"}}, down, down, {true, {"192.168.1.1"}}, {true, {"192.168.1.1"}}},
         {false, false, false, true, false}},
        {"the same routers in another order", {{true, {"10.0.0.2", "10.0.0.1"}}, {true, {"10.0.0.1", "10.0.0.2"}}},
         {false, false}},
        {"IPv6 routers beside an IPv4 one don't count",
         {{true, {"192.168.1.1"}}, {true, {"fe80::1", "192.168.1.1"}}, {true, {"192.168.1.1", "fe80::2"}}},
         {false, false, false}},
        {"IPv6 routers alone do", {{true, {"fe80::1"}}, {true, {"fe80::2"}}, {true, {"FE80::0:2"}}},
         {false, true, false}},
        {"no routers, then one", {{true, {}}, {true, {"192.168.1.1"}}}, {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WiFiNetworkChange change;
        std::vector<bool> reported;
        for (const auto& reading : c.readings) reported.push_back(change.record(reading.satisfied, reading.gateways));
        EXPECT_EQ(reported, c.reported);
    }

    WiFiNetworkChange change;
    EXPECT_EQ(change, WiFiNetworkChange{});
    change.record(false, {});
    EXPECT_EQ(change, WiFiNetworkChange{}) << "nothing to remember before Wi-Fi was up";
    change.record(true, {"fe80::1", "10.0.0.9", "10.0.0.10"});
    EXPECT_EQ(change, (WiFiNetworkChange{std::string("10.0.0.10,10.0.0.9"), false}));
    change.record(false, {});
    EXPECT_EQ(change, (WiFiNetworkChange{std::string("10.0.0.10,10.0.0.9"), true}));
}

NetworkPath wifiPath(std::vector<std::string> gateways) {
    NetworkPath path;
    path.status = NetworkPath::Status::satisfied;
    path.usedTypes = {NetworkInterfaceType::wifi};
    path.supportsIPv4 = true;
    path.gateways = std::move(gateways);
    return path;
}

TEST(NetworkChangeMonitor, TheClosureRunsOnItsQueueForEachChangeAndNeverAfterTheMonitorIsGone) {
    auto probe = std::make_shared<tolvane::testing::FakeNetworkMonitor::Probe>();
    std::mutex mutex;
    std::vector<std::string> calls;  // the queue each call ran on
    auto called = [&] {
        std::lock_guard lock(mutex);
        return calls.size();
    };
    auto monitor = std::make_unique<NetworkChangeMonitor>(
        std::make_unique<tolvane::testing::FakeNetworkMonitor>(probe, wifiPath({"192.168.1.1"})), [&] {
            std::lock_guard lock(mutex);
            calls.push_back(DispatchQueue::currentLabel());
        });
    EXPECT_EQ(probe->starts.load(), 1) << "monitoring begins with the object";

    NetworkPath down;
    tolvane::testing::FakeNetworkMonitor::post(*probe, down);
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"192.168.1.1"}));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return called() == 1; }));
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"10.0.0.1"}));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return called() == 2; }));
    // Two readings that change nothing, then one that does: the queue runs
    // them in order, so a third call means the two before were heard.
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"10.0.0.1"}));
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"10.0.0.1", "fe80::1"}));
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"172.16.0.1"}));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return called() == 3; }));

    // Changes still queued when the monitor goes call nobody.
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"192.168.7.1"}));
    tolvane::testing::FakeNetworkMonitor::post(*probe, down);
    tolvane::testing::FakeNetworkMonitor::post(*probe, wifiPath({"192.168.7.1"}));
    const auto before = called();
    monitor.reset();
    const auto after = called();
    EXPECT_LE(after, before + 2);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls.size(), after) << "no call once the monitor is gone";
    for (const auto& label : calls) EXPECT_EQ(label, "tolvane.network-change");
}

// The system's Wi-Fi path from the kernel's own routes, in a network
// namespace of the test's own: a bridge link stands for the Wi-Fi card (a
// folder marks it as wireless, as sysfs would), and routes via routers on
// it come and go.
TEST(NetworkChangeMonitorKernel, RoutersOnTheWiFiLinkComeFromTheKernel) {
    tolvane::testing::TempDir root;
    tolvane::testing::TempDir out;
    std::filesystem::create_directories(root.path() / "sys/class/net/wl0/wireless");
    tolvane::testing::ChildProcess child(
        tolvane::testing::binPath("netns-network-monitor"),
        {"netns-network-monitor", "--wifi=" + root.path().string(), "expect:offline |",
         // A loopback route is no Wi-Fi.
         "lo-up", "route4-add", "bridge-add:wl0", "up:wl0", "addr4:wl0:192.168.7.2/24", "gw4-add:wl0:192.168.7.1:100",
         "expect:Wi-Fi, IPv4 only | 192.168.7.1", "expect-changes:0",
         // Wi-Fi down and back on the same network: one change.
         "gw4-delete:wl0:192.168.7.1:100", "expect:offline |", "gw4-add:wl0:192.168.7.1:100", "expect-changes:1",
         // A second router: another network.
         "gw4-add:wl0:10.0.0.1:200", "expect-changes:2", "expect:Wi-Fi, IPv4 only | 192.168.7.1 10.0.0.1"},
        out.path());
    const auto end = child.waitForEnd(std::chrono::seconds(20));
    ASSERT_TRUE(end.has_value()) << child.standardOutput();
    if (*end == tolvane::testing::ChildProcess::exitedWith(77)) GTEST_SKIP() << child.standardOutput();
    EXPECT_EQ(*end, tolvane::testing::ChildProcess::exitedWith(0)) << child.standardOutput() << child.standardError();
    const std::string output = child.standardOutput();
    std::size_t changes = 0;
    for (auto at = output.find("changed\n"); at != std::string::npos; at = output.find("changed\n", at + 1)) ++changes;
    EXPECT_EQ(changes, 2u) << output;
}

}  // namespace
}  // namespace tolvane
