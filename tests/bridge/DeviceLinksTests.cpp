#include <gtest/gtest.h>

#include "BridgeRecorder.h"
#include "DeviceLinks.h"
#include "FakeUsbmuxd.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::FakeUsbmuxd;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScopedEnv;

TEST(DeviceLinks, KeepTheDevicesLinksUsbFirstAsTheTransportAllows) {
    const std::string udid = "00008110-001A2B3C4D5E601E";
    struct Case {
        const char* what;
        std::vector<LinkCandidate> entries;
        std::uint32_t transport;
        std::vector<std::size_t> kept;
    };
    const Case cases[] = {
        {"network first, USB second", {{udid, LinkKind::Network}, {udid, LinkKind::Usb}}, 0, {1, 0}},
        {"N1, U, N2 gives U, N1, N2",
         {{udid, LinkKind::Network}, {udid, LinkKind::Usb}, {udid, LinkKind::Network}},
         0,
         {1, 0, 2}},
        {"USB only with only a network entry", {{udid, LinkKind::Network}}, 1, {}},
        {"USB only keeps USB", {{udid, LinkKind::Network}, {udid, LinkKind::Usb}}, 1, {1}},
        {"Wi-Fi only keeps other kinds", {{udid, LinkKind::Usb}, {udid, LinkKind::Other}, {udid, LinkKind::Network}},
         2,
         {1, 2}},
        {"Apple TV tunnel keeps all", {{udid, LinkKind::Other}, {udid, LinkKind::Usb}}, 3, {1, 0}},
        {"another device and a case-folded UDID",
         {{"00008110-001a2b3c4d5e601e", LinkKind::Usb}, {"other", LinkKind::Usb}, {udid, LinkKind::Usb}},
         0,
         {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseLinks(c.entries, udid, c.transport), c.kept) << c.what;
}

TEST(DeviceLinks, LabelsAndTimeLimitsFollowTheKind) {
    EXPECT_STREQ(linkLabel(LinkKind::Usb), "USB");
    EXPECT_STREQ(linkLabel(LinkKind::Network), "Wi-Fi");
    EXPECT_STREQ(linkLabel(LinkKind::Other), "Wi-Fi");
    EXPECT_EQ(linkTimeLimit(LinkKind::Usb), 10s);
    EXPECT_EQ(linkTimeLimit(LinkKind::Other), 20s);
}

TEST(DeviceLinks, AreListedFromUsbmuxd) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach({3, "00008110-001A2B3C4D5E601E", Usbmux::ConnectionType::usb, 0x12A8});
    usbmuxd.attach({5, "another-device", Usbmux::ConnectionType::usb, 0x12A8});
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());

    auto links = runAwaitable(deviceLinks(DeviceIdentifier("00008110-001A2B3C4D5E601E"), 0));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].deviceId, 3u);
    EXPECT_TRUE(links[0].connectionType.isUsb());
    EXPECT_TRUE(runAwaitable(deviceLinks(DeviceIdentifier("00008110-001A2B3C4D5E601E"), 2)).empty());
    EXPECT_TRUE(usbmuxd.waitFor([](const FakeUsbmuxd::State& state) { return state.open == 0; }));
}

TEST(DeviceLinks, FailuresNameUsbmuxdAndTheLibraryError) {
    tolvane::testing::TempDir nowhere;
    {
        ScopedEnv address("USBMUXD_SOCKET_ADDRESS", (nowhere.path() / "usbmuxd").string());
        try {
            runAwaitable(deviceLinks(DeviceIdentifier("udid"), 0));
            FAIL() << "no usbmuxd listens there";
        } catch (const StepFailure& failure) {
            EXPECT_EQ(failure.text().rfind("usbmuxd unavailable: Socket(", 0), 0u) << failure.text();
        }
    }
    FakeUsbmuxd usbmuxd;
    usbmuxd.hangUpOn("ListDevices");
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    try {
        runAwaitable(deviceLinks(DeviceIdentifier("udid"), 0));
        FAIL() << "usbmuxd hung up";
    } catch (const StepFailure& failure) {
        EXPECT_EQ(failure.text().rfind("usbmuxd: ", 0), 0u) << failure.text();
        EXPECT_EQ(failure.text().find("unavailable"), std::string::npos);
    }
}

TEST(ThroughUsbmuxd, AnEmptyListTriesNothingAndKeepsTheOutputs) {
    testing::BridgeRecorder recorder;
    std::string lastError = "before";
    std::int64_t issueCode = 9;
    auto tunnel = runAwaitable(throughUsbmuxd(recorder.callbacks(), lastError, issueCode, {}, true));
    EXPECT_FALSE(tunnel);
    EXPECT_EQ(lastError, "before");
    EXPECT_EQ(issueCode, 9);
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(ThroughUsbmuxd, AFailedLinkIsLoggedWithItsLabelAndTheNextIsTried) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.setConnectResult(3);  // usbmuxd refuses every port
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    testing::BridgeRecorder recorder;
    std::string lastError;
    std::int64_t issueCode = 3;
    std::vector<quellink::UsbmuxdDevice> links{
        {quellink::UsbmuxdDevice::Connection::Usb{}, "udid", 3},
        {quellink::UsbmuxdDevice::Connection::Unknown{"WiFi"}, "udid", 4},
    };
    auto tunnel = runAwaitable(throughUsbmuxd(recorder.callbacks(), lastError, issueCode, links, false));
    EXPECT_FALSE(tunnel);
    auto logs = recorder.events(3);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("0 tunnel failed — USB: CoreDeviceProxy: ", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1].rfind("0 tunnel failed — Wi-Fi: CoreDeviceProxy: ", 0), 0u) << logs[1];
    EXPECT_EQ(lastError.rfind("Wi-Fi: CoreDeviceProxy: ", 0), 0u);
    EXPECT_EQ(issueCode, 3);
}

TEST(ThroughUsbmuxd, ALinkThatDoesNotAnswerTimesOut) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.stayQuiet("Connect");
    ScopedEnv address("USBMUXD_SOCKET_ADDRESS", usbmuxd.socketPath());
    testing::BridgeRecorder recorder;
    std::string lastError;
    std::int64_t issueCode = 3;
    std::vector<quellink::UsbmuxdDevice> links{{quellink::UsbmuxdDevice::Connection::Usb{}, "udid", 3}};
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runAwaitable(throughUsbmuxd(recorder.callbacks(), lastError, issueCode, links, false)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(lastError, "USB: timed out");
    EXPECT_EQ(recorder.events(3), std::vector<std::string>{"0 tunnel failed — USB: timed out"});
}

}  // namespace
}  // namespace tolvane::bridge::session
