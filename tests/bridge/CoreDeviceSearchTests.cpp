// The RSD port search and netstat's launchd job against the Mac tools'
// stand-ins, with a virtual iPhone's network face hosted in the test: its
// RSD really answers on ::1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <iterator>
#include <sstream>

#include "Callbacks.h"
#include "MacStandIns.h"
#include "NetstatJob.h"
#include "RsdPortSearch.h"
#include "RunAwaitable.h"
#include "StepFailure.h"

namespace tolvane::bridge::coredevice {
namespace {

using tolvane::testing::HostedFace;
using tolvane::testing::Ipv6Server;
using tolvane::testing::LoggedLines;
using tolvane::testing::MacStandIns;
using tolvane::testing::RefusedPort;
using tolvane::testing::runAwaitable;
using tolvane::testing::TempDir;

const Ipv6Bytes loopback = *parseIpv6("::1");

// Short waits, so that the tests run in seconds; the real ones are the
// defaults of SearchTimings.
SearchTimings quickSearch() {
    SearchTimings timings;
    timings.spacing = std::chrono::milliseconds(50);
    timings.handshake = std::chrono::seconds(4);
    timings.remoted = std::chrono::milliseconds(600);
    return timings;
}

class CoreDeviceSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The process-wide table may hold ::1 from an earlier test of this process.
        std::lock_guard lock(knownPorts().mutex);
        knownPorts().ports.clear();
    }
    MacStandIns mac;
    LoggedLines events;
};

std::string failureOf(quellink::Awaitable<Found> search) {
    try {
        runAwaitable(std::move(search));
    } catch (const StepFailure& failure) {
        EXPECT_EQ(failure.code(), 3);
        return failure.text();
    }
    ADD_FAILURE() << "the search found a port";
    return {};
}

TEST_F(CoreDeviceSearch, AnsweringPortIsProvedByTheDevicesOwnHandshake) {
    HostedFace phone(mac);
    auto turn = turns(loopback);
    auto tried = [&](const std::string& udid) {
        return runAwaitable([&]() -> quellink::Awaitable<PortOutcome> {
            auto held = co_await turn->take();
            co_return co_await tryPort(*turn, DeviceIdentifier(udid), loopback, {}, phone.rsdPort(),
                                       quickSearch());
        }());
    };
    auto found = tried(phone.udid());
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.tries, 1u);
    EXPECT_EQ(found.found->local, loopback);
    EXPECT_EQ(found.found->port, phone.rsdPort());
    EXPECT_TRUE(found.found->rsd.properties.contains("UniqueDeviceID"));

    auto other = tried("00008150-1111111111111111");
    EXPECT_FALSE(other.found);
    EXPECT_EQ(other.miss.describe(), "another device's (" + phone.udid() + ")");
    EXPECT_EQ(other.tries, 1u);  // never retried
}

TEST_F(CoreDeviceSearch, EachMissIsRetriedUpToItsLimit) {
    auto turn = turns(loopback);
    struct Case {
        Ipv6Server::Answer answer;
        TryLimits limits;
        std::string line;
        int connections;
    };
    const Case cases[] = {
        {Ipv6Server::Answer::closeAtOnce, {4, 4, 4}, " reset \u00d74", 4},
        {Ipv6Server::Answer::closeAtOnce, {1, 1, 1}, " reset", 1},
        {Ipv6Server::Answer::garbage, {4, 4, 2}, " not RSD \u00d72", 2},
    };
    for (const auto& c : cases) {
        Ipv6Server server(c.answer);
        Asked asked;
        runAwaitable([&]() -> quellink::Awaitable<void> {
            auto held = co_await turn->take();
            auto outcome = co_await tryPort(*turn, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"), loopback,
                                            c.limits, server.port(), quickSearch());
            EXPECT_FALSE(outcome.found);
            asked.missed(server.port(), outcome.miss, outcome.tries);
        }());
        EXPECT_EQ(asked.lines, (std::vector<std::string>{std::to_string(server.port()) + c.line}));
        EXPECT_EQ(server.accepted(), c.connections) << c.line;
    }

    RefusedPort refused;
    auto closed = runAwaitable([&]() -> quellink::Awaitable<PortOutcome> {
        auto held = co_await turn->take();
        co_return co_await tryPort(*turn, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"), loopback, {},
                                   refused.port(), quickSearch());
    }());
    EXPECT_EQ(closed.miss.describe(), "closed");
    EXPECT_EQ(closed.tries, 1u);
}

