// The location task against the virtual iPhone's location simulation,
// judged by what the device itself holds: driven directly over a tunnel
// (with short waits where the device is made to hang), and through the C
// interface on a live session, reconnection included.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BridgeRecorder.h"
#include "LiveSessionRequests.h"
#include "LocationTask.h"
#include "PhoneLink.h"
#include "PhoneSession.h"
#include "RunAwaitable.h"
#include "TaskHandle.h"
#include "TestSupport.h"

namespace tolvane::bridge {
namespace {

using quellink::Awaitable;
using session::Tunnel;
using testing::BridgeRecorder;
using testing::PhoneLink;
using testing::PhoneSession;
using Position = std::pair<double, double>;

// Gives the replies alone, in the order they were reported, as "<id> ok <text>" or "<id> failed
// <text>". For a reply the code is the request's id, so comparing the whole list also checks that
// answers came in order and none came twice.
std::vector<std::string> repliesOf(const BridgeRecorder& recorder) {
    std::vector<std::string> replies;
    for (const auto& report : recorder.reports())
        if (report.isReply) replies.push_back(std::to_string(report.code) + " " + (report.ok ? "ok " : "failed ") + report.text);
    return replies;
}

// The pointer is shared with the task, so a test that keeps its copy sees what the task remembers
// or forgets. Without an argument the pointer is still set, but the optional inside is empty:
// nothing to put back.
session::LocationMemory remembered(std::optional<Position> position = std::nullopt) {
    return std::make_shared<std::optional<Position>>(position);
}

TEST(LocationTask, HoldsAPositionOnOneConnectionUntilClearedAndOpensANewOneAfter) {
    PhoneLink link;
    BridgeRecorder recorder;
    auto memory = remembered();
    location::Timings quick;
    // Shortened so that the repeated sends expected below come quickly.
    quick.refresh = std::chrono::milliseconds(50);
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        auto handle = location::LocationHandle::start(executor, tunnel, recorder.callbacks(), memory, quick);
        // Asks the phone anew on each call, so the conditions below that wait on it see fresh
        // counters.
        auto device = [&] { return link.controlJson("location"); };
        auto replies = [&] { return repliesOf(recorder).size(); };

        handle.request(1, location::Target{Position{48.8566, 2.3522}});
        // The reply is awaited before memory and device are read, since the request is only handed
        // to the task by the call above.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return replies() == 1; }));
        EXPECT_EQ(*memory, (Position{48.8566, 2.3522}));
        // A snapshot to compare with later: its count of sets shows the repeats, and its
        // connection shows whether the task stayed on the same one.
        const auto held = device();
        EXPECT_EQ(held["location"], (nlohmann::json{{"latitude", 48.8566}, {"longitude", 2.3522}}));
        // Left alone, the position is sent again and again on the same connection.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return device()["sets"].get<int>() >= held["sets"].get<int>() + 3; }));
        // At least three further sets have arrived by now, so a connection opened per send would
        // show here.
        EXPECT_EQ(device()["connection"], held["connection"]);

        handle.request(2, location::Target{Position{-33.86, 151.21}});
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return replies() == 2; }));
        EXPECT_EQ(device()["location"], (nlohmann::json{{"latitude", -33.86}, {"longitude", 151.21}}));
        EXPECT_EQ(device()["connection"], held["connection"]);

        // A target without a position is a request to clear.
        handle.request(3, location::Target{});
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return replies() == 3; }));
        EXPECT_EQ(*memory, std::nullopt);
        EXPECT_EQ(device()["location"], nullptr);
        EXPECT_EQ(device()["clears"], 1);

        handle.request(4, location::Target{Position{1.5, 2.5}});
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return replies() == 4; }));
        EXPECT_EQ(device()["location"], (nlohmann::json{{"latitude", 1.5}, {"longitude", 2.5}}));
        // The clear ended the first connection, so the next position has to arrive on another one.
        EXPECT_NE(device()["connection"], held["connection"]);
    });
    EXPECT_EQ(repliesOf(recorder), (std::vector<std::string>{"1 ok {}", "2 ok {}", "3 ok {}", "4 ok {}"}));
    // Nothing went wrong, so nothing was logged.
    EXPECT_EQ(recorder.events(TB_EVENT_LOG), std::vector<std::string>{});
}

