// The device services a live session uses, reached the way a session
// reaches them: the link search finds the virtual iPhone over usbmuxd,
// opens the CoreDevice tunnel and reads RSD, and each client connects to
// its service by name over that link.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "BridgeHarness.h"
#include "LiveSessionRequests.h"
#include "BridgeRecorder.h"
#include "PhoneLink.h"
#include "ConnectionAttempt.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "InstrumentsRequests.h"
#include "RequestHandlers.h"
#include "protocols/dtx/Instruments.h"
#include "protocols/xpc/CoreDeviceControl.h"
#include "protocols/xpc/CoreDevicePasteboard.h"

namespace tolvane::bridge {
namespace {

using quellink::Awaitable;
using session::Tunnel;
using tolvane::testing::runAwaitable;
using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;
namespace cds = quellink::coredevice;
namespace instruments = quellink::dtx;

constexpr const char* general = "general";

using testing::PhoneLink;

// The member `key` of an answer, or a text saying it isn't there: a missing
// member then fails the comparison it is in, where indexing a constant JSON
// object by a missing key would end the whole test program.
nlohmann::json memberOf(const nlohmann::json& answer, const std::string& key) {
    if (!answer.is_object()) return "(not an object: " + answer.dump() + ")";
    const auto found = answer.find(key);
    return found == answer.end() ? nlohmann::json("(no \"" + key + "\")") : *found;
}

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
    // The installed test app's executable, in its bundle.
    EXPECT_EQ(app->name, "tolvanetest");
    EXPECT_TRUE(app->isApplication);
    EXPECT_NE(app->realAppName.find("/com.vantorel.tolvane.testapp/tolvanetest.app/tolvanetest"), std::string::npos)
        << app->realAppName;
    const auto launchd = std::find_if(before.begin(), before.end(), [](const auto& p) { return p.pid == 1; });
    ASSERT_NE(launchd, before.end());
    EXPECT_EQ(launchd->name, "launchd");
    EXPECT_FALSE(launchd->isApplication);

    auto expected = pidsOf(before);
    expected.erase(std::find(expected.begin(), expected.end(), pid));
    EXPECT_EQ(pidsOf(after), expected);
    // The device itself no longer runs it.
    for (const auto& process : link.controlJson("processes")) EXPECT_NE(memberOf(process, "pid"), pid);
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
    EXPECT_EQ(memberOf(link.controlJson("pasteboard"), "text"), text);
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

TEST(DeviceServicesEndToEnd, TheProcessRequestsListTheDevicesProcessesByPid) {
    PhoneLink link;
    const auto launched = link.phone.control("launch com.example.sample");
    ASSERT_EQ(launched.rfind("ok ", 0), 0u) << launched;
    const auto pid = std::stoll(launched.substr(3));
    using nlohmann::json;
    const auto answers = link.requests({json{{"op", "processes"}},
                                        json{{"op", "process"}, {"pid", pid}},
                                        json{{"op", "process"}, {"pid", 4294967295u}},
                                        json{{"op", "process"}, {"pid", -1}},
                                        json{{"op", "process"}, {"pid", 12.0}},
                                        json{{"op", "process"}, {"pid", std::to_string(pid)}},
                                        json{{"op", "process"}}});
    ASSERT_EQ(answers.size(), 7u);
    ASSERT_TRUE(answers[0].first) << answers[0].second;
    const auto listed = memberOf(answers[0].second, "processes");
    ASSERT_TRUE(listed.is_array());
    std::vector<std::int64_t> pids;
    for (const auto& process : listed) {
        const auto each = memberOf(process, "pid");
        pids.push_back(each.is_number_integer() ? each.get<std::int64_t>() : -1);
    }
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    const auto sample = std::find_if(listed.begin(), listed.end(), [&](const json& p) { return memberOf(p, "pid") == pid; });
    ASSERT_NE(sample, listed.end());
    // The executable's path without the "/private" the device reports it with.
    EXPECT_EQ(*sample, (json{{"app", true},
                             {"name", "sample"},
                             {"path", "/var/containers/Bundle/Application/com.example.sample/sample.app/sample"},
                             {"pid", pid}}));
    EXPECT_EQ(answers[1], std::make_pair(true, json{{"name", "sample"},
                                                    {"path", memberOf(*sample, "path")},
                                                    {"pid", pid}}));
    EXPECT_EQ(answers[2], std::make_pair(true, json::object()));
    for (std::size_t i = 3; i < 7; ++i)
        EXPECT_EQ(answers[i], std::make_pair(false, json{{"error", "missing 'pid'"}})) << i;
}

TEST(DeviceServicesEndToEnd, ThePasteboardRequestsSetAndReadTextAndPromises) {
    PhoneLink link;
    using nlohmann::json;
    const auto set = link.requests({json{{"op", "set_pasteboard"}, {"text", "from the agent"}},
                                    json{{"op", "get_pasteboard"}},
                                    json{{"op", "set_pasteboard"}}});
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0], std::make_pair(true, json::object()));
    EXPECT_EQ(set[1], std::make_pair(true, json{{"image", nullptr},
                                                {"text", "from the agent"},
                                                {"types", {"public.utf8-plain-text", "public.plain-text", "public.text"}}}));
    EXPECT_EQ(set[2], std::make_pair(false, json{{"error", "missing 'text'"}}));

