// The device services a live session uses, reached the way a session
// reaches them: the link search finds the virtual iPhone over usbmuxd,
// opens the CoreDevice tunnel and reads RSD, and each client connects to
// its service by name over that link.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "BridgeRecorder.h"
#include "PhoneLink.h"
#include "ConnectionAttempt.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "protocols/dtx/Instruments.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDevicePasteboard.h"

namespace tolvane::bridge {
namespace {

using quellink::Awaitable;
using session::Tunnel;
using tolvane::testing::runAwaitable;
namespace cds = quellink::coredevice;
namespace instruments = quellink::dtx;

constexpr const char* general = "com.apple.UIKit.pboard.general";

using testing::PhoneLink;

std::vector<std::uint32_t> pidsOf(const std::vector<instruments::RunningProcess>& processes) {
    std::vector<std::uint32_t> pids;
    for (const auto& process : processes) pids.push_back(process.pid);
    return pids;
}

TEST(DeviceServicesEndToEnd, InstrumentsListAnAppsProcessAndKillIt) {
    PhoneLink link;
    const auto launched = link.phone.control("launch com.vantorel.tolvane.testapp");
    ASSERT_EQ(launched.rfind("ok ", 0), 0u) << launched;
    const auto pid = static_cast<std::uint32_t>(std::stoul(launched.substr(3)));

    std::vector<instruments::RunningProcess> before, after;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto server = co_await tunnel.rsd.connect<instruments::RemoteServerClient>(tunnel.link);
        // The server announces what it offers first.
        auto capabilities = co_await server.readMessage(0);
        EXPECT_EQ(capabilities.data, PropertyList("_notifyOfPublishedCapabilities:"));
        auto info = co_await instruments::DeviceInfoClient::create(server);
        before = co_await info.runningProcesses();
        auto control = co_await instruments::ProcessControlClient::create(server);
        co_await control.killApp(pid);
        // One connection is served in order: the list comes after the kill.
        after = co_await info.runningProcesses();
    });

    const auto app = std::find_if(before.begin(), before.end(), [&](const auto& p) { return p.pid == pid; });
    ASSERT_NE(app, before.end());
    EXPECT_EQ(app->name, "testapp");
    EXPECT_TRUE(app->isApplication);
    EXPECT_NE(app->realAppName.find("/testapp.app/testapp"), std::string::npos) << app->realAppName;
    const auto launchd = std::find_if(before.begin(), before.end(), [](const auto& p) { return p.pid == 1; });
    ASSERT_NE(launchd, before.end());
    EXPECT_EQ(launchd->name, "launchd");
    EXPECT_FALSE(launchd->isApplication);

    auto expected = pidsOf(before);
    expected.erase(std::find(expected.begin(), expected.end(), pid));
    EXPECT_EQ(pidsOf(after), expected);
    // The device itself no longer runs it.
    for (const auto& process : link.controlJson("processes")) EXPECT_NE(process["pid"], pid);
}

TEST(DeviceServicesEndToEnd, AChannelTheServerDoesNotOfferIsRefused) {
    PhoneLink link;
    bool refused = false;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto server = co_await tunnel.rsd.connect<instruments::RemoteServerClient>(tunnel.link);
        try {
            co_await server.makeChannel("com.apple.instruments.server.services.nothing");
        } catch (const quellink::QuellinkError&) {
            refused = true;
        }
        // The connection still serves what it offers.
        auto info = co_await instruments::DeviceInfoClient::create(server);
        EXPECT_FALSE((co_await info.runningProcesses()).empty());
    });
    EXPECT_TRUE(refused);
}

