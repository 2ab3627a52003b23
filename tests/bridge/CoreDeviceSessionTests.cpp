// A session through the C interface reaching the virtual iPhone the way a
// Mac reaches a Wi-Fi device through CoreDevice: devicectl lists it, a
// holder keeps CoreDevice's tunnel up, the RSD port is found on the tunnel
// (the device's face on loopback) and the link is lent by UDID.
#include <gtest/gtest.h>

#include "PhoneSession.h"

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "DeviceLinks.h"
#include "RpTunnel.h"
#include "MacStandIns.h"
#include "RunAwaitable.h"
#include "TunnelHolder.h"
#include "VirtualIPhone.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::MacStandIns;
using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;
using tolvane::testing::waitUntil;

VirtualIPhone::Options onTheNetwork(const MacStandIns& mac) {
    VirtualIPhone::Options options;
    options.trust = VirtualIPhone::Trust::startTrusted;
    options.network = mac.mac();
    return options;
}

struct NetworkSession {
    MacStandIns mac;
    VirtualIPhone phone{onTheNetwork(mac)};
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    std::optional<ScopedEnv> tunnel;
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = nullptr;

    NetworkSession(std::uint32_t transport, bool coreDeviceOnly) {
        if (coreDeviceOnly)
            tunnel.emplace("TOLVANE_TUNNEL", "coredevice");
        else
            tunnel.emplace("TOLVANE_TUNNEL", nullptr);
        session = harness_session_new(phone.udid().c_str(), recorder);
        tb_session_set_transport(session, transport);
        EXPECT_EQ(tb_session_start(session), 0);
    }
    ~NetworkSession() {
        end();
        harness_recorder_free(recorder);
    }
    void end() {
        if (!session) return;
        tb_session_stop(session);
        tb_session_free(session);
        session = nullptr;
    }

    std::vector<std::string> events() const { return testing::harnessEvents(recorder); }
    bool sawStarting(const std::string& prefix) const {
        auto all = events();
        return std::any_of(all.begin(), all.end(), [&](const auto& e) { return e.rfind(prefix, 0) == 0; });
    }
    std::string shown() const { return testing::harnessEventsText(recorder); }
    std::uint16_t rsdPort() const {
        return standin::mac::findDevice(phone.udid())->fields.value("rsdPort", 0);
    }
};

TEST(CoreDeviceSession, ASessionToldToUseCoreDeviceReachesTheDevicesRsdOnItsTunnel) {
    NetworkSession wifi(0, true);
    ASSERT_GE(harness_wait_event(wifi.recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 60000), 0) << wifi.shown();
    EXPECT_TRUE(wifi.sawStarting("5 2 wifi")) << wifi.shown();
    EXPECT_TRUE(wifi.sawStarting("1 2 tunnel ready (wifi)")) << wifi.shown();
    EXPECT_TRUE(wifi.sawStarting("3 0 connected through CoreDevice's tunnel (Wi-Fi, ::1 port " +
                                 std::to_string(wifi.rsdPort()) + ") in "))
        << wifi.shown();
    EXPECT_TRUE(standin::mac::tunnelHeld(wifi.phone.udid()));

    // A second caller (a device task) borrows the session's link and reaches
    // the same device through it.
    auto lent = coredevice::heldTunnel(DeviceIdentifier(wifi.phone.udid()));
    ASSERT_TRUE(lent) << wifi.shown();
    auto rsd = tolvane::testing::runAwaitable([&]() -> quellink::Awaitable<quellink::rsd::RsdHandshake> {
        auto stream = co_await lent->first.connectToServicePort(wifi.rsdPort());
        co_return co_await quellink::rsd::RsdHandshake::create(std::move(stream));
    }());
    ASSERT_TRUE(rsd.properties.contains("UniqueDeviceID"));
    EXPECT_EQ(*rsd.properties.at("UniqueDeviceID").string(), wifi.phone.udid());
    lent.reset();

    // The session ends: the tunnel is let go and nothing is lent any more.
    wifi.end();
    EXPECT_EQ(coredevice::heldTunnel(DeviceIdentifier(wifi.phone.udid())), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !standin::mac::tunnelHeld(wifi.phone.udid()); }, std::chrono::seconds(20)));
}