// With (5, 6) remembered, the start tries it twice and fails twice. Request 1 then fails to set
// (7, 8), and request 2 fails to clear. Each try ends through the shortened deadline, as the phone
// is told to leave location requests unanswered.
TEST(LocationTask, ADeviceThatNeverAnswersIsToldOnceAndTheRememberedPositionTriedOnceMore) {
    PhoneLink link;
    ASSERT_EQ(link.phone.control("location-stall on"), "ok");
    BridgeRecorder recorder;
    auto memory = remembered(Position{5, 6});
    // Held when each answer went out.
    std::vector<std::optional<Position>> rememberedAtAnswer;
    // Copies the remembered position at the moment of each answer. Looking after the run would
    // show only the final state, not that (5, 6) was still there when request 1 was answered.
    recorder.onReport([&](const testing::Report& report) {
        if (report.isReply) rememberedAtAnswer.push_back(*memory);
    });
    location::Timings hung;
    hung.deadline = std::chrono::milliseconds(300);
    hung.retry = std::chrono::milliseconds(100);
    const std::string timedOut = "0 location simulation: set location: the device didn't answer";
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        // The remembered position is put back at once, and once more after a
        // failure; then the task waits for the engine.
        auto handle = location::LocationHandle::start(executor, tunnel, recorder.callbacks(), memory, hung);
        // Both tries at the start must be over before a request goes in; otherwise their log lines
        // could mix with those the requests lead to, and the total would depend on timing.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return recorder.events(TB_EVENT_LOG).size() == 2; }));

        // Requests queued behind a set that hangs are answered in order; the
        // failed set is followed by one more try of the remembered position.
        handle.request(1, location::Target{Position{7, 8}});
        // Sent without waiting for the first answer, so it has to queue behind the hanging set.
        handle.request(2, location::Target{});
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return repliesOf(recorder).size() == 2; }));
    });
    EXPECT_EQ(repliesOf(recorder),
              (std::vector<std::string>{R"(1 failed {"error":"set location: the device didn't answer"})",
                                        R"(2 failed {"error":"clear location: the device didn't answer"})"}));
    // All four lines are about setting. The clear that timed out shows in its answer but adds no
    // line of its own.
    EXPECT_EQ(recorder.events(TB_EVENT_LOG), (std::vector<std::string>{timedOut, timedOut, timedOut, timedOut}));
    // A failed set keeps what was remembered; a clear forgets it even when
    // the device doesn't answer.
    EXPECT_EQ(rememberedAtAnswer, (std::vector<std::optional<Position>>{Position{5, 6}, std::nullopt}));
    // The failed clear left nothing to put back, so a later connection wouldn't restore (5, 6).
    EXPECT_EQ(*memory, std::nullopt);
}

TEST(LocationTask, ATaskEndedMidwayAnswersAndLogsNothing) {
    PhoneLink link;
    ASSERT_EQ(link.phone.control("location-stall on"), "ok");
    BridgeRecorder recorder;
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        // Held in an optional so that the test can destroy the handle at a chosen moment, while
        // the tunnel is still open.
        std::optional<location::LocationHandle> handle;
        // Uses the default timings, because this set has to be still waiting when the handle goes
        // away.
        handle.emplace(location::LocationHandle::start(executor, tunnel, recorder.callbacks(), remembered()));
        handle->request(1, location::Target{Position{3, 4}});
        auto device = [&] { return link.controlJson("location"); };
        // Makes sure the set has reached the phone. Dropping the handle earlier could end the task
        // before it had sent anything, and the test would pass without covering a request under
        // way.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return device()["unanswered"] == 1; }));
        // The session's teardown drops the handle while the set waits.
        handle.reset();
        // Awaited inside the tunnel's scope, so it is the dropped handle that closes the channel
        // and not the end of the tunnel.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return device()["channels"] == 0; }));
    });
    // The text after the comparison is evaluated only when it fails, so at(0) isn't reached with
    // an empty list.
    EXPECT_EQ(recorder.reports().size(), 0u) << recorder.reports().at(0).text;
}

TEST(LocationTask, WithoutTheInstrumentsServiceTheRequestIsAnsweredWithTheConnectionsText) {
    PhoneLink link;
    BridgeRecorder recorder;
    auto memory = remembered(Position{1, 1});
    link.withTunnel([&](Tunnel& tunnel) -> Awaitable<void> {
        // The service is removed from a copy, leaving the link's own tunnel as it was. The copy is
        // declared before the handle and therefore destroyed after it.
        auto without = tunnel;
        without.rsd.services.erase("com.apple.instruments.dtservicehub");
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        location::Timings quick;
        // Only the retry is shortened: the connection fails by itself, without running into the
        // deadline.
        quick.retry = std::chrono::milliseconds(10);
        auto handle = location::LocationHandle::start(executor, without, recorder.callbacks(), memory, quick);
        // Waits out the remembered position's two tries, so the failure answered next belongs to
        // request 9.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return recorder.events(TB_EVENT_LOG).size() == 2; }));
        handle.request(9, location::Target{Position{2, 2}});
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return repliesOf(recorder).size() == 1; }));
        // After the request's own failure, one more try of the remembered position.
        EXPECT_TRUE(co_await tolvane::testing::awaitUntil([&] { return recorder.events(TB_EVENT_LOG).size() == 3; }));
    });
    // The text names the connection and not "set location", since the failure comes before any
    // position could be sent.
    EXPECT_EQ(repliesOf(recorder), (std::vector<std::string>{R"(9 failed {"error":"instruments: ServiceNotFound"})"}));
    const std::string logged = "0 location simulation: instruments: ServiceNotFound";
    EXPECT_EQ(recorder.events(TB_EVENT_LOG), (std::vector<std::string>{logged, logged, logged}));
}

// Through the C interface.

