#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "AttemptContext.h"
#include "BridgeRecorder.h"
#include "ConnectionAttempt.h"
#include "RunAwaitable.h"
#include "SessionTestTunnel.h"
#include "StreamStart.h"
#include "TestSupport.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using bridge::testing::BridgeRecorder;
using bridge::testing::endedTunnel;
using bridge::testing::displayServiceOnly;
using bridge::testing::handshakeWith;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScopedEnv;

const quellink::UsbmuxdDevice usbLink{quellink::UsbmuxdDevice::Connection::Usb{}, "udid", 3};
const quellink::UsbmuxdDevice wifiLink{quellink::UsbmuxdDevice::Connection::Network{"192.168.1.20"}, "udid", 4};

// A link search whose steps say what the test scripts and record how they
// were asked.
struct SearchScript {
    std::optional<std::string> linksFail;
    std::vector<quellink::UsbmuxdDevice> links;
    std::string lastError;  // what through_usbmuxd leaves
    std::optional<std::int64_t> issueCode;
    std::optional<StepFailure> coreDeviceFails;  // else CoreDevice gives a tunnel

    std::vector<std::size_t> triedLinks;  // list sizes handed to through_usbmuxd
    std::vector<bool> pairedOwnTunnel;
    int coreDeviceCalls = 0;

    LinkSearchSteps steps() {
        LinkSearchSteps steps;
        steps.deviceLinks = [this](
                                const DeviceIdentifier&,
                                std::uint32_t) -> quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>> {
            if (linksFail) throw StepFailure(*linksFail);
            co_return links;
        };
        steps.throughUsbmuxd = [this](const Callbacks&, std::string& error, std::int64_t& code,
                                      std::vector<quellink::UsbmuxdDevice> tried,
                                      bool pair) -> quellink::Awaitable<std::optional<UsbmuxdTunnel>> {
            triedLinks.push_back(tried.size());
            pairedOwnTunnel.push_back(pair);
            if (!tried.empty()) {
                error = lastError;
                if (issueCode) code = *issueCode;
            }
            co_return std::nullopt;
        };
        steps.coreDevice = [this](const DeviceIdentifier&, const Callbacks&,
                                  std::uint32_t) -> quellink::Awaitable<Tunnel> {
            ++coreDeviceCalls;
            if (coreDeviceFails) throw *coreDeviceFails;
            // Braced lists inside coroutines trip the compiler: built here.
            quellink::rsd::RsdHandshake rsd = displayServiceOnly();
            Tunnel tunnel = co_await endedTunnel(std::move(rsd));
            tunnel.isUsb = false;
            const std::string address = "fd00::1";
            tunnel.address = address;  // CoreDevice's route never has one
            co_return tunnel;
        };
        return steps;
    }
};

// What the search found; the tunnel itself is dropped on its runtime.
struct Found {
    bool isUsb;
    std::optional<std::string> address;
    std::string linkText;
    std::string readyText;
};
struct Searched {
    std::optional<StepFailure> failure;
    std::optional<Found> tunnel;
};

Searched search(SearchScript& script, std::uint32_t transport, BridgeRecorder& recorder) {
    auto steps = script.steps();
    Callbacks callbacks = recorder.callbacks();
    const std::string udid = "udid";
    return runAwaitable([&]() -> quellink::Awaitable<Searched> {
        Searched searched;
        try {
            Tunnel tunnel = co_await connectTunnel(DeviceIdentifier(udid), transport, callbacks, steps);
            searched.tunnel = Found{tunnel.isUsb, tunnel.address, linkText(tunnel), tunnelReadyText(tunnel)};
        } catch (const StepFailure& failure) {
            searched.failure.emplace(failure);
        }
        co_return searched;
    }());
}