TEST(CoreDeviceSession, WiFiOnlyTakesCoreDevicesWayWhenUsbmuxdHasNoWiFiLink) {
    NetworkSession wifi(2, false);
    ASSERT_GE(harness_wait_event(wifi.recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 60000), 0) << wifi.shown();
    EXPECT_TRUE(wifi.sawStarting("3 0 usbmuxd has no Wi-Fi link to the device: trying CoreDevice's (Xcode's) connection"))
        << wifi.shown();
    EXPECT_TRUE(wifi.sawStarting("1 2 tunnel ready (wifi)")) << wifi.shown();
    EXPECT_FALSE(wifi.sawStarting("5 1 usb")) << wifi.shown();
}

// Paired for remote pairing over USB, the device gets the bridge's own
// tunnel inside CoreDevice's: pair-verify on the control port remotepairingd
// is connected to, TLS-PSK to the listener it opens, RSD through the
// user-space stack.
TEST(CoreDeviceSession, APairedDeviceGetsOurOwnTunnelInsideCoreDevices) {
    MacStandIns mac;
    VirtualIPhone phone{onTheNetwork(mac)};
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    ScopedEnv tunnel{"TOLVANE_TUNNEL", "coredevice"};
    auto links = tolvane::testing::runAwaitable(session::deviceLinks(DeviceIdentifier(phone.udid()), 1));
    ASSERT_FALSE(links.empty());
    try {
        tolvane::testing::runAwaitable(rpTunnel::ensurePaired(links.front(), DeviceIdentifier(phone.udid())));
    } catch (const rpTunnel::AttemptFailure& failure) {
        if (std::string(failure.what()) == "not built yet") GTEST_SKIP() << "this bridge can't pair for its own tunnel yet";
        FAIL() << failure.what();
    }

    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(phone.udid().c_str(), recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    const bool ready = harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 60000) >= 0;
    std::string shown;
    HarnessReport report{};
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        shown += std::to_string(report.kind) + " " + std::to_string(report.code) + " " + report.text + "\n";
    const auto controlPort = standin::mac::findDevice(phone.udid())->fields.value("controlPort", 0);
    EXPECT_TRUE(ready) << shown;
    EXPECT_NE(shown.find("3 0 connected through our own tunnel inside CoreDevice's (Wi-Fi, control port " +
                         std::to_string(controlPort) + ", RSD port "),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("1 2 tunnel ready (wifi)"), std::string::npos) << shown;
    // Lent by UDID as the nested tunnel it is.
    auto lent = coredevice::heldTunnel(DeviceIdentifier(phone.udid()));
    ASSERT_TRUE(lent);
    EXPECT_TRUE(std::holds_alternative<Link::Nested>(lent->first.variant()));
    lent.reset();
    tb_session_stop(session);
    tb_session_free(session);
    harness_recorder_free(recorder);
    EXPECT_EQ(coredevice::heldTunnel(DeviceIdentifier(phone.udid())), std::nullopt);
}

TEST(CoreDeviceSession, ADeviceCoreDeviceDoesNotKnowKeepsTheUsualFailure) {
    MacStandIns mac;
    ScopedEnv tunnel("TOLVANE_TUNNEL", "coredevice");
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new("00008150-0000000000000001", recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_ERROR, TB_FAILURE_NOT_CONNECTED, 60000), 0);
    HarnessReport report;
    bool said = false;
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        said = said || std::string(report.text) ==
                           "CoreDevice: CoreDevice doesn't reach the device either (not paired with this computer's "
                           "CoreDevice)";
    EXPECT_TRUE(said);
    tb_session_stop(session);
    tb_session_free(session);
    harness_recorder_free(recorder);
}

}  // namespace
}  // namespace tolvane::bridge
