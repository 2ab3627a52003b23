// CoreDevice's way to a device, step by step, against the Mac tools'
// stand-ins and a virtual iPhone's network face hosted in the test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "CoreDeviceRoute.h"
#include "MacStandIns.h"
#include "RpPairingStore.h"
#include "RunAwaitable.h"
#include "StepFailure.h"
#include "TunnelHolder.h"

namespace tolvane::bridge::coredevice {
namespace {

using tolvane::testing::HostedFace;
using tolvane::testing::LoggedLines;
using tolvane::testing::MacStandIns;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using tolvane::testing::writeScript;

ConnectTimings quickConnect() {
    ConnectTimings timings;
    timings.tunnelWait = std::chrono::milliseconds(1500);
    timings.watchTunnelWait = std::chrono::seconds(3);
    timings.holderRestartPause = std::chrono::milliseconds(300);
    timings.poll = std::chrono::milliseconds(100);
    timings.search.spacing = std::chrono::milliseconds(50);
    timings.search.remoted = std::chrono::milliseconds(600);
    return timings;
}

// The observers of the holder's name still running for a device.
int observersOf(const std::string& udid) {
    int found = 0;
    for (const auto& process : ProcessList::machine().all().value_or(std::vector<ProcessInfo>{})) {
        const std::string line = tolvane::testing::commandLineOf(process.pid);
        if (line.find("notification observe") != std::string::npos && line.find(udid) != std::string::npos &&
            line.find("tolvane-holder") == std::string::npos)
            ++found;
    }
    return found;
}

class CoreDeviceConnect : public ::testing::Test {
protected:
    MacStandIns mac;
    LoggedLines events;