TEST(DeviceServicesEndToEnd, PasteboardTextSetOnOneConnectionIsReadOnTheNext) {
    PhoneLink link;
    const std::string text = "copied on the Mac ✓";
    cds::PasteboardSnapshot read;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        {
            auto pasteboard = co_await tunnel.rsd.connect<cds::PasteboardServiceClient>(tunnel.link);
            const std::vector<std::uint8_t> bytes(text.begin(), text.end());
            co_await pasteboard.setText(general, bytes);
        }
        auto pasteboard = co_await tunnel.rsd.connect<cds::PasteboardServiceClient>(tunnel.link);
        const auto policy = cds::DataInclusionPolicy::allResolved();
        const auto snapshot = cds::PasteboardSnapshot::fromMessage(co_await pasteboard.getWithPolicy(general, policy));
        read = snapshot;
    });
    EXPECT_EQ(read.text(), text);
    EXPECT_EQ(read.changeCount, 1);
    EXPECT_EQ(read.pasteboardName, std::optional<std::string>(general));
    ASSERT_EQ(read.items.size(), 1u);
    EXPECT_EQ(read.items[0].typeIdentifiers,
              (std::vector<std::string>{"public.utf8-plain-text", "public.plain-text", "public.text"}));
    EXPECT_EQ(link.controlJson("pasteboard")["text"], text);
}

TEST(DeviceServicesEndToEnd, APromisedScreenshotIsResolvedToThePng) {
    PhoneLink link;
    ASSERT_EQ(link.phone.control("pasteboard-screenshot"), "ok");
    cds::PasteboardSnapshot promised, resolvedAll;
    std::optional<std::vector<std::uint8_t>> resolved;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto pasteboard = co_await tunnel.rsd.connect<cds::PasteboardServiceClient>(tunnel.link);
        const auto asSent = cds::DataInclusionPolicy::matchSource();
        promised = cds::PasteboardSnapshot::fromMessage(co_await pasteboard.getWithPolicy(general, asSent));
        resolved = co_await pasteboard.resolve(general, 0, "public.png");
        const auto everything = cds::DataInclusionPolicy::allResolved();
        resolvedAll = cds::PasteboardSnapshot::fromMessage(co_await pasteboard.getWithPolicy(general, everything));
    });
    // The text comes inline, the picture only as a promise with its size.
    EXPECT_EQ(promised.text(), "Screenshot");
    EXPECT_FALSE(promised.image());
    const auto promises = promised.promisedItems();
    ASSERT_EQ(promises.size(), 1u);
    EXPECT_EQ(promises[0].typeIdentifier, "public.png");
    EXPECT_EQ(promises[0].itemIndex, 0u);
    ASSERT_TRUE(resolved);
    ASSERT_TRUE(promises[0].advertisedSize);
    EXPECT_EQ(static_cast<std::int64_t>(resolved->size()), *promises[0].advertisedSize);
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(resolved->size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), resolved->begin()));
    // Asking for everything brings the same picture inline.
    const auto image = resolvedAll.image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->first, "public.png");
    EXPECT_EQ(image->second, *resolved);
}

TEST(DeviceServicesEndToEnd, SettingsAreReadAndSwitchedAndTheInterfaceTurns) {
    PhoneLink link;
    constexpr const char* getMotion = "com.apple.coredevice.action.getreducemotion";
    constexpr const char* setMotion = "com.apple.coredevice.action.setreducemotion";
    bool first = true, second = false;
    std::optional<cds::OrientationState> turned;
    std::vector<std::string> apps;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        {
            auto configuration = co_await tunnel.rsd.connect<cds::ConfigurationServiceClient>(tunnel.link);
            first = co_await configuration.getEnabled(getMotion, "reduceMotion");
            co_await configuration.setEnabled(setMotion, "reduceMotion", true);
        }
        // The device keeps the switch: a new connection reads it back.
        auto configuration = co_await tunnel.rsd.connect<cds::ConfigurationServiceClient>(tunnel.link);
        second = co_await configuration.getEnabled(getMotion, "reduceMotion");

        auto control = co_await tunnel.rsd.connect<cds::OrientationServiceClient>(tunnel.link);
        turned = co_await control.rotate(cds::RotationDirection::left);

        auto appService = co_await tunnel.rsd.connect<cds::AppServiceClient>(tunnel.link);
        auto listing = appService.listApps(cds::appListOptions(false, true, false, false, true));
        while (auto app = co_await listing.next()) apps.push_back(app->bundleIdentifier);
    });
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->orientation.kind(), cds::Orientation::Kind::landscapeLeft);
    EXPECT_FALSE(turned->locked);
    EXPECT_NE(std::find(apps.begin(), apps.end(), "com.apple.Preferences"), apps.end());
    EXPECT_NE(std::find(apps.begin(), apps.end(), "com.example.sample"), apps.end());
}

}  // namespace
}  // namespace tolvane::bridge
