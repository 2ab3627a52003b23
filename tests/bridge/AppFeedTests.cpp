// The app-state feed: how one message of the notifications channel reads,
// the feed against the virtual iPhone's announcements (its end when the
// device stops telling, its failure without instruments), and a live
// session's events of kind 10 for an app launched and ended through the
// request path.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppFeed.h"
#include "BridgeRecorder.h"
#include "LiveSessionRequests.h"
#include "PhoneLink.h"
#include "PhoneSession.h"
#include "RunAwaitable.h"
#include "TaskHandle.h"
#include "TestSupport.h"
#include "protocols/dtx/KeyedArchive.h"
#include "protocols/dtx/RemoteServer.h"

namespace tolvane::bridge {
namespace {

using quellink::Awaitable;
using session::Tunnel;
using testing::BridgeRecorder;
using testing::PhoneLink;
using testing::PhoneSession;
namespace dtx = quellink::dtx;

dtx::AuxValue archived(const PropertyList& value) { return dtx::AuxValue::array(dtx::archive(value)); }

dtx::Message notification(std::string selector, std::vector<dtx::AuxValue> arguments) {
    dtx::Message message;
    message.data = PropertyList(std::move(selector));
    message.aux = dtx::Aux{std::move(arguments), {}};
    return message;
}

PlistDictionary maps() {
    return PlistDictionary{{"appName", "Maps"}, {"execName", "Maps"}, {"pid", 312}, {"state_description", "Running"}};
}

PlistDictionary without(PlistDictionary fields, const char* key) {
    PlistDictionary kept;
    for (const auto& [name, value] : fields)
        if (name != key) kept.set(name, value);
    return kept;
}

PlistDictionary with(PlistDictionary fields, const char* key, PropertyList value) {
    fields.set(key, std::move(value));
    return fields;
}

TEST(AppFeed, AnnouncementsReadAsAppStatesAndAnythingElseAsNothing) {
    const std::string selector = "applicationStateNotification:";
    const apps::AppState mapsState{"Maps", "Maps", "Running", 312};
    struct Case {
        const char* what;
        dtx::Message message;
        std::optional<apps::AppState> read;
    };
    const Case cases[] = {
        {"a whole announcement", notification(selector, {archived(maps())}), mapsState},
        {"no name", notification(selector, {archived(without(maps(), "appName"))}),
         apps::AppState{"", "Maps", "Running", 312}},
        {"a pid as a fraction", notification(selector, {archived(with(maps(), "pid", 312.9))}), mapsState},
        {"a pid as a boolean", notification(selector, {archived(with(maps(), "pid", true))}),
         apps::AppState{"Maps", "Maps", "Running", 1}},
        {"the selector only begins so", notification("applicationStateNotificationWithInfo:", {archived(maps())}),
         mapsState},
        {"what isn't an archive is passed over",
         notification(selector, {dtx::AuxValue::i64(7), dtx::AuxValue::array({1, 2, 3}), archived(maps())}), mapsState},
        {"a pid as text", notification(selector, {archived(with(maps(), "pid", "312"))}), std::nullopt},
        {"no pid", notification(selector, {archived(without(maps(), "pid"))}), std::nullopt},
        {"no state", notification(selector, {archived(without(maps(), "state_description"))}), std::nullopt},
        {"no executable", notification(selector, {archived(without(maps(), "execName"))}), std::nullopt},
        {"an executable that isn't text", notification(selector, {archived(with(maps(), "execName", 4))}),
         std::nullopt},
        {"another selector", notification("applicationState:", {archived(maps())}), std::nullopt},
        {"a root that isn't a dictionary", notification(selector, {archived(PropertyList("Maps"))}), std::nullopt},
        {"no arguments", notification(selector, {}), std::nullopt},
    };
    for (const auto& each : cases) EXPECT_EQ(apps::appState(each.message), each.read) << each.what;

    dtx::Message textless = notification(selector, {archived(maps())});
    textless.data.reset();
    EXPECT_EQ(apps::appState(textless), std::nullopt);

    EXPECT_EQ(mapsState.json(), R"({"name":"Maps","path":"Maps","pid":312,"state":"Running"})");
    EXPECT_EQ((apps::AppState{"Caf\xC3\xA9 \"1\"", "Cafe", "Suspended", -1}.json()),
              R"({"name":"Café \"1\"","path":"Cafe","pid":-1,"state":"Suspended"})");
    // Bytes that aren't UTF-8 don't stop the feed.
    EXPECT_EQ((apps::AppState{"Bad\xFF", "x", "Running", 2}.json()),
              "{\"name\":\"Bad\xEF\xBF\xBD\",\"path\":\"x\",\"pid\":2,\"state\":\"Running\"}");
}

TEST(AppFeed, ForwardsEachAnnouncementUntilTheDeviceStopsTelling) {
    PhoneLink link;
    BridgeRecorder recorder;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        auto feed = TaskHandle::spawn(executor, apps::feed(tunnel, recorder.callbacks(), std::chrono::seconds(0)));
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return link.controlJson("app-states")["listeners"] == 1; }));

        const auto launched = link.phone.control("launch com.example.sample");
        EXPECT_EQ(launched.rfind("ok ", 0), 0u) << launched;
        const std::string pid = launched.substr(3);
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return recorder.events(TB_EVENT_FOREGROUND_APP).size() == 1; }));
        EXPECT_EQ(recorder.events(TB_EVENT_FOREGROUND_APP),
                  std::vector<std::string>{pid + R"( {"name":"Sample","path":"sample","pid":)" + pid +
                                           R"(,"state":"Running"})"});

        EXPECT_EQ(link.phone.control("app-states-end"), "ok");
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return feed.finished(); }));
    });
    const auto logs = recorder.events(TB_EVENT_LOG);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("0 apps: the device stopped telling app states (", 0), 0u) << logs[0];
    EXPECT_EQ(logs[0].back(), ')');
    EXPECT_EQ(recorder.events(TB_EVENT_FOREGROUND_APP).size(), 1u);
}

