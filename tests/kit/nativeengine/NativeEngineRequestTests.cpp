// The request channel on a started bridge session whose requests the test
// answers itself: each request waits for the answer with its own id, for
// its time-out or for the engine's stop, whichever comes first, and
// answers nobody waits for are dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::RecordingBridge;

// An engine whose session is started for real, but whose requests stay
// with the test: the bridge would answer each at once that the device
// isn't there.
struct HeldRequests {
    tolvane::testing::NoDeviceAround around;
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    // Without a live session the bridge's own loop sends no events of its
    // own, which would race with those a test hands the engine.
    explicit HeldRequests(bool liveSession = true) {
        if (!liveSession) bridge.answerStart(0);
        bridge.answerRequests([](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(0); });
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        parts.decodesFullColour = [] { return true; };
        DeviceRecord record("00008140-0009F8E7D6C5B4A3", "Kitchen iPhone");
        engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
        engine->start();
    }
    ~HeldRequests() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }

    // Sends on a task of its own; the result, or the failure's text.
    Task<std::string> send(nlohmann::json body, double timeout = 60) {
        return Task<std::string>::spawn([this, body = std::move(body), timeout] {
            try {
                const auto reply = engine->request(body, timeout);
                return "reply " + reply.json.dump() + " bytes " + std::to_string(reply.data.size());
            } catch (const NotLiveYetError& error) {
                return "not live (" + std::string(rawValue(error.code().value_or(ToolErrorCode::failed))) +
                       "): " + error.message();
            } catch (const TolvaneError& error) {
                return "error: " + error.message();
            }
        });
    }
};

TEST(NativeEngineRequests, AnswersBecomeRepliesOrErrors) {
    struct Case {
        const char* name;
        bool ok;
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string outcome;
    };
    const Case cases[] = {
        {"an object with bytes", true, R"({"generation":4})", {1, 2, 3}, R"(reply {"generation":4} bytes 3)"},
        {"a bare Boolean", true, "true", {}, "reply true bytes 0"},
        {"a bare text", true, R"("rot90")", {}, R"(reply "rot90" bytes 0)"},
        {"no JSON", true, "{not json", {}, "reply {} bytes 0"},
        {"an error text", false, R"({"error":"device stayed in portrait"})", {}, "error: device stayed in portrait"},
        {"not live yet", false, R"({"error":"not connected yet (no link): try again once the mirror is live"})", {},
         "not live (deviceNotReady): not connected yet (no link): try again once the mirror is live"},
        // Words without a step get the bridge's step.
        {"not live yet, in short", false, R"({"error":"not connected yet: starting"})", {},
         "not live (deviceNotReady): not connected yet: starting: try again once the mirror is live"},
        {"an error that is no text", false, R"({"error":5})", {}, "error: request failed"},
        {"a system error in the library's form", false,
         R"x({"error":"pasteboard: Socket(Custom { kind: BrokenPipe, error: \"remote server connection closed\" })"})x", {},
         "error: pasteboard: remote server connection closed"},
        {"a failure without JSON", false, "oops", {}, "error: request failed"},
    };
    HeldRequests held;
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = held.send({{"op", "display_info"}});
        ASSERT_TRUE(held.bridge.waitFor("request ", ++id));
        held.engine->handleReply(id, c.ok, c.text, c.bytes);
        EXPECT_EQ(tolvane::testing::within(sent), c.outcome);
    }
    EXPECT_EQ(held.bridge.calls("request 1 "), std::vector<std::string>{R"(request 1 {"op":"display_info"})"});
}

// What the request ended with, or that it still waits after `seconds`: a
// request whose time-out never fires fails here rather than hanging the
// test (the engine's stop at the end then fails it).
std::string endedWithin(const Task<std::string>& sent, int seconds) {
    if (!sent.waitFor(std::chrono::seconds(seconds))) return "still waiting after " + std::to_string(seconds) + " s";
    return sent.value();
}

TEST(NativeEngineRequests, AnAnswerAfterTheTimeOutIsDropped) {
    HeldRequests held;
    auto late = held.send({{"op", "ax_tree"}, {"wait_ms", 5000}}, 0.2);
    EXPECT_EQ(endedWithin(late, 30), "error: ax_tree timed out on Kitchen iPhone");
    // Its answer comes too late and finds nobody; the next request, which
    // has an id of its own, gets its own.
    auto next = held.send(nlohmann::json::array({1, 2}), 0.2);
    EXPECT_EQ(endedWithin(next, 30), "error: request timed out on Kitchen iPhone");
    auto answered = held.send({{"op", "lock_state"}});
    ASSERT_TRUE(held.bridge.waitFor("request 3 ", 1));
    held.engine->handleReply(1, true, R"({"generation":1})", {});
    held.engine->handleReply(3, true, R"({"locked":false})", {});
    EXPECT_EQ(endedWithin(answered, 30), R"(reply {"locked":false} bytes 0)");
}