    StepFailure failure(const std::string& udid, std::uint32_t transport = 0,
                        std::optional<std::string> devicectl = std::string("(the stand-in)")) {
        if (devicectl && *devicectl == "(the stand-in)") devicectl = mac.devicectl();
        try {
            runAwaitable(
                connectWith(DeviceIdentifier(udid), events.callbacks, transport, devicectl, quickConnect()));
        } catch (const StepFailure& failure) {
            return failure;
        }
        ADD_FAILURE() << "connected";
        return StepFailure("", 0);
    }
};

TEST_F(CoreDeviceConnect, NoWayThroughCoreDeviceIsCodeTwo) {
    const std::string udid = "00008150-2FD40ACFBA0FEEC6";
    TempDir scripts;
    struct Case {
        const char* name;
        std::string udid;
        std::uint32_t transport;
        std::optional<std::string> devicectl;
        std::string text;
    };
    mac.device("00008150-3333333333333333", 1);
    // A device whose face has gone: CoreDevice still lists it paired, on no link.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    mac.device("00008150-2222222222222222", 1, "iPhone", ended);
    const Case cases[] = {
        {"no devicectl", udid, 0, std::nullopt, "Xcode's devicectl isn't installed"},
        {"not listed", udid, 0, "(the stand-in)",
         "CoreDevice doesn't reach the device either (not paired with this computer's CoreDevice)"},
        {"Wi-Fi device, USB asked", "00008150-3333333333333333", 1, "(the stand-in)",
         "CoreDevice doesn't reach the device either (localNetwork, tunnel disconnected)"},
        {"a device that has gone", "00008150-2222222222222222", 0, "(the stand-in)",
         "CoreDevice doesn't reach the device either (not on any link, tunnel unavailable)"},
        {"a listing that isn't JSON", udid, 0, writeScript(scripts, "devicectl", "echo garbage"), "devicectl's list: "},
        {"a UDID no device has", "x\" OR process == \"y", 0, "(the stand-in)",
         "CoreDevice isn't asked about this device: its UDID has characters no device's UDID has"},
    };
    for (const auto& c : cases) {
        auto failed = failure(c.udid, c.transport, c.devicectl);
        EXPECT_EQ(failed.code(), 2) << c.name;
        EXPECT_EQ(failed.text().rfind(c.text, 0), 0u) << c.name << ": " << failed.text();
    }
    EXPECT_EQ(observersOf("00008150-3333333333333333"), 0);
}

TEST_F(CoreDeviceConnect, ATunnelThatNeverComesUpFailsByTheDevicesClass) {
    struct Case {
        const char* udid;
        const char* type;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {"00008150-4444444444444444", "iPhone", 3,
         "CoreDevice's tunnel didn't come up within 1 s (localNetwork, tunnel disconnected)"},
        {"00008150-5555555555555555", "appleWatch", 13,
         "CoreDevice's tunnel didn't come up within 3 s (localNetwork, tunnel disconnected)"},
    };
    for (const auto& c : cases) {
        mac.device(c.udid, 1, c.type);
        mac.fault(std::string("coredevice/") + c.udid + ".no-tunnel");
        auto failed = failure(c.udid, 2);
        EXPECT_EQ(failed.code(), c.code) << c.type;
        EXPECT_EQ(failed.text(), c.text);
        // The holder went with the failed attempt.
        EXPECT_TRUE(waitUntil([&] { return observersOf(c.udid) == 0; }, std::chrono::seconds(20))) << c.type;
    }
}

TEST_F(CoreDeviceConnect, AHolderThatQuitsEndsTheAttemptUnlessAWatchLosesItsNetwork) {
    const std::string locked = "ERROR: The device is locked. (com.apple.dt.CoreDeviceError error 2 (0x2))\n";
    const std::string network = "ERROR: The infrastructure network isn't reachable. (CoreDeviceError error 8 (0x8))\n";
    struct Case {
        const char* udid;
        const char* type;
        std::string standardError;
        std::int64_t code;
        std::string text;
        bool restarted;
    };
    const Case cases[] = {
        {"00008150-6666666666666666", "iPhone", locked, 3, "CoreDevice couldn't hold the device: The device is locked.",
         false},
        {"00008150-7777777777777777", "iPhone", network, 3,
         "CoreDevice couldn't hold the device: The infrastructure network isn't reachable.", false},
        {"00008150-8888888888888888", "appleWatch", network, 13,
         "CoreDevice couldn't hold the device: The infrastructure network isn't reachable.", true},
    };
    for (const auto& c : cases) {
        LoggedLines seen;
        mac.device(c.udid, 1, c.type);
        mac.fault(std::string("coredevice/") + c.udid + ".hold-fails", c.standardError);
        StepFailure failed("", 0);
        try {
            runAwaitable(
                connectWith(DeviceIdentifier(c.udid), seen.callbacks, 0, mac.devicectl(), quickConnect()));
        } catch (const StepFailure& thrown) {
            failed = thrown;
        }
        EXPECT_EQ(failed.code(), c.code) << c.udid;
        // A watch that keeps losing its network runs out of either its
        // restarts or its wait for the tunnel, whichever comes first.
        if (c.restarted && failed.text().rfind("CoreDevice's tunnel didn't come up within 3 s", 0) == 0)
            EXPECT_EQ(failed.text(), "CoreDevice's tunnel didn't come up within 3 s (localNetwork, tunnel disconnected)");
        else
            EXPECT_EQ(failed.text(), c.text);
        auto quits = seen.count("CoreDevice: devicectl quit: " + c.standardError.substr(0, c.standardError.size() - 1));
        if (c.restarted)
            EXPECT_GE(quits, 2u) << seen.shown();
        else
            EXPECT_EQ(quits, 1u) << seen.shown();
    }
}

TEST_F(CoreDeviceConnect, ReachesTheRsdOnCoreDevicesTunnelAndLendsTheLink) {
    HostedFace phone(mac);
    {
        session::Tunnel tunnel = runAwaitable(connectWith(DeviceIdentifier(phone.udid()), events.callbacks, 2,
                                                          mac.devicectl(), quickConnect()));
        EXPECT_EQ(tunnel.rsdPort, phone.rsdPort());
        EXPECT_FALSE(tunnel.isUsb);
        EXPECT_FALSE(tunnel.address);
        const auto* coreDevice = std::get_if<Link::CoreDevice>(&tunnel.link.variant());
        ASSERT_TRUE(coreDevice);
        EXPECT_EQ(coreDevice->device, *parseIpv6("::1"));
        EXPECT_EQ(coreDevice->host, *parseIpv6("::1"));
        EXPECT_EQ(events.count("CoreDevice: not paired for a tunnel of our own yet (it pairs over USB); using CoreDevice's"),
                  1u);
        EXPECT_EQ(events.count("connected through CoreDevice's tunnel (Wi-Fi, ::1 port " +
                               std::to_string(phone.rsdPort()) + ") in "),
                  1u)
            << events.shown();

        // A device task of the same device borrows the link while it lives.
        auto lent = heldTunnel(DeviceIdentifier(phone.udid()));
        ASSERT_TRUE(lent);
        EXPECT_EQ(lent->second.uuid, tunnel.rsd.uuid);
        // The stream is looked at on the loop it belongs to, which ends
        // with the run.
        auto connects = [&]() -> quellink::Awaitable<bool> {
            auto stream = co_await lent->first.connectToServicePort(phone.rsdPort());
            co_return stream != nullptr;
        };
        EXPECT_TRUE(runAwaitable(connects()));
        EXPECT_TRUE(standin::mac::tunnelHeld(phone.udid()));
    }
    // The last link gone, the holder lets go of the tunnel.
    EXPECT_EQ(heldTunnel(DeviceIdentifier(phone.udid())), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !standin::mac::tunnelHeld(phone.udid()); }, std::chrono::seconds(20)));
}