// Hosts' sources disagree on where a phone announces app states: on the
// connection's channel 0 or on the channel that asked. The feed hears
// either, and a launch told on both is told once.
TEST(AppFeed, ALaunchAnnouncedOnEitherChannelOrBothIsToldOnce) {
    for (const std::string where : {"control", "channel", "both"}) {
        SCOPED_TRACE(where);
        PhoneLink link;
        BridgeRecorder recorder;
        ASSERT_EQ(link.phone.control("app-states-on " + where), "ok");
        link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
            asio::any_io_executor executor = co_await asio::this_coro::executor;
            auto feed = TaskHandle::spawn(executor, apps::feed(tunnel, recorder.callbacks(), std::chrono::seconds(0)));
            EXPECT_TRUE(co_await tolvane::testing::awaitUntil(
                [&] { return link.controlJson("app-states")["listeners"] == 1; }));
            for (const char* app : {"com.example.sample", "com.apple.mobilenotes"}) {
                const auto launched = link.phone.control(std::string("launch ") + app);
                EXPECT_EQ(launched.rfind("ok ", 0), 0u) << launched;
            }
            // The second launch comes after the first on every channel: once
            // it is told, any twin of the first has come too.
            EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] {
                const auto told = recorder.events(TB_EVENT_FOREGROUND_APP);
                return !told.empty() && told.back().find(R"("name":"Notes")") != std::string::npos;
            }));
            EXPECT_EQ(link.phone.control("app-states-end"), "ok");
            EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return feed.finished(); }));
        });
        const auto told = recorder.events(TB_EVENT_FOREGROUND_APP);
        ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
        EXPECT_NE(told[0].find(R"("name":"Sample")"), std::string::npos) << told[0];
        EXPECT_EQ(recorder.events(TB_EVENT_LOG).size(), 1u);
    }
}

