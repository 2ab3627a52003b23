#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "logging/Log.h"
#include "logging/MacEventsLog.h"
#include "support/FakePlatformMonitors.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::FakeNetworkMonitor;
using tolvane::testing::FakeSleepWakeMonitor;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::waitUntil;
using Event = SleepWakeMonitor::Event;
using Type = NetworkInterfaceType;

namespace {

NetworkPath satisfied(std::vector<Type> used, std::vector<NetworkInterface> available, bool v4, bool v6) {
    NetworkPath path;
    path.status = NetworkPath::Status::satisfied;
    path.usedTypes = std::move(used);
    path.availableInterfaces = std::move(available);
    path.supportsIPv4 = v4;
    path.supportsIPv6 = v6;
    return path;
}

NetworkPath withStatus(NetworkPath::Status status) {
    NetworkPath path = satisfied({Type::wifi}, {{"en0", Type::wifi}}, true, true);
    path.status = status;
    return path;
}

// The log's lines about the computer as "I text" / "E text", in the order logged.
class MacLines {
public:
    MacLines() {
        Log::setEcho([this](const std::string& line) {
            // "yyyy-MM-dd HH:mm:ss.SSS L text"
            const std::string entry = line.substr(24);
            if (entry.find(" Computer") == std::string::npos) return;
            std::lock_guard guard(lock_);
            lines_.push_back(entry);
        });
    }
    ~MacLines() { Log::setEcho({}); }

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    bool waitForCount(std::size_t count) const {
        return waitUntil([&] { return lines().size() >= count; });
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class MacEventsLogTest : public ::testing::Test {
protected:
    std::shared_ptr<MacEventsLog> make(NetworkPath first = satisfied({Type::wifi}, {{"wlan0", Type::wifi}}, true,
                                                                     true)) {
        return MacEventsLog::make({
            std::make_unique<FakeSleepWakeMonitor>(sleepWake),
            std::make_unique<FakeNetworkMonitor>(network, first),
            [this] {
                ++thermalReads;
                std::lock_guard guard(thermalLock);
                return thermal;
            },
        });
    }
    void setThermal(std::optional<ThermalState> state) {
        std::lock_guard guard(thermalLock);
        thermal = state;
    }

    MacLines log;
    std::shared_ptr<FakeSleepWakeMonitor::Probe> sleepWake = std::make_shared<FakeSleepWakeMonitor::Probe>();
    std::shared_ptr<FakeNetworkMonitor::Probe> network = std::make_shared<FakeNetworkMonitor::Probe>();
    std::mutex thermalLock;
    std::optional<ThermalState> thermal = ThermalState::nominal;
    std::atomic<int> thermalReads{0};
};

TEST_F(MacEventsLogTest, LogsSleepWakeAndEachNewNetworkPathOnceStartedOnce) {
    auto events = make();
    events->start();
    events->start();
    EXPECT_EQ(sleepWake->starts, 1);
    EXPECT_EQ(network->starts, 1);

    ASSERT_TRUE(log.waitForCount(1));
    FakeSleepWakeMonitor::post(*sleepWake, Event::willSleep);
    FakeSleepWakeMonitor::post(*sleepWake, Event::didWake);
    // The same path again is no news; a path seen before the last one is.
    FakeNetworkMonitor::post(*network, satisfied({Type::wifi}, {{"wlan0", Type::wifi}}, true, true));
    FakeNetworkMonitor::post(*network, withStatus(NetworkPath::Status::unsatisfied));
    FakeNetworkMonitor::post(*network, withStatus(NetworkPath::Status::unsatisfied));
    FakeNetworkMonitor::post(*network, satisfied({Type::wifi}, {{"wlan0", Type::wifi}}, true, true));
    FakeNetworkMonitor::post(*network, withStatus(NetworkPath::Status::requiresConnection));
    ASSERT_TRUE(log.waitForCount(6));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "I Computer network: Wi-Fi, IPv4 + IPv6",
                               "I Computer: going to sleep",
                               "I Computer: woke up",
                               "I Computer network: offline",
                               "I Computer network: Wi-Fi, IPv4 + IPv6",
                               "I Computer network: waiting for a connection",
                           }));
}

TEST_F(MacEventsLogTest, SleepAndWakeThatCantBeWatchedSaySoAndTheNetworkIsStillWatched) {
    sleepWake->failure = "Can't reach the system bus: No such file or directory.";
    auto events = make(withStatus(NetworkPath::Status::unsatisfied));
    events->start();
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "E Computer: sleep and wake can't be watched: Can't reach the system bus: No such file or "
                               "directory.",
                               "I Computer network: offline",
                           }));
}

TEST_F(MacEventsLogTest, ThermalChangesAreLoggedWhenTheStateIsReadAgain) {
    ScopedManualClock clock;
    auto events = make();
    events->start();
    ASSERT_TRUE(log.waitForCount(1));  // the first path
    ASSERT_TRUE(waitUntil([&] { return thermalReads == 1; }));

    // Each step: set the state, let the next check run, see it ran.
    const std::vector<std::optional<ThermalState>> states = {
        ThermalState::nominal, ThermalState::serious, ThermalState::serious, std::nullopt, ThermalState::critical};
    for (std::size_t i = 0; i < states.size(); ++i) {
        setThermal(states[i]);
        clock->advance(MacEventsLog::thermalCheckInterval);
        ASSERT_TRUE(waitUntil([&] { return thermalReads == static_cast<int>(i) + 2; })) << i;
    }
    ASSERT_TRUE(log.waitForCount(4));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "I Computer network: Wi-Fi, IPv4 + IPv6",
                               "I Computer: thermal state serious (the computer slows down)",
                               "I Computer: thermal state unknown",
                               "I Computer: thermal state critical (the computer slows down a lot)",
                           }));
}

TEST(MacEventsLogPathTest, DescriptionsNameUsedThenAvailableKindsInFixedOrder) {
    auto expensive = satisfied({Type::cellular}, {{"wwan0", Type::cellular}}, true, false);
    expensive.isExpensive = true;
    expensive.isConstrained = true;
    struct Case {
        NetworkPath path;
        std::string description;
    };
    const std::vector<Case> cases = {
        {satisfied({Type::wifi}, {{"wlan0", Type::wifi}}, true, true), "Wi-Fi, IPv4 + IPv6"},
        {satisfied({Type::wiredEthernet}, {{"eth0", Type::wiredEthernet}, {"wlan0", Type::wifi}}, true, false),
         "Ethernet, available: Wi-Fi, Ethernet, IPv4 only"},
        {satisfied({Type::loopback, Type::wifi, Type::other},
                   {{"utun3", Type::other}, {"wlan0", Type::wifi}, {"wlan1", Type::wifi}}, false, true),
         "Wi-Fi, other (VPN or bridge), loopback, available: Wi-Fi, other (VPN or bridge), IPv6 only"},
        {satisfied({Type::wifi}, {}, false, false), "Wi-Fi, IPv4 only"},
        {expensive, "cellular, expensive, Low Data Mode, IPv4 only"},
        {withStatus(NetworkPath::Status::unsatisfied), "offline"},
        {withStatus(NetworkPath::Status::requiresConnection), "waiting for a connection"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacEventsLog::pathDescription(c.path), c.description);
}

}  // namespace