// Waits until the live session answers requests.
bool answersRequests(PhoneSession& session) {
    // The ready event alone isn't enough, because requests can still be answered "not connected
    // yet" for a while after it. If the event doesn't come within 90 seconds, the second step is
    // skipped and the result is false.
    return harness_wait_event(session.recorder, TB_EVENT_STATE, TB_STATE_INPUT_READY, 90000) >= 0 &&
           testing::passNotConnectedYet(session.session, session.recorder);
}

// The answer is "1 " or "0 " for success or failure, followed by the JSON text. Replies are looked
// up by id, so each question in a session needs an id of its own.
std::string ask(PhoneSession& session, std::uint64_t id, const nlohmann::json& request) {
    return testing::askOnce(session.session, session.recorder, id, request.dump());
}

// Both values are doubles and are written to JSON as such; a request with integers or wrong types
// has to be built by hand.
nlohmann::json setting(double latitude, double longitude) {
    return {{"op", "set_location"}, {"latitude", latitude}, {"longitude", longitude}};
}

TEST(LocationEndToEnd, ALiveSessionChecksSetsAndClearsTheDevicesLocation) {
    PhoneSession session(1);
    ASSERT_TRUE(answersRequests(session)) << session.shown();
    std::uint64_t id = 0;
    using json = nlohmann::json;
    // Covers two kinds of refusal. Numbers out of range are quoted back in full decimals, so 1e21
    // appears with all its zeros. A value that is absent, null or a string counts as missing, and
    // with both absent the latitude is the one named.
    const std::pair<json, std::string> refused[] = {
        {setting(90.5, -180), R"(0 {"error":"(90.5, -180) isn't a latitude and longitude"})"},
        {setting(0.0000001, 1e21), R"(0 {"error":"(0.0000001, 1000000000000000000000) isn't a latitude and longitude"})"},
        {json{{"op", "set_location"}, {"latitude", "48.8"}, {"longitude", 2}}, R"(0 {"error":"missing 'latitude'"})"},
        {json{{"op", "set_location"}}, R"(0 {"error":"missing 'latitude'"})"},
        {json{{"op", "set_location"}, {"latitude", 48.8}, {"longitude", nullptr}}, R"(0 {"error":"missing 'longitude'"})"},
    };
    for (const auto& [request, answer] : refused) EXPECT_EQ(ask(session, ++id, request), answer) << request.dump();
    // Nothing refused reached the device.
    EXPECT_EQ(nlohmann::json::parse(session.phone.control("location").substr(3))["sets"], 0);

    // The bounds themselves are allowed, integers too.
    EXPECT_EQ(ask(session, ++id, json{{"op", "set_location"}, {"latitude", 90}, {"longitude", -180}}), "1 {}");
    // The phone answers "ok " followed by JSON; the first three characters are dropped before
    // parsing.
    auto device = [&] { return nlohmann::json::parse(session.phone.control("location").substr(3)); };
    // The JSON library compares numbers by value, so this holds whether the phone reports 90 or
    // 90.0.
    EXPECT_EQ(device()["location"], (json{{"latitude", 90}, {"longitude", -180}}));
    EXPECT_EQ(ask(session, ++id, setting(48.8566, 2.3522)), "1 {}");
    EXPECT_EQ(device()["location"], (json{{"latitude", 48.8566}, {"longitude", 2.3522}}));
    // The phone's screen report is a second witness that the position took effect, apart from the
    // location service's own record.
    const auto screen = nlohmann::json::parse(session.phone.control("screen").substr(3));
    EXPECT_EQ(screen["location"], (json{{"latitude", 48.8566}, {"longitude", 2.3522}}));
    EXPECT_EQ(ask(session, ++id, json{{"op", "clear_location"}}), "1 {}");
    EXPECT_EQ(device()["location"], nullptr);
}

TEST(LocationEndToEnd, AReconnectedSessionPutsTheRememberedLocationBack) {
    PhoneSession session(1);
    ASSERT_TRUE(answersRequests(session)) << session.shown();
    ASSERT_EQ(ask(session, 1, setting(51.5072, -0.1276)), "1 {}");
    auto device = [&] { return nlohmann::json::parse(session.phone.control("location").substr(3)); };
    // Keeps the connection's number as well as the position, as the position alone couldn't tell a
    // restored location from one that was never lost.
    const auto before = device();
    ASSERT_EQ(before["location"], (nlohmann::json{{"latitude", 51.5072}, {"longitude", -0.1276}}));

    ASSERT_EQ(session.phone.control("detach"), "ok");
    // The loss must have been noticed before the phone is attached again. Attaching at once could
    // let the session carry on without a reconnection to test.
    ASSERT_GE(harness_wait_event(session.recorder, TB_EVENT_STATE, TB_STATE_RECONNECTING, 60000), 0) << session.shown();
    ASSERT_EQ(session.phone.control("attach"), "ok");
    // No request: the new connection's task sets the remembered location on
    // a connection of its own.
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] {
            // One snapshot serves both comparisons, so connection and location belong to the same
            // moment.
            const auto now = device();
            return now["connection"] != before["connection"] && now["location"] == before["location"];
        },
        std::chrono::seconds(90)))
        << device().dump() << "\n" << session.shown();
}

}  // namespace
}  // namespace tolvane::bridge
