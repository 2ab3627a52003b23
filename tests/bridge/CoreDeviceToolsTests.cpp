#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "CoreDeviceTools.h"
#include "MacStandIns.h"
#include "RunAwaitable.h"
#include "TestSupport.h"

namespace tolvane::bridge::coredevice {
namespace {

using nlohmann::json;
using tolvane::testing::runAwaitable;
using tolvane::testing::TempDir;
using tolvane::testing::writeScript;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

Ipv6Bytes address(const char* text) { return *parseIpv6(text); }

// A listing with one device in the shape devicectl writes today
// (connectionProperties, hardwareProperties) or in the older one
// (properties/...).
json listing(json device) { return {{"result", {{"devices", json::array({std::move(device)})}}}}; }

json current(const std::string& udid, json connection, json hardware = json::object()) {
    hardware["udid"] = udid;
    return {{"identifier", "5F1A07D8-0C5E-4C45-9D9F-1C2B8E4A7B10"},
            {"connectionProperties", std::move(connection)},
            {"hardwareProperties", std::move(hardware)}};
}

TEST(CoreDeviceEntry, ReadsTheDeviceFromEitherShapeOfTheListing) {
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    Entry connected;
    connected.paired = true;
    connected.transportType = "localNetwork";
    connected.tunnelState = "connected";
    connected.tunnelAddress = address("fd6b:1c2d:3e4f::1");

    json older{{"identifier", "X"},
               {"properties",
                {{"connection",
                  {{"pairingState", "paired"},
                   {"transportType", "localNetwork"},
                   {"state", "connected"},
                   {"tunnelIPAddressString", "fd6b:1c2d:3e4f::1"}}},
                 {"hardware", {{"udid", udid}}}}}};
    json today = current(udid, {{"pairingState", "paired"},
                                {"transportType", "localNetwork"},
                                {"tunnelState", "connected"},
                                {"tunnelIPAddress", "fd6b:1c2d:3e4f::1"}});
    EXPECT_EQ(entry(listing(older), DeviceIdentifier(udid)), connected);
    EXPECT_EQ(entry(listing(today), DeviceIdentifier(udid)), connected);

    struct Case {
        const char* name;
        json device;
        std::string asked;
        std::optional<Entry> expected;
    };
    Entry watch;
    watch.paired = true;
    watch.isWatch = true;
    Entry tv;
    tv.paired = true;
    tv.isTv = true;
    Entry unpaired;
    unpaired.transportType = "wired";
    Entry noAddress = connected;
    noAddress.tunnelAddress.reset();
    const Case cases[] = {
        {"a UDID in small letters", today, "00008150-2fd40acfba0feec6", connected},
        {"found by CoreDevice's identifier", today, "5f1a07d8-0c5e-4c45-9d9f-1c2b8e4a7b10", connected},
        {"another device", today, "00008150-0000000000000000", std::nullopt},
        {"a pairing state in other letters", current(udid, {{"pairingState", "Paired"}, {"transportType", "wired"}}), udid,
         unpaired},
        {"an address that isn't IPv6",
         current(udid, {{"pairingState", "paired"},
                        {"transportType", "localNetwork"},
                        {"tunnelState", "connected"},
                        {"tunnelIPAddress", "192.0.2.1"}}),
         udid, noAddress},
        {"a watch by its type", current(udid, {{"pairingState", "paired"}}, {{"deviceType", "appleWatch"}}), udid, watch},
        {"a watch by its platform", current(udid, {{"pairingState", "paired"}}, {{"platform", "watchOS"}}), udid, watch},
        {"a TV by its type", current(udid, {{"pairingState", "paired"}}, {{"deviceType", "appleTV"}}), udid, tv},
        {"a TV by its platform", current(udid, {{"pairingState", "paired"}}, {{"deviceType", "iPhone"}, {"platform", "tvOS"}}),
         udid, tv},
        {"values that aren't texts", current(udid, {{"pairingState", true}, {"transportType", 3}}), udid, Entry{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry(listing(c.device), DeviceIdentifier(c.asked)), c.expected) << c.name;

    EXPECT_EQ(entry(json::object(), DeviceIdentifier(udid)), std::nullopt);
    EXPECT_EQ(entry(json{{"result", {{"devices", "none"}}}}, DeviceIdentifier(udid)), std::nullopt);
    // The UDID is looked for on every device before any identifier.
    json byIdentifier = current("00008150-1111111111111111", {{"pairingState", "paired"}});
    byIdentifier["identifier"] = udid;
    json byUdid = current(udid, {{"pairingState", "paired"}, {"transportType", "wired"}});
    json both{{"result", {{"devices", json::array({byIdentifier, byUdid})}}}};
    EXPECT_EQ(entry(both, DeviceIdentifier(udid))->transportType, "wired");
}

TEST(CoreDeviceEntry, ReachabilityFollowsTheTransportThePairingAndTheTunnel) {
    struct Case {
        std::optional<std::string> transport;
        std::optional<std::string> tunnel;
        bool paired;
        std::uint32_t restriction;
        bool reachable;
        std::string described;
    };
    const Case cases[] = {
        {"localNetwork", "connected", true, 1, false, "localNetwork, tunnel connected"},
        {"localNetwork", "connected", true, 2, true, "localNetwork, tunnel connected"},
        {"localNetwork", "disconnected", true, 0, true, "localNetwork, tunnel disconnected"},
        {"wired", "connected", true, 0, true, "wired, tunnel connected"},
        {"wired", "connected", true, 2, false, "wired, tunnel connected"},
        {"wired", std::nullopt, true, 1, true, "wired, tunnel unknown"},
        {"wired", "unavailable", true, 0, false, "wired, tunnel unavailable"},
        {std::nullopt, "unavailable", true, 0, false, "not on any link, tunnel unavailable"},
        {"wired", "connected", false, 0, false, "not paired with this computer's CoreDevice"},
    };
    for (const auto& c : cases) {
        Entry e;
        e.transportType = c.transport;
        e.tunnelState = c.tunnel;
        e.paired = c.paired;
        EXPECT_EQ(e.reachable(c.restriction), c.reachable) << c.described << " / " << c.restriction;
        EXPECT_EQ(describe(e), c.described);
    }
    EXPECT_EQ(describe(std::nullopt), "not paired with this computer's CoreDevice");
}

TEST(CoreDeviceEntry, OnlyPlainUdidsGoToTheTools) {
    EXPECT_TRUE(plainUdid("00008150-2FD40ACFBA0FEEC6"));
    EXPECT_TRUE(plainUdid("5F1A07D8-0C5E-4C45-9D9F-1C2B8E4A7B10"));
    for (const char* bad : {"", "a\"b", "x AND process == \"y\"", "../x", "a b", "é", "\n"})
        EXPECT_FALSE(plainUdid(bad)) << bad;
    EXPECT_FALSE(plainUdid(std::string(65, 'A')));
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(CoreDeviceRun, YieldsWhatTheChildPrintedWhateverItsStatus) {
    TempDir dir;
    auto tool = writeScript(dir, "tool", "echo \"$@\"; echo on-stderr >&2; exit 3");
    EXPECT_EQ(runAwaitable(run(tool, {"list", "two words"})), "list two words\n");
    // Standard input is the null device: a reader sees its end at once.
    auto reader = writeScript(dir, "reader", "cat; echo read");
    EXPECT_EQ(runAwaitable(run(reader, {})), "read\n");
}

TEST(CoreDeviceRun, AMissingProgramNamesItsPathAndTheSystemsText) {
    try {
        runAwaitable(run("/nonexistent/devicectl", {}));
        FAIL() << "no failure";
    } catch (const ToolFailure& failure) {
        EXPECT_STREQ(failure.what(), "/nonexistent/devicectl: No such file or directory");
    }
}

TEST(CoreDeviceRun, AChildPastItsLimitIsKilledAndDidntAnswer) {
    TempDir dir;
    auto pidFile = dir / "pid";
    auto sleeper = writeScript(dir, "sleeper", "echo $$ > " + pidFile.string() + "; exec sleep 600");
    try {
        runAwaitable(runWithin(std::chrono::milliseconds(500), sleeper, {}));
        FAIL() << "no failure";
    } catch (const ToolFailure& failure) {
        EXPECT_EQ(failure.what(), sleeper + " didn't answer");
    }
    pid_t pid = std::stoi(tolvane::testing::readFile(pidFile));
    EXPECT_TRUE(gone(pid));
}

TEST(CoreDeviceRun, ACallerThatGivesUpLeavesNoChildBehind) {
    TempDir dir;
    auto pidFile = dir / "pid";
    auto sleeper = writeScript(dir, "sleeper", "echo $$ > " + pidFile.string() + "; exec sleep 600");
    auto givingUp = [&]() -> quellink::Awaitable<void> {
        auto finished = co_await quellink::withTimeout(runWithin(std::chrono::seconds(60), sleeper, {}),
                                                       std::chrono::milliseconds(500));
        EXPECT_FALSE(finished.has_value());
    };
    runAwaitable(givingUp());
    pid_t pid = std::stoi(tolvane::testing::readFile(pidFile));
    EXPECT_TRUE(gone(pid));
}

TEST(CoreDeviceList, ReadsTheListingOrSaysWhyNot) {
    TempDir dir;
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    auto args = dir / "args";
    auto good = writeScript(dir, "good",
                       "echo \"$@\" > " + args.string() + "; cat <<'EOF'\n" +
                           listing(current(udid, {{"pairingState", "paired"}, {"transportType", "wired"}})).dump() +
                           "\nEOF");
    auto entryRead = runAwaitable(list(good, DeviceIdentifier(udid)));
    ASSERT_TRUE(entryRead);
    EXPECT_EQ(entryRead->transportType, "wired");
    EXPECT_EQ(tolvane::testing::readFile(args), "list devices --json-output - --quiet\n");
    EXPECT_EQ(runAwaitable(list(good, DeviceIdentifier("00008150-0000000000000000"))), std::nullopt);

    auto garbage = writeScript(dir, "garbage", "echo 'not json'");
    try {
        runAwaitable(list(garbage, DeviceIdentifier(udid)));
        FAIL() << "no failure";
    } catch (const ToolFailure& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind("devicectl's list: ", 0), 0u) << failure.what();
    }
}

TEST(CoreDeviceList, DevicectlIsFoundThroughXcrun) {
    auto found = runAwaitable(findDevicectl(tolvane::testing::binPath("xcrun").string()));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::filesystem::path(*found).filename(), "devicectl");
    TempDir dir;
    EXPECT_EQ(runAwaitable(findDevicectl(writeScript(dir, "xcrun", "echo /nonexistent/devicectl"))), std::nullopt);
    EXPECT_EQ(runAwaitable(findDevicectl("/nonexistent/xcrun")), std::nullopt);
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