    // A picture over the inline threshold comes as a promise and is named, not fetched.
    ASSERT_EQ(link.phone.control("pasteboard-screenshot"), "ok");
    const auto screenshot = link.requests({json{{"op", "get_pasteboard"}}});
    ASSERT_EQ(screenshot.size(), 1u);
    EXPECT_EQ(memberOf(screenshot[0].second, "image"), "public.png");
    EXPECT_EQ(memberOf(screenshot[0].second, "text"), "Screenshot");

    // A promised text is fetched when it is at most 4 MiB, else only its size is said.
    ASSERT_EQ(link.phone.control("pasteboard-promised public.plain-text 2000000"), "ok");
    const auto fetched = link.requests({json{{"op", "get_pasteboard"}}});
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(memberOf(fetched[0].second, "text"), std::string(2000000, 'a'));
    EXPECT_FALSE(fetched[0].second.contains("too_large"));
    ASSERT_EQ(link.phone.control("pasteboard-promised public.text 5000000"), "ok");
    const auto tooLarge = link.requests({json{{"op", "get_pasteboard"}}});
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_EQ(tooLarge[0], std::make_pair(true, json{{"image", nullptr},
                                                     {"text", nullptr},
                                                     {"too_large", 5000000},
                                                     {"types", {"public.text"}}}));
}

TEST(DeviceServicesEndToEnd, WithoutTheInstrumentsServiceTheProcessRequestsSaySo) {
    PhoneLink link;
    std::vector<std::string> failures;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto without = tunnel;
        without.rsd.services.erase("com.apple.instruments.dtservicehub");
        for (const char* name : {"processes", "process"}) {
            try {
                const nlohmann::json request{{"op", name}, {"pid", 1}};
                if (std::string(name) == "processes")
                    co_await requests::processes(without);
                else
                    co_await requests::process(without, request);
            } catch (const StepFailure& failure) {
                failures.push_back(failure.text());
            }
        }
        // The daemon restart ends every process of the name and says which.
        const auto ended = co_await requests::restartDaemon(tunnel, "backboardd");
        EXPECT_EQ(ended.size(), 1u);
    });
    EXPECT_EQ(failures, (std::vector<std::string>{"instruments: ServiceNotFound", "instruments: ServiceNotFound"}));
    for (const auto& process : link.controlJson("processes")) EXPECT_NE(memberOf(process, "name"), "backboardd");
}

// Through the C interface: a live session answers the requests once it
// takes input.
TEST(DeviceServicesEndToEnd, ALiveSessionAnswersProcessAndPasteboardRequests) {
    VirtualIPhone phone;
    ASSERT_EQ(phone.control("pasteboard-text hello from the phone"), "ok");
    const auto answers = testing::askLiveSession(
        phone, {R"({"op":"get_pasteboard"})", R"({"op":"set_pasteboard","text":"from the Mac"})", R"({"op":"process","pid":1})"});
    ASSERT_TRUE(answers.live) << answers.shown;
    EXPECT_EQ(answers.replies, (std::vector<std::string>{
                           R"(1 {"image":null,"text":"hello from the phone","types":["public.utf8-plain-text","public.plain-text","public.text"]})",
                           "1 {}", R"(1 {"name":"launchd","path":"/sbin/launchd","pid":1})"}));
    const auto kept = phone.control("pasteboard");
    EXPECT_NE(kept.find("\"text\":\"from the Mac\""), std::string::npos) << kept;
}

TEST(DeviceServicesEndToEnd, DevicePathsLoseTheirUrlFormAndPrivatePrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///private/var/containers/Bundle/My%20App.app", "/var/containers/Bundle/My App.app"},
        {"/private/var/mobile", "/var/mobile"},
        {"/privateer", "er"},
        {"file:///a%2", "/a%2"},
        {"file:///a%ff", "/a%ff"},
        {"file:///A%2fB", "/A/B"},
        {"/usr/bin/x", "/usr/bin/x"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(requests::normalizePath(path), expected) << path;
}

}  // namespace
}  // namespace tolvane::bridge