TEST_F(CoreDeviceSearch, SilenceIsNoAnswerAfterTheHandshakeLimit) {
    Ipv6Server silent(Ipv6Server::Answer::silence);
    auto timings = quickSearch();
    timings.handshake = std::chrono::milliseconds(300);
    auto turn = turns(loopback);
    auto outcome = runAwaitable([&]() -> quellink::Awaitable<PortOutcome> {
        auto held = co_await turn->take();
        co_return co_await tryPort(*turn, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"), loopback, {4, 2, 4},
                                   silent.port(), timings);
    }());
    EXPECT_EQ(outcome.miss.describe(), "no answer in 4 s");
    EXPECT_EQ(outcome.tries, 2u);
}

TEST_F(CoreDeviceSearch, HandshakesOnOneTunnelAreASecondApart) {
    Ipv6Server resetting(Ipv6Server::Answer::closeAtOnce);
    auto turn = turns(loopback);
    auto started = std::chrono::steady_clock::now();
    runAwaitable([&]() -> quellink::Awaitable<void> {
        auto held = co_await turn->take();
        co_await tryPort(*turn, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"), loopback, {2, 1, 1},
                         resetting.port());
        co_await tryPort(*turn, DeviceIdentifier("00008150-2FD40ACFBA0FEEC6"), loopback, {1, 1, 1},
                         resetting.port());
    }());
    // Three handshakes: two gaps of at least a second each.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(resetting.accepted(), 3);
}

TEST_F(CoreDeviceSearch, RemotedsConnectionLeadsToTheRsdAndIsRemembered) {
    HostedFace phone(mac);
    mac.hold(phone.udid());
    RefusedPort stale;
    knownPorts().remember(loopback, stale.port());
    auto found = runAwaitable(
        findRsd(std::nullopt, DeviceIdentifier(phone.udid()), events.callbacks, loopback, quickSearch()));
    EXPECT_EQ(found.port, phone.rsdPort());
    EXPECT_EQ(knownPorts().find(loopback), phone.rsdPort());
    EXPECT_TRUE(mac.jobs().empty());
    // A second search needs the cache alone.
    auto again = runAwaitable(
        findRsd(std::nullopt, DeviceIdentifier(phone.udid()), events.callbacks, loopback, quickSearch()));
    EXPECT_EQ(again.port, phone.rsdPort());
    EXPECT_TRUE(events.lines.empty()) << events.shown();
}

// When netstat can't tell (remoted shows no connection to the tunnel, or
// launchd doesn't run netstat at all) remotepairingd's log names the port.
TEST_F(CoreDeviceSearch, TheLogNamesThePortWhenNetstatCantTell) {
    struct Case {
        const char* fault;
        double age;  // of the log line, in seconds
        bool since;  // the caller waited for the tunnel
        std::string event;
    };
    const Case cases[] = {
        // An hour old: the first window (5 minutes) misses it, the second has it.
        {"netstat/hide-remoted", 3600, false,
         "CoreDevice: this computer's remoted isn't connected to the device's RSD on the tunnel; reading remotepairingd's "
         "log"},
        {"launchd/refuse-submit", 0, true,
         "CoreDevice: netstat: launchd didn't run it; reading remotepairingd's log for the tunnel's RSD port"},
    };
    for (const auto& c : cases) {
        MacStandIns fresh;
        LoggedLines seen;
        {
            std::lock_guard lock(knownPorts().mutex);
            knownPorts().ports.clear();
        }
        HostedFace phone(fresh);
        fresh.hold(phone.udid());
        fresh.fault(c.fault);
        fresh.logged("Created client device for server port " + std::to_string(phone.rsdPort()) + " for device " +
                         phone.udid(),
                     c.age);
        std::optional<Instant> since;
        if (c.since) since = std::chrono::steady_clock::now();
        auto found = runAwaitable(
            findRsd(since, DeviceIdentifier(phone.udid()), seen.callbacks, loopback, quickSearch()));
        EXPECT_EQ(found.port, phone.rsdPort()) << c.fault;
        EXPECT_TRUE(seen.saw(c.event)) << seen.shown();
    }
}

TEST_F(CoreDeviceSearch, RemotedOnAPortThatDoesntAnswerEndsTheSearchWithoutTheLog) {
    HostedFace phone(mac);
    RefusedPort dead;
    // What netstat shows of the device: remoted connected to a port that refuses.
    mac.device(phone.udid(), dead.port());
    mac.hold(phone.udid());
    mac.logged("Created client device for server port " + std::to_string(phone.rsdPort()) + " for device " +
               phone.udid());
    EXPECT_EQ(failureOf(findRsd(std::nullopt, DeviceIdentifier(phone.udid()), events.callbacks, loopback,
                                quickSearch())),
              "no RSD answered on CoreDevice's tunnel (" + std::to_string(dead.port()) + " closed)");
}