TEST(LinkSearch, UsbOnlyFailsAtOnceWhenUsbmuxdCannotBeAsked) {
    ScopedEnv tunnelVariable("TOLVANE_TUNNEL", nullptr);
    SearchScript script;
    script.linksFail = "usbmuxd unavailable: Socket(Os { code: 2, kind: NotFound })";
    BridgeRecorder recorder;
    Searched searched = search(script, 1, recorder);
    ASSERT_TRUE(searched.failure);
    EXPECT_EQ(searched.failure->code(), 3);
    EXPECT_EQ(searched.failure->text(), *script.linksFail);
    EXPECT_TRUE(script.triedLinks.empty());
    EXPECT_EQ(script.coreDeviceCalls, 0);
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(LinkSearch, GivesUpWithTheLastErrorOrSaysTheDeviceIsNotConnected) {
    ScopedEnv tunnelVariable("TOLVANE_TUNNEL", nullptr);
    struct Case {
        const char* what;
        std::uint32_t transport;
        std::vector<quellink::UsbmuxdDevice> links;
        std::string lastError;
        std::optional<std::int64_t> issueCode;
        std::optional<StepFailure> coreDevice;
        std::string message;
        std::int64_t code;
        int coreDeviceCalls;
    };
    const Case cases[] = {
        {"Wi-Fi only, nothing anywhere", 2, {}, "", {}, StepFailure("not reachable", 2),
         "device is not connected over Wi-Fi", 2, 1},
        {"USB only, no USB link", 1, {}, "", {}, {}, "device is not connected over USB", 2, 0},
        {"automatic, nothing anywhere", 0, {}, "", {}, StepFailure("not reachable", 2), "device is not connected", 2, 1},
        {"a link timed out and CoreDevice failed too", 0, {usbLink}, "USB: timed out", {},
         StepFailure("not trusted", 9), "USB: timed out", 3, 1},
        {"CoreDevice's issue when no link said anything", 0, {}, "", {}, StepFailure("not trusted", 9),
         "Wi-Fi: not trusted", 9, 1},
        {"a device issue skips CoreDevice", 0, {usbLink}, "USB: CoreDeviceProxy: DeviceLocked", 8, {},
         "USB: CoreDeviceProxy: DeviceLocked", 8, 0},
        {"USB only never asks CoreDevice", 1, {usbLink}, "USB: timed out", {}, {}, "USB: timed out", 3, 0},
    };
    for (const auto& c : cases) {
        SearchScript script;
        script.links = c.links;
        script.lastError = c.lastError;
        script.issueCode = c.issueCode;
        script.coreDeviceFails = c.coreDevice;
        BridgeRecorder recorder;
        Searched searched = search(script, c.transport, recorder);
        ASSERT_TRUE(searched.failure) << c.what;
        EXPECT_EQ(searched.failure->text(), c.message) << c.what;
        EXPECT_EQ(searched.failure->code(), c.code) << c.what;
        EXPECT_EQ(script.coreDeviceCalls, c.coreDeviceCalls) << c.what;
        EXPECT_EQ(script.pairedOwnTunnel, std::vector<bool>{c.transport != 1}) << c.what;
        if (c.coreDevice) {
            EXPECT_NE(std::find(recorder.events(3).begin(), recorder.events(3).end(), "0 CoreDevice: " + c.coreDevice->text()),
                      recorder.events(3).end())
                << c.what;
        }
    }
}

TEST(LinkSearch, TheCoreDeviceRouteIsTakenWithoutAUsbmuxdLinkToTheNetwork) {
    ScopedEnv tunnelVariable("TOLVANE_TUNNEL", nullptr);
    SearchScript script;
    script.linksFail = "usbmuxd unavailable: Socket(…)";
    BridgeRecorder recorder;
    Searched searched = search(script, 0, recorder);
    ASSERT_TRUE(searched.tunnel);
    EXPECT_FALSE(searched.tunnel->isUsb);
    EXPECT_FALSE(searched.tunnel->address);
    EXPECT_EQ(searched.tunnel->linkText, "wifi");
    EXPECT_EQ(searched.tunnel->readyText, "tunnel ready (wifi)");
    EXPECT_EQ(recorder.events(3),
              (std::vector<std::string>{"0 usbmuxd unavailable: Socket(…)",
                                        "0 usbmuxd has no Wi-Fi link to the device: trying CoreDevice's (Xcode's) connection"}));

    // A network link listed by usbmuxd: CoreDevice is tried without that line.
    SearchScript listed;
    listed.links = {usbLink, wifiLink};
    listed.lastError = "Wi-Fi: timed out";
    BridgeRecorder quiet;
    ASSERT_TRUE(search(listed, 0, quiet).tunnel);
    EXPECT_TRUE(quiet.events(3).empty());
}

TEST(LinkSearch, TheTunnelVariableOrTheAppleTvTransportGoStraightToCoreDevice) {
    for (auto [variable, transport] : {std::pair<const char*, std::uint32_t>{"coredevice", 0}, {nullptr, 3}}) {
        std::optional<ScopedEnv> tunnelVariable;
        if (variable)
            tunnelVariable.emplace("TOLVANE_TUNNEL", variable);
        else
            tunnelVariable.emplace("TOLVANE_TUNNEL", nullptr);
        SearchScript script;
        script.links = {usbLink};
        BridgeRecorder recorder;
        ASSERT_TRUE(search(script, transport, recorder).tunnel);
        EXPECT_EQ(script.triedLinks, std::vector<std::size_t>{0});
        EXPECT_EQ(script.coreDeviceCalls, 1);
    }
    EXPECT_FALSE(straightToCoreDevice(0, "CoreDevice"));
    EXPECT_FALSE(straightToCoreDevice(1, ""));
}

TEST(LinkSearch, TheLinkEventNamesTheAddressOfANetworkLink) {
    runAwaitable([]() -> quellink::Awaitable<void> {
        quellink::rsd::RsdHandshake none;
        Tunnel tunnel = co_await endedTunnel(none);
        EXPECT_EQ(linkText(tunnel), "usb");
        tunnel.isUsb = false;
        const std::string address = "192.168.1.20";
        tunnel.address = address;
        EXPECT_EQ(linkText(tunnel), "wifi 192.168.1.20");
        EXPECT_EQ(tunnelReadyText(tunnel), "tunnel ready (wifi)");
    }());
}

}  // namespace
}  // namespace tolvane::bridge::session