// The session's failure, shown as the engine's status, says a system
// error in the system's words.
TEST(NativeEngineRequests, ASessionsFailureIsShownInPlainWords) {
    HeldRequests held(false);
    held.engine->handleEvent(TB_EVENT_STATE, TB_STATE_FAILED,
                             R"x(USB: CoreDeviceProxy: Socket(Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" }))x");
    EXPECT_EQ(held.engine->status().phase, EngineStatus::Phase::failed);
    EXPECT_EQ(held.engine->status().message, "USB: CoreDeviceProxy: Connection reset by peer");
}

// A link check that ran out of time waits behind input its session is
// still sending only while that session keeps its input: once the session's
// attempt has ended, the check is refused after its own time, not asked
// again for a minute.
TEST(NativeEngineRequests, ALinkCheckIsAskedAgainOnlyWhileItsSessionKeepsItsInput) {
    struct Case {
        const char* name;
        bool keepsInput;
    };
    const auto isLinkCheck = [](const std::string& call) {
        return call.starts_with("request ") && call.find(R"("op":"link_check")") != std::string::npos;
    };
    for (const Case c : {Case{"the session's attempt ended", false}, Case{"the session keeps its input", true}}) {
        SCOPED_TRACE(c.name);
        HeldRequests held(false);
        held.bridge.holdLinkChecks();
        held.engine->handleEvent(TB_EVENT_STATE, TB_STATE_INPUT_READY, "");
        auto checked = Task<std::string>::spawn([&held] {
            try {
                held.engine->requireLink();
                return std::string("the link is up");
            } catch (const TolvaneError& error) {
                return error.message();
            }
        });
        ASSERT_TRUE(held.bridge.waitFor(isLinkCheck, 1));
        if (!c.keepsInput) held.engine->handleEvent(TB_EVENT_STATE, TB_STATE_RECONNECTING, "");
        const auto checks = [&] {
            std::vector<std::uint64_t> ids;
            for (const auto& call : held.bridge.calls())
                if (isLinkCheck(call)) ids.push_back(std::stoull(call.substr(std::string("request ").size())));
            return ids;
        };
        // The first check runs out after its 5 s.
        ASSERT_TRUE(tolvane::testing::waitUntil(
            [&] { return checked.waitFor(std::chrono::milliseconds(0)) || checks().size() >= 2; },
            std::chrono::seconds(20)));
        if (c.keepsInput) {
            ASSERT_EQ(checks().size(), 2u);
            held.engine->handleReply(checks().back(), true, "{}", {});
            EXPECT_EQ(tolvane::testing::within(checked), "the link is up");
        } else {
            ASSERT_EQ(checks().size(), 1u);
            EXPECT_EQ(tolvane::testing::within(checked),
                      "Kitchen iPhone isn't ready: device is not connected. Ask the user to connect it to this "
                      "computer (with a cable, or on the same Wi-Fi), then try again.");
        }
    }
}

TEST(NativeEngineRequests, ABridgeThatDoesntQueueFailsTheRequestAtOnce) {
    HeldRequests held;
    held.bridge.answerRequests([](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(2); });
    EXPECT_EQ(held.send({{"op", "processes"}}, 3600).value(), "error: Kitchen iPhone is not connected");
    // A reply to the refused id finds nobody waiting.
    held.engine->handleReply(1, true, "{}", {});
}

TEST(NativeEngineRequests, StopFailsEveryWaitingRequest) {
    HeldRequests held;
    std::vector<Task<std::string>> waiting;
    for (const char* op : {"ax_tree", "processes", "list_apps"}) waiting.push_back(held.send({{"op", op}}));
    ASSERT_TRUE(held.bridge.waitFor("request ", 3));
    held.engine->stop();
    for (auto& request : waiting) EXPECT_EQ(tolvane::testing::within(request), "error: The session with Kitchen iPhone ended");
    for (std::uint64_t id = 1; id <= 3; ++id) held.engine->handleReply(id, true, "{}", {});
    EXPECT_EQ(held.send({{"op", "processes"}}).value(), "error: Kitchen iPhone is not connected");
}

}  // namespace
}  // namespace tolvane
