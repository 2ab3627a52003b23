/*
 * Runs the session's retry loop and its "not connected yet" wait against scripted attempts, with
 * no device involved. A Script turns a list of outcomes into the policy's attempt function, while
 * a Session owns the command queue, the stop signal and the recorder that the loop is given. Most
 * tests run the loop to its end on an io_context of their own, then compare the recorded events,
 * written as "code text". Waiting reuses the same Session parts for unready, and the last test
 * starts the real session thread with a policy installed beforehand.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <asio/io_context.hpp>
#include <future>
#include <thread>

#include "BridgeRecorder.h"
#include "SessionRunner.h"
#include "Deadlines.h"

namespace tolvane::bridge {
namespace {

using namespace std::chrono_literals;
using session::AttemptContext;
using session::AttemptEnd;
using testing::BridgeRecorder;

// One scripted attempt: its outcome, and how long it had been live.
struct Step {
    // Left implicit so that {lost()} or {lost(), 31s} in a script's list becomes a step.
    Step(AttemptEnd end, std::optional<std::chrono::seconds> liveFor = std::nullopt)
        : end(std::move(end)), liveFor(liveFor) {}
    AttemptEnd end;
    std::optional<std::chrono::seconds> liveFor;
};

// The policy's attempt function keeps a pointer to this object, so a script has to stay in place
// until the run is over.
struct Script {
    std::vector<Step> steps;
    // One entry for each attempt begun: its size is the number of attempts, and the gaps between
    // entries are the waits.
    std::vector<std::chrono::steady_clock::time_point> started;
    // Runs inside each attempt before it ends (to queue commands, say).
    std::function<void(AttemptContext&, std::size_t attempt)> during;

    session::RunPolicy policy(std::chrono::steady_clock::duration step) {
        session::RunPolicy policy;
        policy.backoffStep = step;
        policy.attempt = [this](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
            // Taken before the push, so the first attempt is number 0 and matches steps[0].
            auto index = started.size();
            started.push_back(std::chrono::steady_clock::now());
            if (during) during(context, index);
            // One retry too many ends the session with error 5 and this text, instead of reading
            // past the list or retrying on.
            if (index >= steps.size()) co_return AttemptEnd::failed("script ran out", 5, false);
            // Dates the live start back, so an attempt can count as 31 seconds live without the
            // test waiting for it.
            if (steps[index].liveFor) context.liveSince = std::chrono::steady_clock::now() - *steps[index].liveFor;
            co_return steps[index].end;
        };
        return policy;
    }
};

// The queue and stop ends are made in pairs by the constructor, hence the optionals; a test can
// also reset the sender to close the queue midway.
struct Session {
    BridgeRecorder recorder;
    std::optional<CommandSender> sender;
    std::optional<CommandReceiver> receiver;
    std::optional<StopSender> stopSender;
    std::optional<StopReceiver> stop;

    Session() {
        auto [s, r] = commandQueue();
        sender.emplace(std::move(s));
        receiver.emplace(std::move(r));
        auto [ss, sr] = stopSignal();
        stopSender.emplace(std::move(ss));
        stop.emplace(std::move(sr));
    }

    // Runs the loop to its end on this thread.
    void run(session::RunPolicy policy) {
        asio::io_context io;
        bool finished = false;
        asio::co_spawn(
            io,
            session::run(DeviceIdentifier("UDID-1"), 0, std::make_shared<std::atomic<std::int32_t>>(0),
                         recorder.callbacks(), *receiver, *stop, std::move(policy)),
            [&](std::exception_ptr error) {
                // Set before the rethrow, which leaves through run_for into the test.
                finished = true;
                if (error) std::rethrow_exception(error);
            });
        // Returns as soon as no work is left, so the minute is spent only by a loop that hangs.
        // The check below then fails.
        io.run_for(60s);
        ASSERT_TRUE(finished);
    }
};

// The last argument allows a retry; 3 is the code the error event carries once the retries are
// used up.
AttemptEnd lost() { return AttemptEnd::failed("connection lost", 3, true); }

// Four attempts are the first one plus three retries. Each of the first three losses reports state
// 8, and only the fourth reports state 7 and the error.
TEST(SessionRunner, RetriesThreeTimesWithGrowingWaitsThenGivesUp) {
    Session session;
    Script script{{{lost()}, {lost()}, {lost()}, {lost()}}, {}, {}};
    auto step = 40ms;
    session.run(script.policy(step));

    ASSERT_EQ(script.started.size(), 4u);
    // The waits grow by one step each: at least 40, 80 and 120 ms. Only the lower bound is
    // checked, since a busy machine may take longer.
    for (std::size_t n = 1; n < 4; ++n) EXPECT_GE(script.started[n] - script.started[n - 1], n * step);
    EXPECT_EQ(session.recorder.events(TB_EVENT_LOG),
              (std::vector<std::string>{"0 session lost (connection lost); reconnecting (1/3)",
                                        "0 session lost (connection lost); reconnecting (2/3)",
                                        "0 session lost (connection lost); reconnecting (3/3)"}));
    EXPECT_EQ(session.recorder.events(TB_EVENT_STATE),
              (std::vector<std::string>{"1 connecting", "8 connection lost", "8 connection lost",
                                        "8 connection lost", "7 connection lost"}));
    EXPECT_EQ(session.recorder.events(TB_EVENT_ERROR), (std::vector<std::string>{"3 connection lost"}));
}

TEST(SessionRunner, TheDefaultPolicyAllowsThreeRetriesEightHundredMillisecondsApart) {
    session::RunPolicy policy;
    EXPECT_EQ(policy.retryLimit, 3u);
    EXPECT_EQ(policy.backoffStep, 800ms);
    EXPECT_EQ(policy.livePeriod, 30s);
    EXPECT_FALSE(policy.attempt);  // the real connection attempt
}

TEST(SessionRunner, OnlyAnAttemptLiveForMoreThanThirtySecondsRestoresTheBudget) {
    struct Case {
        std::chrono::seconds liveFor;
        std::string lastLog;
    };
    // Two losses use up 1/3 and 2/3 before the third attempt. After 31 s live its loss counts as
    // 1/3 again, after 10 s it is 3/3. Both cases log three lines, so only the last one tells them
    // apart.
    for (const auto& c : {Case{31s, "0 session lost (connection lost); reconnecting (1/3)"},
                          Case{10s, "0 session lost (connection lost); reconnecting (3/3)"}}) {
        Session session;
        Script script{{{lost()}, {lost()}, {lost(), c.liveFor}, {AttemptEnd::stopped()}}, {}, {}};
        session.run(script.policy(1ms));
        auto logs = session.recorder.events(TB_EVENT_LOG);
        ASSERT_EQ(logs.size(), 3u) << c.liveFor.count();
        EXPECT_EQ(logs.back(), c.lastLog);
        EXPECT_EQ(session.recorder.events(TB_EVENT_STATE).back(), "6 stopped");
    }
}

// With retry false the first failure is final: no reconnecting log or state, just the error and
// state 7.
TEST(SessionRunner, AFailureWithoutRetryEndsTheSessionAtOnce) {
    Session session;
    Script script{{{AttemptEnd::failed("the device is locked", 8, false)}}, {}, {}};
    session.run(script.policy(1ms));
    EXPECT_EQ(script.started.size(), 1u);
    EXPECT_TRUE(session.recorder.events(TB_EVENT_LOG).empty());
    EXPECT_EQ(session.recorder.events(TB_EVENT_ERROR), (std::vector<std::string>{"8 the device is locked"}));
    EXPECT_EQ(session.recorder.events(TB_EVENT_STATE),
              (std::vector<std::string>{"1 connecting", "7 the device is locked"}));
}

TEST(SessionRunner, AnAttemptThatThrowsStillEndsTheSessionWithAReport) {
    Session session;
    session::RunPolicy policy;
    policy.attempt = [](AttemptContext&) -> quellink::Awaitable<AttemptEnd> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine, so the exception comes out when the
        // attempt is awaited and not from the call that creates it.
        co_return AttemptEnd::stopped();
    };
    session.run(policy);
    EXPECT_EQ(session.recorder.events(TB_EVENT_ERROR), (std::vector<std::string>{"5 the bridge failed: boom"}));
    EXPECT_EQ(session.recorder.events(TB_EVENT_STATE).back(), "7 the bridge failed: boom");
}

TEST(SessionRunner, AStopOrAClosedQueueDuringTheWaitEndsItAsStopped) {
    for (bool closeQueue : {false, true}) {
        Session session;
        Script script{{{lost()}, {lost()}}, {}, {}};
        // An hour's wait: only the stop can end it in time.
        auto policy = script.policy(1h);
        // Acting on the reconnecting report places the stop after the first loss and before any
        // second attempt.
        session.recorder.onReport([&](const testing::Report& report) {
            if (report.kind != TB_EVENT_STATE || report.code != TB_STATE_RECONNECTING) return;
            if (closeQueue)
                session.sender.reset();
            else
                session.stopSender->fire();
        });
        session.run(std::move(policy));
        EXPECT_EQ(script.started.size(), 1u) << closeQueue;
        // Ending during the wait counts as a stop, so the loss that led to the wait isn't reported
        // as an error.
        EXPECT_TRUE(session.recorder.events(TB_EVENT_ERROR).empty());
        EXPECT_EQ(session.recorder.events(TB_EVENT_STATE),
                  (std::vector<std::string>{"1 connecting", "8 connection lost", "6 stopped"}));
    }
}

TEST(SessionRunner, BetweenAttemptsRequestsAreRefusedAndInputIsDropped) {
    Session session;
    bool secondSawNothing = false;
    Script script{{{lost()}, {AttemptEnd::stopped()}}, {}, {}};
    // The first attempt leaves four commands behind. The wait refuses requests 7 and 8 and drops
    // the touch and the key, so the second attempt finds an empty queue and no stale input reaches
    // it.
    script.during = [&](AttemptContext& context, std::size_t attempt) {
        if (attempt == 0) {
            session.sender->trySend(command::Touch{{{1, 1, 10, 10}}});
            session.sender->trySend(command::Request{7, "{\"op\":\"ax_tree\"}"});
            session.sender->trySend(command::Key{4, true});
            // Gets the same refusal as a well-formed request: the reply doesn't depend on the text
            // being JSON.
            session.sender->trySend(command::Request{8, "not json at all"});
        } else {
            secondSawNothing = !context.commands.tryReceive().has_value();
        }
    };
    session.run(script.policy(30ms));
    EXPECT_TRUE(secondSawNothing);
    std::vector<std::string> replies;
    for (const auto& report : session.recorder.reports())
        if (report.isReply) replies.push_back(std::to_string(report.code) + (report.ok ? " ok " : " refused ") + report.text);
    const std::string refusal =
        " refused {\"error\":\"not connected yet (reconnecting): try again once the mirror is live\"}";
    EXPECT_EQ(replies, (std::vector<std::string>{"7" + refusal, "8" + refusal}));
}

// unready, with the queue and stop of a session.
struct Waiting : Session {
    template <class T>
    std::optional<T> wait(quellink::Awaitable<T> work, std::string label = "connecting") {
        asio::io_context io;
        std::optional<T> out;
        std::exception_ptr failure;
        // The wait keeps a reference to the callbacks: they outlive it.
        const auto callbacks = recorder.callbacks();
        asio::co_spawn(io, session::unready(std::move(work), label, callbacks, *receiver, *stop),
                       [&](std::exception_ptr error, std::optional<T> result) {
                           // Kept and rethrown after the context has run, so the caller sees the
                           // work's own exception; a stop leaves the result empty instead.
                           failure = error;
                           out = std::move(result);
                       });
        io.run_for(60s);
        if (failure) std::rethrow_exception(failure);
        return out;
    }
};

quellink::Awaitable<int> answerAfter(std::chrono::milliseconds delay, int answer) {
    co_await quellink::sleepFor(delay);
    co_return answer;
}

// The button between the two requests leaves no report, yet it is taken off the queue: two
// reports, and nothing left to receive.
TEST(Unready, AnswersRequestsInOrderWhileTheWaitRunsAndGivesItsResult) {
    Waiting waiting;
    waiting.sender->trySend(command::Request{1, "{}"});
    waiting.sender->trySend(command::Button{12, 233, true});
    waiting.sender->trySend(command::Request{2, "{}"});
    EXPECT_EQ(waiting.wait(answerAfter(50ms, 42), "installing the developer disk image"), 42);
    auto reports = waiting.recorder.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, 1);
    EXPECT_EQ(reports[1].code, 2);
    EXPECT_EQ(reports[1].text,
              "{\"error\":\"not connected yet (installing the developer disk image): try again once the mirror is "
              "live\"}");
    EXPECT_FALSE(waiting.receiver->tryReceive().has_value());
}

TEST(Unready, AStopCancelsTheWaitAndItHasEndedOnReturn) {
    struct Case {
        bool firedBefore;
    };
    for (auto c : {Case{true}, Case{false}}) {
        Waiting waiting;
        bool ended = false;
        std::promise<void> began;
        // The coroutine reaches its captures through this lambda object, which is why it is named
        // and outlives the wait.
        auto work = [&]() -> quellink::Awaitable<int> {
            // Destroyed with the coroutine's frame, so the flag shows that the cancelled work was
            // really torn down.
            struct Guard {
                bool& ended;
                ~Guard() { ended = true; }
            } guard{ended};
            began.set_value();
            co_await quellink::sleepFor(1h);
            co_return 1;
        };
        tolvane::testing::EndingThread stopper;
        if (c.firedBefore) {
            waiting.stopSender->fire();
        } else {
            // Waits for the work to begin, so this case stops a wait already under way, and from
            // another thread, as opposed to one stopped beforehand.
            stopper = tolvane::testing::EndingThread([&] {
                tolvane::testing::waitReady(began.get_future(), "the work's start");
                waiting.stopSender->fire();
            });
        }
        EXPECT_EQ(waiting.wait(work()), std::nullopt);
        EXPECT_TRUE(ended);
        if (stopper.joinable()) stopper.join();
    }
}

TEST(Unready, TheWaitsFailureReachesTheCaller) {
    Waiting waiting;
    auto failing = []() -> quellink::Awaitable<int> {
        co_await quellink::sleepFor(1ms);
        throw std::runtime_error("mount failed");
    };
    EXPECT_THROW(waiting.wait(failing()), std::runtime_error);
}

TEST(SessionThread, RunsUnderItsNameAndSignalsDoneWhenItsLoopEnds) {
    BridgeRecorder recorder;
    auto [sender, receiver] = commandQueue();
    auto [stopSender, stopReceiver] = stopSignal();
    auto [doneSender, doneReceiver] = doneChannel();
    std::string threadName;
    session::RunPolicy policy;
    // Runs on the session's thread and writes a local of the test, which reads it only after the
    // done signal.
    policy.attempt = [&](AttemptContext& context) -> quellink::Awaitable<AttemptEnd> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        co_await context.stop.wait();
        co_return AttemptEnd::stopped();
    };
    session::setPolicyForTesting(policy);
    ASSERT_TRUE(session::startSessionThread(
        {DeviceIdentifier("00008130-0011"), 0, std::make_shared<std::atomic<std::int32_t>>(0),
         recorder.callbacks(), std::move(receiver), std::move(stopReceiver), std::move(doneSender)}));
    // The policy refers to this test's locals, so it must not stay installed for a later session.
    session::setPolicyForTesting(std::nullopt);
    // Stopping only after the first report makes sure "1 connecting" comes before the stop.
    ASSERT_TRUE(recorder.waitFor([](const auto& reports) { return !reports.empty(); }));
    stopSender.fire();
    ASSERT_TRUE(doneReceiver.waitFor(20s));
    EXPECT_EQ(threadName, "tolvane-session");  // the first 15 bytes of "tolvane-session-<udid>"
    EXPECT_EQ(recorder.events(TB_EVENT_STATE), (std::vector<std::string>{"1 connecting", "6 stopped"}));
    // The loop is over: the queue refuses commands.
    EXPECT_EQ(sender.trySend(command::KeyFrame{}), SendResult::FullOrClosed);
}

}  // namespace
}  // namespace tolvane::bridge
