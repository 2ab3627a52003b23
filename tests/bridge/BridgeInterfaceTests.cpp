#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "BridgeHarness.h"
#include "SessionRunner.h"
#include "Deadlines.h"

namespace tolvane::bridge {
namespace {

using namespace std::chrono_literals;
using session::AttemptContext;
using session::AttemptEnd;

// Every session started while it lives runs `attempt` in place of a real
// connection attempt.
struct ScriptedSessions {
    explicit ScriptedSessions(session::AttemptFunction attempt) {
        session::RunPolicy policy;
        policy.attempt = std::move(attempt);
        session::setPolicyForTesting(policy);
    }
    ~ScriptedSessions() { session::setPolicyForTesting(std::nullopt); }
};

struct Recorder {
    HarnessRecorder* recorder = harness_recorder_new();
    ~Recorder() { harness_recorder_free(recorder); }
    std::vector<HarnessReport> reports() const {
        std::vector<HarnessReport> out;
        HarnessReport report;
        for (int i = 0; harness_report(recorder, i, &report); ++i) out.push_back(report);
        return out;
    }
};

// Waits until the session thread that held `target` has ended.
bool threadEnded(const std::weak_ptr<CallbackTarget>& target, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!target.expired()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BridgeInterface, RefusesNullAndNonUtf8Texts) {
    EXPECT_EQ(tb_session_new(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(tb_session_new("\xff\xfe", nullptr, nullptr, nullptr, nullptr), nullptr);
    auto* session = tb_session_new("", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    // The text is checked before the session.
    EXPECT_EQ(tb_request(nullptr, 1, "\xc3"), -1);
    EXPECT_EQ(tb_request(session, 1, "\xc3"), -1);
    EXPECT_EQ(tb_request(session, 1, nullptr), -1);
    EXPECT_EQ(tb_touch(nullptr, nullptr, 1), -1);
    EXPECT_EQ(tb_button(nullptr, 1, 2, true), -1);
    EXPECT_EQ(tb_session_start(nullptr), -1);
    tb_session_stop(nullptr);
    tb_session_free(nullptr);
    tb_session_free(session);
}

TEST(BridgeInterface, AnUnstartedSessionQueuesNothingAndFreesAtOnce) {
    Recorder recorder;
    auto* session = harness_session_new("UNSTARTED", recorder.recorder);
    int32_t results[5];
    harness_unstarted_inputs(session, results);
    EXPECT_EQ(std::vector<int32_t>(results, results + 5), (std::vector<int32_t>{1, 1, 1, 1, 1}));
    for (uint64_t count : {0u, 6u}) EXPECT_EQ(harness_touch(session, count), -1) << count;
    tb_session_stop(session);
    auto before = std::chrono::steady_clock::now();
    tb_session_free(session);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(harness_report_count(recorder.recorder), 0);
}

TEST(BridgeInterface, StartsOnceAndDeliversQueuedCommandsInOrder) {
    std::promise<std::vector<Command>> drained;
    std::uint32_t seenTransport = 99;
    std::int32_t seenProfile = -1;
    ScriptedSessions scripted([&](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        seenTransport = context.transport;
        seenProfile = context.profile->load();
        co_await context.stop.wait();
        std::vector<Command> commands;
        while (auto command = context.commands.tryReceive()) commands.push_back(std::move(*command));
        drained.set_value(std::move(commands));
        co_return AttemptEnd::stopped();
    });
    Recorder recorder;
    auto* session = harness_session_new("00008130-001A", recorder.recorder);
    tb_session_set_transport(session, 7);
    tb_session_set_quality(session, 1);
    ASSERT_EQ(tb_session_start(session), 0);
    EXPECT_EQ(tb_session_start(session), 1);

    // The attempt takes nothing until stopped, so the queue fills up.
    ASSERT_EQ(harness_touch(session, 5), 0);
    ASSERT_EQ(tb_request(session, 77, "{\"op\":\"ax_tree\"}"), 0);
    for (std::uint32_t i = 2; i < commandQueueCapacity; ++i) ASSERT_EQ(tb_key(session, i, true), 0) << i;
    EXPECT_EQ(tb_request_keyframe(session), 2);
    tb_session_stop(session);
    EXPECT_EQ(tb_session_start(session), 1);

    auto commands = drained.get_future().get();
    ASSERT_EQ(commands.size(), commandQueueCapacity);
    auto touch = std::get<command::Touch>(commands[0]);
    ASSERT_EQ(touch.contacts.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(touch.contacts[i], (Contact{static_cast<std::uint8_t>(i + 1), 1, static_cast<std::uint16_t>(100 * (i + 1)), 7}));
    EXPECT_EQ(std::get<command::Request>(commands[1]), (command::Request{77, "{\"op\":\"ax_tree\"}"}));
    for (std::uint32_t i = 2; i < commandQueueCapacity; ++i)
        EXPECT_EQ(std::get<command::Key>(commands[i]).usage, i);
    EXPECT_EQ(seenTransport, 0u);
    EXPECT_EQ(seenProfile, 1);

    ASSERT_GE(harness_wait_event(recorder.recorder, TB_EVENT_STATE, TB_STATE_STOPPED, 20000), 0);
    tb_session_free(session);
}

TEST(BridgeInterface, QualityChangesAfterTheStartReachTheSession) {
    std::promise<std::pair<Command, std::int32_t>> seen;
    ScriptedSessions scripted([&](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        auto command = co_await context.commands.receive();
        seen.set_value({*command, context.profile->load()});
        co_await context.stop.wait();
        co_return AttemptEnd::stopped();
    });
    auto* session = tb_session_new("QUALITY", nullptr, nullptr, nullptr, nullptr);
    tb_session_set_quality(session, 1);
    ASSERT_EQ(tb_session_start(session), 0);
    tb_session_set_quality(session, 5);
    auto arrived = seen.get_future();
    if (arrived.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        auto [command, profile] = arrived.get();
        EXPECT_EQ(command.index(), 7u);
        EXPECT_EQ(profile, 0);
    } else {
        ADD_FAILURE() << "the quality change never reached the session";
    }
    tb_session_free(session);
}

TEST(BridgeInterface, FreeEndsTheSessionAndNothingArrivesAfterIt) {
    std::weak_ptr<CallbackTarget> target;
    ScriptedSessions scripted([&](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        target = context.callbacks.target();
        context.callbacks.log(std::string("a\0b", 3));
        co_await context.stop.wait();
        co_return AttemptEnd::stopped();
    });
    Recorder recorder;
    auto* session = harness_session_new("FREED", recorder.recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    ASSERT_GE(harness_wait_event(recorder.recorder, TB_EVENT_LOG, 0, 20000), 0);
    tb_session_free(session);
    auto atFree = recorder.reports();
    ASSERT_TRUE(threadEnded(target));
    auto reports = recorder.reports();
    ASSERT_EQ(reports.size(), atFree.size());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(std::string(reports[0].text), "connecting");
    // A NUL inside a text reaches the caller as a blank, at its full length.
    EXPECT_EQ(std::string(reports[1].text), "a b");
    EXPECT_EQ(reports[1].text_length, 3u);
    EXPECT_EQ(reports[2].code, TB_STATE_STOPPED);
    for (const auto& report : reports) EXPECT_FALSE(report.on_caller_thread);
}

TEST(BridgeInterface, FreeDuringTheWaitBeforeARetryEndsTheSessionAsStopped) {
    std::atomic<int> attempts = 0;
    session::RunPolicy policy;
    policy.backoffStep = std::chrono::hours(1);
    policy.attempt = [&](AttemptContext&) -> quellink::Awaitable<AttemptEnd> {
        ++attempts;
        co_return AttemptEnd::failed("connection lost", 3, true);
    };
    session::setPolicyForTesting(policy);
    Recorder recorder;
    auto* session = harness_session_new("RETRYING", recorder.recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    session::setPolicyForTesting(std::nullopt);
    ASSERT_GE(harness_wait_event(recorder.recorder, TB_EVENT_STATE, TB_STATE_RECONNECTING, 20000), 0);
    tb_session_free(session);
    // The stopped state came before free returned, and no attempt followed.
    auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, static_cast<std::uint32_t>(TB_EVENT_STATE));
    EXPECT_EQ(reports.back().code, TB_STATE_STOPPED);
    EXPECT_EQ(attempts.load(), 1);
}

TEST(BridgeInterface, FreeGivesUpWaitingOnASessionThatDoesNotEnd) {
    std::promise<std::weak_ptr<CallbackTarget>> target;
    std::promise<void> release;
    auto released = release.get_future().share();
    ScriptedSessions scripted([&, released](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        target.set_value(context.callbacks.target());
        // Deaf to the stop, like a device that does not answer; it blocks
        // its own thread, which nothing of ours ever does.
        tolvane::testing::waitReady(released, "the test's release of the deaf attempt");
        context.callbacks.log("still here");
        co_return AttemptEnd::stopped();
    });
    Recorder recorder;
    auto* session = harness_session_new("DEAF", recorder.recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    auto sessionTarget = target.get_future().get();
    auto before = std::chrono::steady_clock::now();
    tb_session_free(session);
    auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 6s);
    release.set_value();
    ASSERT_TRUE(threadEnded(sessionTarget));
    EXPECT_EQ(harness_report_count(recorder.recorder), 1);
}

TEST(BridgeInterface, ASessionWithoutCallbacksRunsAndReportsNothing) {
    std::promise<void> ran;
    std::weak_ptr<CallbackTarget> target;
    ScriptedSessions scripted([&](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        target = context.callbacks.target();
        context.callbacks.log("nobody listens");
        context.callbacks.reply(1, true, "{}");
        ran.set_value();
        co_return AttemptEnd::failed("connection lost", 3, false);
    });
    auto* session = harness_session_new("SILENT", nullptr);
    ASSERT_EQ(tb_session_start(session), 0);
    ran.get_future().get();
    // Once the loop is over the queue is closed.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (tb_key(session, 4, true) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(tb_key(session, 4, true), 2);
    tb_session_free(session);
    EXPECT_TRUE(threadEnded(target));
}

TEST(BridgeInterface, VersionAndAccessibilityParsing) {
    EXPECT_STREQ(tb_version(), "tolvane-bridge 0.1.0 (quellink 0.1.68)");
    EXPECT_EQ(tb_version(), tb_version());
    char* answer = tb_ax_parse(nullptr, 4);
    EXPECT_STREQ(answer, "{\"error\":\"invalid input\"}");
    tb_string_free(answer);
    const unsigned char bytes[] = {'b', 'p', 'l', 0};
    answer = tb_ax_parse(bytes, sizeof bytes);
    // Bytes that are no property list at all: the archive reader's error.
    EXPECT_EQ(std::string(answer).rfind("{\"error\":\"archive: ", 0), 0u) << answer;
    tb_string_free(answer);
    tb_string_free(nullptr);
}

}  // namespace
}  // namespace tolvane::bridge
