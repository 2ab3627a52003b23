/*
 * Drives ApprovalCenter and ApprovalGate with calls on tasks of their own, a main loop on a
 * separate thread and a clock that moves only when a test advances it. A call to ask() puts up a
 * request and waits until it is answered, times out or is cancelled; the centre tells onAsk and
 * onResolve, whose records the tests wait for. The centre's state is mostly read and answered
 * through MainQueue::sync, while the recorded lists are shared between threads under the fixture's
 * mutex. The gate tests sit on top and check when a call may run and which text refuses it. The
 * usual order is to start a call, wait until it was asked, then answer it or move the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/ApprovalCenter.h"
#include "approvals/ApprovalGate.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPAgent.h"
#include "platform/UserNotifications.h"
#include "Deadlines.h"

using namespace tolvane;
using Answer = ApprovalCenter::Answer;

namespace {

// A main loop on a thread of its own for the test's lifetime, and a centre
// on a manual clock that counts what its callbacks were told.
class ApprovalCenterTest : public ::testing::Test {
protected:
    // The queue is reset before its loop starts. The empty sync returns once the loop has run it,
    // so the centre is made with the main loop known to be working.
    void SetUp() override {
        MainQueue::resetForTesting();
        loop = tolvane::testing::EndingThread([] { MainQueue::run(); });
        MainQueue::sync([] {});
        center = makeCenter();
    }
    // The order matters: the fixture lets go of the centre on the main thread while the loop can
    // still run the block, and only then is the loop stopped and joined. The final reset leaves a
    // fresh queue for the next test.
    void TearDown() override {
        MainQueue::sync([&] { center.reset(); });
        MainQueue::stop();
        loop.join();
        MainQueue::resetForTesting();
    }

    // The callbacks hold a plain pointer to the fixture, so the centre must not call them after
    // the fixture is gone. They take the mutex, so a test that held it while waiting for a
    // callback would never get one.
    std::shared_ptr<ApprovalCenter> makeCenter() {
        auto made = std::make_shared<ApprovalCenter>(defaults, clock);
        made->onAsk = [this](const ApprovalCenter::Request& request) {
            std::lock_guard lock(mutex);
            asked.push_back(request);
            changed.notify_all();
        };
        made->onResolve = [this](const ApprovalCenter::Request& request, Answer answer) {
            std::lock_guard lock(mutex);
            resolved.emplace_back(request, answer);
            changed.notify_all();
        };
        return made;
    }

    // Blocks (real time, with a deadline) until `count` requests were asked.
    void waitForAsked(std::size_t count) {
        // The count is the total since the list was last empty, not the number of new requests,
        // which is why callers pass before + 1. A failed ASSERT here leaves only this helper; the
        // calling test goes on.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return asked.size() >= count; }));
    }
    void waitForResolved(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return resolved.size() >= count; }));
    }
    // The task gets its own copy of the centre's pointer. The centre therefore lives as long as
    // the call, and the task doesn't read the fixture's member, which a test may reset or replace
    // meanwhile.
    Task<Answer> asking(std::string tool, double timeout = 120) {
        auto c = center;
        return Task<Answer>::spawn([c, tool, timeout] { return c->ask({tool, "summary of " + tool}, timeout); });
    }
    // Takes a copy on the main thread, so the caller can look at the list while the centre goes on
    // changing its own. The sync also waits its turn behind work posted earlier.
    std::vector<ApprovalCenter::Request> pending() {
        std::vector<ApprovalCenter::Request> list;
        MainQueue::sync([&] { list = center->pending().get(); });
        return list;
    }
    ApprovalCenter::KeySet alwaysAllowed() {
        ApprovalCenter::KeySet keys;
        MainQueue::sync([&] { keys = center->alwaysAllowed().get(); });
        return keys;
    }

    tolvane::testing::EndingThread loop;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Shared with the centre, so time-outs pass only by advance(). The limits in the wait helpers
    // are real time and merely stop a hanging test.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ApprovalCenter> center;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ApprovalCenter::Request> asked;
    std::vector<std::pair<ApprovalCenter::Request, Answer>> resolved;
};

}  // namespace

TEST_F(ApprovalCenterTest, NeedsApprovalFollowsTheSettingsInOrder) {
    struct Case {
        bool ask;
        ApprovalCenter::KeySet always;
        ApprovalCenter::KeySet thisRun;
        const char* key;
        bool expected;
    };
    // A key must be in the risky table to be asked about at all; "not_a_tool" isn't. Turning
    // asking off, the always list or the list for this run then each let a key pass, except
    // unpair, which is asked in all four of its cases. Allowing install_app does nothing for
    // uninstall_app.
    for (const auto& c : {
             Case{true, {}, {}, "install_app", true},
             Case{true, {}, {}, "take_screenshot", false},   // not a risky key
             Case{true, {}, {}, "not_a_tool", false},
             Case{false, {}, {}, "install_app", false},
             Case{false, {}, {}, "unpair", true},            // asked even with asking off
             Case{true, {}, {"unpair"}, "unpair", true},     // and when allowed for this run
             Case{true, {"install_app"}, {}, "install_app", false},
             Case{true, {"install_app"}, {}, "uninstall_app", true},
             Case{true, {}, {"open_url"}, "open_url", false},
             Case{true, {"unpair"}, {}, "unpair", true},
         }) {
        auto store = UserDefaults::inMemory();
        store->set("askBeforeRiskyActions", c.ask);
        // The set is stored as a list of texts, the form the centre reads back, and this must
        // happen before the centre is built on it.
        store->set("alwaysAllowedTools", std::vector<std::string>(c.always.begin(), c.always.end()));
        ApprovalCenter made(store, clock);
        made.setAllowedThisRun(c.thisRun);
        EXPECT_EQ(made.needsApproval(c.key), c.expected) << c.key << " ask=" << c.ask;
        // A key the centre would ask about says so by itself, whatever the settings.
        if (c.expected) {
            EXPECT_TRUE(ApprovalCenter::mayNeedApproval(c.key)) << c.key;
        }
    }
    EXPECT_FALSE(ApprovalCenter::mayNeedApproval("take_screenshot"));
    EXPECT_FALSE(ApprovalCenter::mayNeedApproval("wait"));
    // What the app shares, where its diagnostics go and what Tolvane may do
    // for the user are the user's to say.
    EXPECT_TRUE(ApprovalCenter::riskyActionLabels().contains("set_automation"));
    EXPECT_TRUE(ApprovalCenter::riskyActionLabels().contains("change_consent_settings"));
    EXPECT_TRUE(ApprovalCenter::riskyActionLabels().contains("export_diagnostics_to_path"));
    // English: the labels.
    EXPECT_EQ(ApprovalCenter::localizedRiskyActionLabels(), ApprovalCenter::riskyActionLabels());
}

TEST_F(ApprovalCenterTest, SettingsSurviveARestart) {
    // A fresh installation asks.
    EXPECT_TRUE(ApprovalCenter(UserDefaults::inMemory(), clock).askBeforeRiskyActions());

    ApprovalCenter first(defaults, clock);
    first.setAskBeforeRiskyActions(false);
    EXPECT_FALSE(ApprovalCenter(defaults, clock).askBeforeRiskyActions());
    EXPECT_EQ(defaults->boolean("askBeforeRiskyActions"), false);

    // The stored order doesn't matter; keys outside the table do nothing.
    defaults->set("alwaysAllowedTools", nlohmann::json::array({"open_url", "bogus", "install_app"}));
    ApprovalCenter second(defaults, clock);
    second.setAskBeforeRiskyActions(true);
    // The unknown key "bogus" is kept in the set as it was stored. It needs no approval because it
    // isn't in the risky table, not because it is listed.
    EXPECT_EQ(second.alwaysAllowed().get(), (ApprovalCenter::KeySet{"bogus", "install_app", "open_url"}));
    EXPECT_FALSE(second.needsApproval("bogus"));
    EXPECT_FALSE(second.needsApproval("open_url"));
    EXPECT_TRUE(second.needsApproval("uninstall_app"));

    // Not an array of texts: none.
    for (const auto& stored : {nlohmann::json("install_app"), nlohmann::json::array({1, 2}), nlohmann::json(true)}) {
        defaults->set("alwaysAllowedTools", stored);
        EXPECT_TRUE(ApprovalCenter(defaults, clock).alwaysAllowed().get().empty()) << stored;
    }

    // The loop above left the boolean true in the defaults. The reset replaces it with an empty
    // array, so a malformed value doesn't survive.
    second.resetAlwaysAllowed();
    EXPECT_EQ(defaults->object("alwaysAllowedTools"), nlohmann::json::array());
}

TEST_F(ApprovalCenterTest, AnswersResumeTheirCallAndOnlyAllowedAlwaysIsRemembered) {
    struct Case {
        const char* key;
        bool allow;
        bool always;
        Answer expected;
        bool remembered;
    };
    // Always counts only together with allow: the declined install_app is not remembered. For
    // unpair even allow with always lets just the one call through.
    for (const auto& c : {
             Case{"install_app", true, false, Answer::allowed, false},
             Case{"install_app", false, true, Answer::denied, false},
             Case{"open_url", true, true, Answer::allowed, true},
             Case{"unpair", true, true, Answer::allowed, false},  // allows this one call only
         }) {
        // Clears what the round before remembered. Without it the stored list would still hold
        // open_url in the unpair round, and the size check would find 1 instead of 0.
        MainQueue::sync([&] { center->resetAlwaysAllowed(); });
        const auto before = asked.size();
        auto call = asking(c.key);
        waitForAsked(before + 1);
        const auto request = pending().at(0);
        EXPECT_EQ(request.question.key, c.key);
        EXPECT_EQ(request.question.summary, std::string("summary of ") + c.key);
        // The manual clock hasn't moved since the call asked, so the times can be compared
        // exactly.
        EXPECT_EQ(request.createdAt, clock->now());
        MainQueue::sync([&] { center->answer(request.id, c.allow, c.always); });
        EXPECT_EQ(tolvane::testing::within(call), c.expected) << c.key;
        EXPECT_TRUE(pending().empty());
        EXPECT_EQ(alwaysAllowed().contains(c.key), c.remembered) << c.key;
        // The list may be absent from the defaults or be an empty array; value_or makes both count
        // as 0.
        EXPECT_EQ(defaults->stringArray("alwaysAllowedTools").value_or(std::vector<std::string>{}).size(),
                  c.remembered ? 1u : 0u);
        std::lock_guard lock(mutex);
        ASSERT_EQ(resolved.back().first, request);
        EXPECT_EQ(resolved.back().second, c.expected);
    }
    // Several waits for one key: always for one answers only that one.
    const auto before = asked.size();
    // Both calls must be waiting before the first is answered. After that the key needs no
    // approval, and a call started later wouldn't be asked about.
    auto a = asking("set_clipboard");
    waitForAsked(before + 1);
    auto b = asking("set_clipboard");
    waitForAsked(before + 2);
    bool oldest = false;
    MainQueue::sync([&] {
        oldest = center->answerOldest(true, true);
        EXPECT_FALSE(center->needsApproval("set_clipboard"));
    });
    EXPECT_TRUE(oldest);
    EXPECT_EQ(a.value(), Answer::allowed);
    EXPECT_EQ(pending().size(), 1u);
    // The second request kept waiting although its key is now allowed for good, and it can still
    // be declined: remembering a key affects later calls, not those already asked.
    MainQueue::sync([&] { center->answerOldest(false, false); });
    EXPECT_EQ(b.value(), Answer::denied);
}

TEST_F(ApprovalCenterTest, AnswerOldestTakesTheFirstAskedAndNothingWhenNoneWaits) {
    bool answered = true;
    // The result starts as true, so the false below must come from answerOldest finding nothing to
    // answer.
    MainQueue::sync([&] { answered = center->answerOldest(true, false); });
    EXPECT_FALSE(answered);
    EXPECT_TRUE(resolved.empty());

    std::vector<Task<Answer>> calls;
    for (const char* key : {"install_app", "uninstall_app", "open_url"}) {
        calls.push_back(asking(key));
        waitForAsked(calls.size());  // one at a time, so the order is known
    }
    MainQueue::sync([&] { answered = center->answerOldest(false, false); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(tolvane::testing::within(calls[0]), Answer::denied);
    const auto left = pending();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].question.key, "uninstall_app");
    EXPECT_EQ(left[1].question.key, "open_url");
    // Two answers in one turn of the main thread take uninstall_app and then open_url, so a
    // request must leave the list as soon as it is answered, not when its call wakes up.
    MainQueue::sync([&] {
        center->answerOldest(true, false);
        center->answerOldest(true, false);
    });
    EXPECT_EQ(tolvane::testing::within(calls[1]), Answer::allowed);
    EXPECT_EQ(tolvane::testing::within(calls[2]), Answer::allowed);
}

TEST_F(ApprovalCenterTest, EachRequestNamesTheAgentWhoseCallAsks) {
    // A named agent's call, then one whose agent gave no name, then one with
    // no agent bound at all (the app's own work).
    auto named = std::make_shared<MCPAgent>();
    // The name is stored without its surrounding blanks and line break, so the request below shows
    // "claude-code".
    ASSERT_TRUE(noteAgentName("  claude-code\n", *named));
    auto unnamed = std::make_shared<MCPAgent>();
    const std::vector<std::shared_ptr<MCPAgent>> agents{named, unnamed, nullptr};
    std::vector<Task<Answer>> calls;
    for (const auto& agent : agents) {
        auto c = center;
        calls.push_back(Task<Answer>::spawn([c, agent] {
            // The agent is bound around ask() inside the task, because the request takes its
            // client from the agent current where the call is made. A null agent is allowed and
            // gives no client, just like an agent without a name.
            return MCPAgent::withCurrent(agent,
                                         [&] { return c->ask({"open_url", "https://example.com"}, 120); });
        }));
        waitForAsked(calls.size());
    }
    const auto waiting = pending();
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].client, std::optional<std::string>("claude-code"));
    EXPECT_EQ(waiting[1].client, std::nullopt);
    EXPECT_EQ(waiting[2].client, std::nullopt);
    MainQueue::sync([&] {
        // answerOldest returns false once nothing waits, which ends the loop.
        while (center->answerOldest(false, false)) {
        }
    });
    for (auto& call : calls) EXPECT_EQ(tolvane::testing::within(call), Answer::denied);
}

// What the application was asked for, in order, on the main thread.
class ApprovalRecordingAttention : public AppAttention {
public:
    void setBadge(const std::string& label) override { calls.push_back("badge " + label); }
    void requestCriticalAttention() override { calls.push_back("attention"); }
    void activate() override { calls.push_back("activate"); }
    void playSound(const std::string& name) override { calls.push_back("sound " + name); }
    std::vector<std::string> calls;
};

TEST_F(ApprovalCenterTest, EachRequestAsksForTheUsersAttentionWithPingOnceItWaits) {
    auto attention = std::make_shared<ApprovalRecordingAttention>();
    std::vector<std::size_t> pendingAtAttention;
    // The callbacks are swapped on the main thread, where the centre uses them. The new onAsk
    // passes the request on to the fixture's one; without that, waitForAsked would run into its
    // deadline.
    MainQueue::sync([&] {
        center->attention = attention;
        auto told = center->onAsk;
        center->onAsk = [&, told](const ApprovalCenter::Request& request) {
            // Notes how many attention calls had been made when each request was told. The first
            // sees 0 and the second 2, the attention and the sound of the first, so onAsk comes
            // before the request's own pair.
            pendingAtAttention.push_back(attention->calls.size());
            told(request);
        };
    });
    auto first = asking("install_app");
    waitForAsked(1);
    auto second = asking("open_url");
    waitForAsked(2);
    std::vector<std::string> calls;
    // waitForAsked can return while onAsk is still running, before the attention calls that follow
    // it. Reading on the main thread waits until that turn is over.
    MainQueue::sync([&] { calls = attention->calls; });
    // Asked after the request is listed and told, once per request; the
    // answers ask for nothing more.
    EXPECT_EQ(calls, (std::vector<std::string>{"attention", "sound Ping", "attention", "sound Ping"}));
    EXPECT_EQ(pendingAtAttention, (std::vector<std::size_t>{0, 2}));
    MainQueue::sync([&] {
        while (center->answerOldest(true, false)) {
        }
    });
    EXPECT_EQ(tolvane::testing::within(first), Answer::allowed);
    EXPECT_EQ(tolvane::testing::within(second), Answer::allowed);
    MainQueue::sync([&] { EXPECT_EQ(attention->calls.size(), 4u); });
}

TEST_F(ApprovalCenterTest, ARequestNobodyAnswersEndsUnansweredAtItsTimeoutAndLateAnswersDoNothing) {
    auto call = asking("install_app", 120);
    waitForAsked(1);
    // The clock may move only once the call sleeps on it. Time advanced earlier wouldn't count
    // towards the timeout, and the 120 seconds would end later than the test expects.
    ASSERT_TRUE(clock->waitForSleepers(1));
    // 119 of the 120 seconds leave the request waiting; the one second more below ends it. A
    // waitFor of zero only looks whether the call has finished.
    clock->advance(std::chrono::seconds(119));
    EXPECT_EQ(pending().size(), 1u);
    EXPECT_FALSE(call.waitFor(std::chrono::milliseconds(0)));
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(call.value(), Answer::unanswered);
    waitForResolved(1);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(resolved[0].second, Answer::unanswered);

    // An answer after the timeout, or a second answer, changes nothing.
    const auto id = asked[0].id;
    // Both answers ask for always, so an answer that slipped through would also show up in the
    // remembered keys.
    MainQueue::sync([&] {
        center->answer(id, true, true);
        center->answer(Uuid::random(), true, true);
    });
    EXPECT_EQ(resolved.size(), 1u);
    EXPECT_TRUE(alwaysAllowed().empty());

    // Time-outs that aren't a number or are negative end at once; a huge
    // one still waits.
    for (double timeout : {std::numeric_limits<double>::quiet_NaN(), -5.0, 0.0})
        EXPECT_EQ(asking("open_url", timeout).value(), Answer::unanswered) << timeout;
    auto huge = asking("open_url", std::numeric_limits<double>::infinity());
    // Five in all: the first request, the three that ended at once and this one. A request with no
    // time left is therefore still told to onAsk.
    waitForAsked(5);
    clock->advance(std::chrono::hours(24 * 365));
    EXPECT_FALSE(huge.waitFor(std::chrono::milliseconds(0)));
    MainQueue::sync([&] { center->answerOldest(true, false); });
    EXPECT_EQ(huge.value(), Answer::allowed);
}

// What the window, the terminal and the notification are given says how
// long the user has left to answer, counted from when the call asked; the
// agent whose request nobody answered hears how long the user had.
TEST_F(ApprovalCenterTest, ARequestSaysHowLongTheUserHasLeftAndTheUnansweredTextHowLongTheyHad) {
    using std::chrono::seconds;
    auto call = asking("install_app", 45);
    waitForAsked(1);
    EXPECT_EQ(asked[0].answerWindow, seconds(45));
    // The time left is worked out from the monotonic time passed in, so a copied request stays
    // usable: the same copy gives 45 seconds here and 0 after the clock has moved by 30 + 15.
    EXPECT_EQ(asked[0].timeLeft(clock->monotonic()), seconds(45));
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(seconds(30));
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(ApprovalCenter::timeText(pending()[0].timeLeft(clock->monotonic())), "15 seconds");
    clock->advance(seconds(15));
    EXPECT_EQ(call.value(), Answer::unanswered);
    EXPECT_EQ(asked[0].timeLeft(clock->monotonic()), seconds(0));
    EXPECT_NE(ApprovalGate::unansweredText("install_app", false, true, 45).find(" within 45 seconds, so it didn't run."),
              std::string::npos);

    // Started seconds count up, so a window never reads shorter than it is.
    const std::pair<std::chrono::nanoseconds, const char*> texts[] = {
        {seconds(120), "2 minutes"},         {seconds(60), "1 minute"},
        {std::chrono::milliseconds(119'400), "2 minutes"}, {seconds(90), "90 seconds"},
        {std::chrono::milliseconds(200), "1 second"},      {seconds(0), "0 seconds"},
        {seconds(-3), "0 seconds"},
    };
    // Seconds are rounded up first and the unit is chosen after that: 119.4 becomes 120 and so "2
    // minutes", and 0.2 becomes "1 second". Whole minutes are told as minutes, so 90 stays "90
    // seconds". Negative times count as 0.
    for (const auto& [time, text] : texts) EXPECT_EQ(ApprovalCenter::timeText(time), text) << time.count();
}

TEST_F(ApprovalCenterTest, ACancelledCallStopsWaitingAndItsRequestLeavesOnce) {
    auto call = asking("build_and_run");
    waitForAsked(1);
    call.cancel();
    // The caller gets a CancellationError instead of an answer, while onResolve is told
    // "withdrawn", so whatever shows the request can take it away.
    EXPECT_THROW(tolvane::testing::within(call), CancellationError);
    waitForResolved(1);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(resolved[0].second, Answer::withdrawn);
    MainQueue::sync([&] { EXPECT_FALSE(center->answerOldest(true, false)); });
    // 200 seconds is past the default timeout of 120, so a timeout still running for the cancelled
    // call would end it a second time. The empty sync lets work already posted to the main thread
    // finish before the count is read.
    clock->advance(std::chrono::seconds(200));
    MainQueue::sync([] {});
    EXPECT_EQ(resolved.size(), 1u);
}

// Cancelled and answered in one go on the main thread: the waiting task may
// find both, and the cancellation wins however it wakes.
TEST_F(ApprovalCenterTest, ACallCancelledAsItsAnswerArrivesEndsCancelled) {
    for (std::size_t round = 0; round < 20; ++round) {
        auto call = asking("install_app");
        // The list of asked requests isn't cleared between rounds, so the total to wait for grows
        // by one each time.
        waitForAsked(round + 1);
        MainQueue::sync([&] {
            call.cancel();
            center->answerOldest(true, false);
        });
        EXPECT_THROW(tolvane::testing::within(call), CancellationError) << "round " << round;
    }
}

// Answers, the oldest-first answer, the timeout and the cancellation of the
// waiting task all race for each request; whichever comes first wins, once.
TEST_F(ApprovalCenterTest, EveryWaitEndsExactlyOnceWhenAllEndingsRace) {
    constexpr int rounds = 150;
    constexpr int calls = 4;
    for (int round = 0; round < rounds; ++round) {
        MainQueue::sync([&] { center.reset(); });
        // A new clock starts with no sleepers, so waiting for four of them below means this
        // round's four. It must be in place before makeCenter, which hands the member to the
        // centre.
        clock = std::make_shared<ManualClock>();
        {
            std::lock_guard lock(mutex);
            asked.clear();
            resolved.clear();
        }
        center = makeCenter();
        std::vector<Task<Answer>> tasks;
        // A timeout of one second, matched by the single one-second advance of the racing thread.
        for (int i = 0; i < calls; ++i) tasks.push_back(asking("install_app", 1));
        waitForAsked(calls);
        ASSERT_TRUE(clock->waitForSleepers(calls));
        std::vector<Uuid> ids;
        {
            std::lock_guard lock(mutex);
            for (const auto& r : asked) ids.push_back(r.id);
        }
        // The posted blocks may run after the racing threads have ended, so they hold the centre
        // and the id by value. The threads themselves may refer to locals, as they are joined
        // within the round.
        auto c = center;
        // Holds the threads back until all four exist, so that their endings overlap instead of
        // following the order of creation.
        std::atomic<bool> go{false};
        std::vector<tolvane::testing::EndingThread> racers;
        racers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (const auto& id : ids) MainQueue::post([c, id] { c->answer(id, true, false); });
        });
        racers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < calls; ++i) MainQueue::post([c] { c->answerOldest(false, false); });
        });
        racers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            clock->advance(std::chrono::seconds(1));
        });
        racers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (auto& t : tasks) t.cancel();
        });
        go = true;
        for (auto& r : racers) r.join();

        int ended = 0;
        // Which ending wins is left open: an answer, a timeout and a cancellation are all fine.
        // What counts is that each task comes to an end.
        for (auto& t : tasks) {
            try {
                (void)tolvane::testing::within(t);
            } catch (const CancellationError&) {
            }
            ++ended;
        }
        EXPECT_EQ(ended, calls);
        waitForResolved(calls);
        MainQueue::sync([] {});  // whatever was still posted has run
        EXPECT_TRUE(pending().empty());
        std::lock_guard lock(mutex);
        ASSERT_EQ(resolved.size(), static_cast<std::size_t>(calls)) << "round " << round;
        // The total alone could hide one request resolved twice and another not at all, since 2 +
        // 0 + 1 + 1 is also 4. Counting by id rules that out.
        std::map<Uuid, int> times;
        for (const auto& r : resolved) ++times[r.first.id];
        for (const auto& id : ids) EXPECT_EQ(times[id], 1) << "round " << round;
    }
}

TEST_F(ApprovalCenterTest, TheGateLetsCallsRunOrEndsThemWithTheRefusalTexts) {
    std::vector<double> waited;
    int shown = 0;
    const ApprovalGate gate(
        center, true, [&](double seconds) { waited.push_back(seconds); }, [&] { ++shown; });

    // No approval needed: runs at once, nothing is asked.
    EXPECT_EQ(gate.authorize({"take_screenshot", "x"}), std::nullopt);
    // The first callback is told 5 on each of these passes, although no approval was needed; the
    // second one, counted in shown, stays untouched.
    EXPECT_EQ(waited, std::vector<double>{5});
    EXPECT_EQ(shown, 0);
    // Nor is the main thread: such a call goes through while it is busy.
    std::promise<void> release;
    // Keeps the main thread busy until the promise is fulfilled. share() makes the captured future
    // copyable, so the block can be copied too.
    MainQueue::post([busy = release.get_future().share()] { tolvane::testing::waitReady(busy, "the test's release of the main thread"); });
    auto passing = Task<std::optional<std::string>>::spawn([&gate] { return gate.authorize({"take_screenshot", "x"}); });
    // The result is kept and the main thread released before anything is checked. A call that did
    // need the main thread could then still finish, and value() below wouldn't hang.
    const bool passedAlone = passing.waitFor(std::chrono::seconds(20));
    release.set_value();
    EXPECT_TRUE(passedAlone);
    EXPECT_EQ(passing.value(), std::nullopt);
    EXPECT_EQ(waited, (std::vector<double>{5, 5}));

    struct Case {
        bool allow;
        bool commandLine;
        std::optional<std::string> expected;
    };
    // The same refusal has two wordings: one tells an agent not to retry and to ask the user, the
    // other speaks to the person at the command line. An allowed call gives no text at all, which
    // means it may run.
    for (const auto& c : {
             Case{true, false, std::nullopt},
             Case{false, false, "The user declined install_app. Don't retry; ask the user how to proceed."},
             Case{false, true, "Declined in Tolvane: install_app didn't run."},
         }) {
        const auto before = asked.size();
        auto call = Task<std::optional<std::string>>::spawn(
            [&gate, c] { return gate.authorize({"install_app", "bundle com.example"}, c.commandLine); });
        waitForAsked(before + 1);
        EXPECT_EQ(asked.back().question.summary, "bundle com.example");
        MainQueue::sync([&] { center->answerOldest(c.allow, false); });
        EXPECT_EQ(tolvane::testing::within(call), c.expected);
    }
    // One per request put to the user, so the two screenshot calls add nothing.
    EXPECT_EQ(shown, 3);

    auto unanswered = Task<std::optional<std::string>>::spawn([&gate] { return gate.authorize({"open_url", "u"}); });
    waitForAsked(4);
    // The sleepers of the answered requests may still be leaving: the clock
    // moves on until this one's time has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Advancing only while something sleeps avoids spending the time before this call's wait has
    // begun. Each step of 120 seconds covers the two minutes the gate waits by default, and the
    // real deadline bounds the loop.
    while (!unanswered.waitFor(std::chrono::milliseconds(20)) && std::chrono::steady_clock::now() < deadline)
        if (clock->sleepers() > 0) clock->advance(std::chrono::seconds(120));
    EXPECT_EQ(unanswered.value(), ApprovalGate::unansweredText("open_url", false, true));

    // With the centre gone every call may run.
    MainQueue::sync([&] { center.reset(); });
    // Dropping the fixture's pointer is enough to end the centre, so the gate must not keep it
    // alive. A risky key then passes without a question.
    EXPECT_EQ(gate.authorize({"install_app", "x"}), std::nullopt);
}

// With nobody to ask a risky call ends at once, nothing is put to the user,
// and the text says how to let it run; calls that need no approval, and
// those allowed for the run, never ask who is there.
TEST_F(ApprovalCenterTest, WithNobodyToAskARiskyCallIsRefusedAtOnce) {
    int shown = 0;
    int askedWho = 0;
    // The last callback says whether anyone is there to answer. It counts its calls and says no,
    // so a risky call must be refused without a request being made.
    const ApprovalGate gate(
        center, true, {}, [&] { ++shown; },
        [&] {
            ++askedWho;
            return false;
        });
    EXPECT_EQ(gate.authorize({"take_screenshot", "x"}), std::nullopt);
    // Allowed for this run, install_app needs no approval, and the count below stays at 0 because
    // the gate settles that before it looks for somebody to ask.
    MainQueue::sync([&] { center->setAllowedThisRun({"install_app"}); });
    EXPECT_EQ(gate.authorize({"install_app", "x"}), std::nullopt);
    EXPECT_EQ(askedWho, 0);

    for (const bool commandLine : {false, true}) {
        auto call = Task<std::optional<std::string>>::spawn(
            [&gate, commandLine] { return gate.authorize({"open_url", "u"}, commandLine); });
        // No clock moves: the answer comes without any timeout passing.
        ASSERT_TRUE(call.waitFor(std::chrono::seconds(20)));
        EXPECT_EQ(call.value(), ApprovalGate::nobodyToAskText("open_url", commandLine));
    }
    // One question for each of the two refused calls, for the agent and the command line alike;
    // the answer isn't kept from one call to the next.
    EXPECT_EQ(askedWho, 2);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(shown, 0);
    MainQueue::sync([&] { EXPECT_TRUE(center->pending().get().empty()); });

    EXPECT_EQ(
        ApprovalGate::nobodyToAskText("open_url", false),
        "Nobody can approve open_url in Tolvane: it runs headless with no terminal to answer in and no "
        "notification service, so it didn't run. To let it run without asking, start Tolvane with --headless "
        "--allow open_url (or --allow all), or turn off Ask Before Risky Agent Actions (Edit › Settings… › MCP, "
        "saved as askBeforeRiskyActions), then retry.");
    // The text for unpair leaves out --allow and the setting, since neither would help: the key is
    // asked about whatever they say. It names places where someone can answer instead.
    EXPECT_EQ(ApprovalGate::nobodyToAskText("unpair", true),
              "Nobody can approve unpair in Tolvane: it runs headless with no terminal to answer in and no "
              "notification service, so it didn't run. unpair always asks the user: run it where someone can "
              "answer, in Tolvane's window or a headless Tolvane in a terminal.");
}

TEST(ApprovalGateTexts, UnansweredTextsSayWhereToApprove) {
    struct Case {
        const char* key;
        bool commandLine;
        bool headless;
        const char* expected;
    };
    const std::string start = "Nobody answered Tolvane's approval for ";
    // The hint on allowing a key appears for open_url and is missing for unpair, which can't be
    // allowed ahead. Headless texts point to the notification or the terminal, the others to the
    // settings or the window.
    for (const auto& c : {
             Case{"open_url", false, true,
                  "open_url within 2 minutes, so it didn't run. Ask the user to approve it in Tolvane (headless: its "
                  "notification or the terminal it runs in; or headless --allow open_url), then retry."},
             Case{"open_url", false, false,
                  "open_url within 2 minutes, so it didn't run. Ask the user to approve it in Tolvane (or allow it in "
                  "Edit › Settings… › MCP), then retry."},
             Case{"unpair", false, true,
                  "unpair within 2 minutes, so it didn't run. Ask the user to approve it in Tolvane (headless: its "
                  "notification or the terminal it runs in), then retry."},
             Case{"open_url", true, true,
                  "open_url within 2 minutes, so it didn't run. Approve it in Tolvane's notification or the terminal "
                  "it runs in (or allow it: headless --allow open_url), then try again."},
             Case{"unpair", true, false,
                  "unpair within 2 minutes, so it didn't run. Approve it in Tolvane's window, then try again."},
         }) {
        // No time is passed, so the default applies and reads "within 2 minutes". The comparison
        // is exact, so a change of wording has to be made here as well.
        EXPECT_EQ(ApprovalGate::unansweredText(c.key, c.commandLine, c.headless), start + c.expected);
    }
}