TEST_F(CoreDeviceSearch, NothingAnywhereSaysSo) {
    HostedFace phone(mac);
    mac.hold(phone.udid());
    mac.fault("netstat/hide-remoted");
    EXPECT_EQ(failureOf(findRsd(std::nullopt, DeviceIdentifier(phone.udid()), events.callbacks, loopback,
                                quickSearch())),
              "the device's RSD on CoreDevice's tunnel wasn't found (remoted isn't connected to it, and "
              "remotepairingd's log names no port)");
}

// launchctl as the bridge runs it, with every call noted: the words of each
// call, in order.
struct TracedLaunchctl {
    TempDir trace;
    std::filesystem::path wrapper = trace / "launchctl";
    std::optional<tolvane::testing::ScopedEnv> setting;
    TracedLaunchctl() {
        tolvane::testing::writeFile(wrapper, "#!/bin/sh\necho \"$@\" >> " + (trace / "calls").string() + "\nexec " +
                                                 tolvane::testing::binPath("launchctl").string() + " \"$@\"\n");
        ::chmod(wrapper.c_str(), 0755);
        setting.emplace("TOLVANE_LAUNCHCTL", wrapper.string());
    }
    std::vector<std::vector<std::string>> calls(const std::string& command) const {
        std::vector<std::vector<std::string>> out;
        std::error_code error;
        if (!std::filesystem::exists(trace / "calls", error)) return out;
        std::istringstream lines(tolvane::testing::readFile(trace / "calls"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (!w.empty() && w[0] == command) out.push_back(w);
        }
        return out;
    }
};

TEST(NetstatJobs, EachRunHasItsOwnLabelAndPrivateFileAndIsRemoved) {
    MacStandIns mac;
    TracedLaunchctl launchctl;

    auto first = runAwaitable(netstat());
    auto second = runAwaitable(netstat());
    EXPECT_NE(first.find("Active Internet connections"), std::string::npos) << first;
    EXPECT_EQ(first, second);
    EXPECT_TRUE(mac.jobs().empty());

    auto submits = launchctl.calls("submit");
    std::vector<std::string> removed;
    for (const auto& call : launchctl.calls("remove")) removed.push_back(call[1]);
    ASSERT_EQ(submits.size(), 2u);
    const std::string prefix = "com.vantorel.tolvane.netstat." + std::to_string(::getpid()) + ".";
    ASSERT_EQ(submits[0][2].rfind(prefix, 0), 0u);
    auto run = std::stoul(submits[0][2].substr(prefix.size()));
    EXPECT_EQ(submits[1][2], prefix + std::to_string(run + 1));
    EXPECT_EQ(removed, (std::vector<std::string>{submits[0][2], submits[1][2]}));
    // The output went to a private folder of its own, gone with the job.
    for (const auto& submit : submits) {
        std::filesystem::path output = submit[4];
        EXPECT_EQ(output.filename(), submit[2] + ".txt");
        EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
        EXPECT_EQ(output.parent_path().filename().string().rfind("tolvane-netstat-", 0), 0u);
    }
    EXPECT_NE(submits[0][4], submits[1][4]);
}

std::string netstatFailure() {
    try {
        runAwaitable(netstat());
    } catch (const ToolFailure& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(NetstatJobs, ARefusedSubmitLeavesNoJob) {
    MacStandIns mac;
    mac.fault("launchd/refuse-submit");
    EXPECT_EQ(netstatFailure(), "launchd didn't run it");
    EXPECT_TRUE(mac.jobs().empty());
}

TEST(NetstatJobs, AJobStillRunningAfterFiveSecondsIsRemovedAllTheSame) {
    MacStandIns mac;
    mac.fault("launchd/jobs-hang");
    EXPECT_EQ(netstatFailure(), "didn't finish within 5 s");
    EXPECT_TRUE(mac.jobs().empty());
}

TEST(NetstatJobs, ARunDroppedWhilePollingRemovesItsJobAtOnce) {
    MacStandIns mac;
    TracedLaunchctl launchctl;
    mac.fault("launchd/jobs-hang");
    runAwaitable([&]() -> quellink::Awaitable<void> {
        auto finished = co_await quellink::withTimeout(netstat(), std::chrono::seconds(1));
        EXPECT_FALSE(finished.has_value());
    }());
    // Removed before the dropped run gave the thread back, file and all.
    EXPECT_TRUE(mac.jobs().empty());
    auto submits = launchctl.calls("submit");
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(launchctl.calls("remove").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(submits[0][4]).parent_path()));
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