TEST(AppFeed, AnAnnouncementIsTwinnedOnlyByTheOtherSidesSameOneSoonAfter) {
    using namespace std::chrono_literals;
    const apps::AppState maps{"Maps", "Maps", "Running", 312}, ended{"Maps", "Maps", "Terminated", 312};
    const auto at = std::chrono::steady_clock::time_point{} + 100s;
    apps::Twins twins;
    EXPECT_TRUE(twins.isNew(0, maps, at));
    EXPECT_FALSE(twins.isNew(1, maps, at + 100ms)) << "its twin on the other channel";
    EXPECT_TRUE(twins.isNew(0, maps, at + 200ms)) << "a repeat on one channel goes on";
    EXPECT_TRUE(twins.isNew(1, ended, at + 300ms)) << "another state is no twin";
    EXPECT_FALSE(twins.isNew(0, ended, at + 400ms));
    EXPECT_TRUE(twins.isNew(1, maps, at + 5s)) << "too late to be the repeat's twin";
}

TEST(AppFeed, TheSessionsFeedListensOnlyAfterItsFirstTwoSeconds) {
    PhoneLink link;
    BridgeRecorder recorder;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        const auto started = std::chrono::steady_clock::now();
        FeedTasks feed = AppFeed::start(executor, tunnel, recorder.callbacks());
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return link.controlJson("app-states")["listeners"] == 1; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        // Ending the feed's tasks closes its connection.
        feed.end();
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return link.controlJson("app-states")["listeners"] == 0; }));
    });
    EXPECT_EQ(recorder.reports().size(), 0u) << recorder.reports().at(0).text;
}

TEST(AppFeed, WithoutInstrumentsTheFeedSaysSoAndEnds) {
    PhoneLink link;
    BridgeRecorder recorder;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        auto without = tunnel;
        without.rsd.services.erase("com.apple.instruments.dtservicehub");
        co_await apps::feed(without, recorder.callbacks(), std::chrono::seconds(0));
    });
    EXPECT_EQ(recorder.events(TB_EVENT_LOG), std::vector<std::string>{"0 apps: instruments: ServiceNotFound"});
}

// The events of kind 10 a C-interface recorder holds, as "code text".
std::vector<std::string> appEvents(HarnessRecorder* recorder) {
    std::vector<std::string> events;
    HarnessReport report{};
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        if (!report.is_reply && report.kind == TB_EVENT_FOREGROUND_APP)
            events.push_back(std::to_string(report.code) + " " + report.text);
    return events;
}

TEST(AppFeed, ALiveSessionTellsOfAnAppLaunchedAndEndedThroughItsRequests) {
    PhoneSession session(1);
    ASSERT_GE(harness_wait_event(session.recorder, TB_EVENT_STATE, TB_STATE_INPUT_READY, 90000), 0) << session.shown();
    ASSERT_TRUE(testing::passNotConnectedYet(session.session, session.recorder)) << session.shown();
    // The feed listens a moment after the session is live.
    ASSERT_TRUE(tolvane::testing::waitUntil(
        [&] { return session.phone.control("app-states") == R"(ok {"listeners":1})"; }, std::chrono::seconds(30)))
        << session.shown();

    const std::string launched =
        testing::askOnce(session.session, session.recorder, 1, R"({"op":"launch","bundle_id":"com.example.sample"})");
    ASSERT_EQ(launched.rfind("1 ", 0), 0u) << launched << "\n" << session.shown();
    const std::string pid = std::to_string(nlohmann::json::parse(launched.substr(2))["pid"].get<std::int64_t>());
    const std::string running = pid + R"( {"name":"Sample","path":"sample","pid":)" + pid + R"(,"state":"Running"})";
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return appEvents(session.recorder).size() == 1; },
                                            std::chrono::seconds(20)));

    EXPECT_EQ(testing::askOnce(session.session, session.recorder, 2, R"({"op":"terminate","bundle_id":"com.example.sample"})"),
              "1 {\"pids\":[" + pid + "]}");
    const std::string ended = pid + R"( {"name":"Sample","path":"sample","pid":)" + pid + R"(,"state":"Terminated"})";
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return appEvents(session.recorder).size() == 2; },
                                            std::chrono::seconds(20)));
    EXPECT_EQ(appEvents(session.recorder), (std::vector<std::string>{running, ended})) << session.shown();
}

}  // namespace
}  // namespace tolvane::bridge