TEST_F(CoreDeviceConnect, AnAlreadyConnectedTunnelReadsTheLogOverItsFixedWindows) {
    HostedFace phone(mac);
    // Another holder keeps the tunnel up already; remoted shows nothing.
    mac.hold(phone.udid());
    mac.fault("netstat/hide-remoted");
    mac.logged("Created client device for server port " + std::to_string(phone.rsdPort()) + " for device " +
                   phone.udid(),
               600);
    auto tunnel = runAwaitable(
        connectWith(DeviceIdentifier(phone.udid()), events.callbacks, 0, mac.devicectl(), quickConnect()));
    EXPECT_EQ(tunnel.rsdPort, phone.rsdPort());
}

TEST_F(CoreDeviceConnect, WithAnIdentityOurOwnTunnelIsTriedFirst) {
    HostedFace phone(mac);
    rpTunnel::save(DeviceIdentifier(phone.udid()),
                   quellink::remotepairing::RpPairingFile::generate("Tolvane test"));
    auto tunnel = runAwaitable(
        connectWith(DeviceIdentifier(phone.udid()), events.callbacks, 0, mac.devicectl(), quickConnect()));
    EXPECT_EQ(tunnel.rsdPort, phone.rsdPort());
    // 49152 first, then the control port remotepairingd is connected to
    // (netstat), which this identity, paired with no device, can't pass.
    EXPECT_EQ(events.count("CoreDevice: our own tunnel didn't come up (control port " +
                           std::to_string(phone.face.controlPort()) + ": "),
              1u)
        << events.shown();
    EXPECT_EQ(events.count("connected through CoreDevice's tunnel (Wi-Fi"), 1u) << events.shown();
}

TEST_F(CoreDeviceConnect, NetstatAddsAtMostSixOfRemotepairingdsPortsAsCandidates) {
    HostedFace phone(mac);
    rpTunnel::save(DeviceIdentifier(phone.udid()),
                   quellink::remotepairing::RpPairingFile::generate("Tolvane test"));
    // remotepairingd connected to eight ports, the first of them 49152
    // (already a candidate); remoted to the RSD.
    TempDir scripts;
    std::string lines;
    for (int i = 0; i < 8; ++i)
        lines += "tcp6 0 0 ::1.5100" + std::to_string(i) + " ::1." + std::to_string(49152 + i * 10) + " ESTABLISHED " +
                 std::to_string(100 + i) + " 1 remotepairingd:401\n";
    lines += "tcp6 0 0 ::1.51010 ::1." + std::to_string(phone.rsdPort()) + " ESTABLISHED 1 1 remoted:312\n";
    ScopedEnv netstat("TOLVANE_NETSTAT", writeScript(scripts, "netstat", "printf '" + lines + "'"));
    auto tunnel = runAwaitable(
        connectWith(DeviceIdentifier(phone.udid()), events.callbacks, 0, mac.devicectl(), quickConnect()));
    EXPECT_EQ(tunnel.rsdPort, phone.rsdPort());
    // The last candidate tried is the sixth new one: 49152 + 60.
    EXPECT_EQ(events.count("CoreDevice: our own tunnel didn't come up (control port 49212: "), 1u) << events.shown();
}

TEST_F(CoreDeviceConnect, DroppingConnectWhileItWaitsEndsTheObserver) {
    const std::string udid = "00008150-9999999999999999";
    mac.device(udid, 1);
    mac.fault("coredevice/" + udid + ".no-tunnel");
    auto timings = quickConnect();
    timings.tunnelWait = std::chrono::seconds(60);
    runAwaitable([&]() -> quellink::Awaitable<void> {
        auto connected = co_await quellink::withTimeout(
            connectWith(DeviceIdentifier(udid), events.callbacks, 0, mac.devicectl(), timings),
            std::chrono::seconds(2));
        EXPECT_FALSE(connected.has_value());
    }());
    EXPECT_TRUE(waitUntil([&] { return observersOf(udid) == 0; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace tolvane::bridge::coredevice
