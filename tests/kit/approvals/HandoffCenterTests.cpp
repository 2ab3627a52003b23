/*
 * Exercises how a HandoffCenter turns calls that need the user's hands into requests, and how
 * those requests end: by the user, a notification's button, the device going, a timer, or a check
 * that turns true. The fixture runs MainQueue on a thread of its own and reaches the centre
 * through onMain, so the test thread plays an outside caller. Calls made with ask() block on tasks
 * of their own, and their timers sleep on a manual clock. A test therefore waits until the
 * requests are open and the timers asleep before it advances that clock, then compares the
 * outcomes with what the callbacks and the recording doubles collected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "approvals/ActForUser.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPAgent.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::waitUntil;
using Case = HandoffOutcome::Case;

namespace {

// The desktop's notification service as the centre sees it.
class HandoffRecordingNotifications : public UserNotifications {
public:
    void setResponseHandler(ResponseHandler handler) override {
        std::lock_guard lock(mutex);
        respond = std::move(handler);
    }
    // Replaces the whole list, so a second setUp() of the centre leaves no doubled categories
    // behind.
    void setCategories(std::vector<NotificationCategory> set) override {
        std::lock_guard lock(mutex);
        categories = std::move(set);
    }
    // Grants at once, on the caller's thread.
    void requestAuthorization(AuthorizationHandler handler) override { handler(true, ""); }
    // Keeps the order of arrival, which tests rely on when they match added[i] to the i-th
    // request.
    void add(UserNotification notification) override {
        std::lock_guard lock(mutex);
        added.push_back(std::move(notification));
    }
    void removeDelivered(const std::vector<std::string>& identifiers) override {
        std::lock_guard lock(mutex);
        removed.insert(removed.end(), identifiers.begin(), identifiers.end());
    }
    // Plays the user's click. The handler is copied under the lock but called after it is
    // released: the mutex is not recursive, so a handler that came back into add() or
    // removeDelivered() on this thread would otherwise hang. A handler must have been set first,
    // since calling an empty std::function throws.
    void answer(const NotificationResponse& response) {
        ResponseHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = respond;
        }
        handler(response);
    }

    std::mutex mutex;
    ResponseHandler respond;
    std::vector<NotificationCategory> categories;
    std::vector<UserNotification> added;
    std::vector<std::string> removed;
};

// Records what the app would do to draw the user's eye. It has no lock, so tests read its fields
// inside onMain.
class HandoffRecordingAttention : public AppAttention {
public:
    void setBadge(const std::string& label) override { badges.push_back(label); }
    void requestCriticalAttention() override { ++attentionRequests; }
    void activate() override { ++activations; }
    void playSound(const std::string& name) override { sounds.push_back(name); }
    std::vector<std::string> badges;  // main thread only
    std::vector<std::string> sounds;
    int attentionRequests = 0;
    int activations = 0;
};

// A keyring in memory; `refuses` plays a desktop with none.
class HandoffMemoryKeyring : public SecretBackend {
public:
    // Finds items by account alone; the service name is ignored, so two services with the same
    // account would share one entry here.
    std::optional<std::string> lookup(const std::string&, const std::string& account) override {
        std::lock_guard lock(mutex);
        const auto found = items.find(account);
        if (found == items.end()) return std::nullopt;
        return found->second;
    }
    void store(const std::string&, const std::string& account, const std::string& text) override {
        // Throws before anything is written, so a refused save leaves an earlier value as it was.
        if (refuses) throw TolvaneError("No keyring takes secrets on this desktop.");
        std::lock_guard lock(mutex);
        items[account] = text;
    }
    bool remove(const std::string&, const std::optional<std::string>& account) override {
        std::lock_guard lock(mutex);
        // Without an account nothing is erased and the answer is false.
        return account ? items.erase(*account) > 0 : false;
    }
    std::mutex mutex;
    std::map<std::string, std::string> items;
    // Atomic because the test thread flips it while store() reads it on the thread that saves.
    std::atomic<bool> refuses{false};
};

DeviceRecord handoffPhone(const std::string& udid = "00008140-0001", const std::string& name = "Pat's iPhone") {
    return DeviceRecord{udid, name};
}

// Gives each test a running main loop, a manual clock, a centre wired to the recording doubles,
// and a list of the calls still to be ended.
class HandoffCenterTest : public ::testing::Test {
public:
    void SetUp() override {
        mainLoop = tolvane::testing::EndingThread([] { MainQueue::run(); });
        // Goes on only once the loop has really run a piece of work and that work saw itself on
        // the main thread; everything below depends on onMain.
        ASSERT_TRUE(waitUntil([] {
            bool ran = false;
            tolvane::testing::EndingThread([&] { MainQueue::sync([&] { ran = MainQueue::isMainThread(); }); }).join();
            return ran;
        }));
        setMode(ActForUserMode::alwaysAsk);
        center = std::make_shared<HandoffCenter>(notifications, attention);
        // The callbacks are set on the main thread before setUp(), so the centre's first request
        // is already recorded.
        onMain([&] {
            center->onRequest = [this](const HandoffRequest& request) { made.push_back(request); };
            center->onFinish = [this](const HandoffRequest& request, bool completed) {
                finished.push_back({request, completed});
            };
            center->setUp();
        });
    }
    void TearDown() override {
        // Waiting calls end with the centre's requests before it goes.
        // A call that posts its request late is answered too; one that
        // never does is cancelled.
        for (auto& call : calls) {
            // Each call gets ten seconds of real time of its own; the manual clock plays no part
            // here.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!call.waitFor(10ms)) {
                onMain([&] {
                    // Loops over a copy because resolve() takes requests out of the list that
                    // pending() shows.
                    for (const auto& open : std::vector<HandoffRequest>(center->pending())) center->resolve(open.id);
                });
                // Past the deadline the loop does not give up: it cancels on each pass until the
                // call has ended, so no task is left using the fixture.
                if (std::chrono::steady_clock::now() > deadline) call.cancel();
            }
        }
        center.reset();
        // An empty sync lets work already queued on the main loop run while the loop and the
        // shared ActForUser still exist. Stopping the loop first would leave nobody to run it.
        MainQueue::sync([] {});
        ActForUser::setShared(nullptr);
        MainQueue::stop();
        mainLoop.join();
    }

    // Installs a fresh ActForUser with empty defaults but the fixture's one keyring, so changing
    // the mode in the middle of a test keeps the secrets saved earlier.
    void setMode(ActForUserMode mode) {
        auto defaults = UserDefaults::inMemory();
        ActForUser::setShared(std::make_shared<ActForUser>(defaults, KeychainStore{"handoff-test", keyring}));
        ActForUser::shared()->setMode(mode);
    }

    // Returns after the work has run, which is why the lambdas passed here can capture locals by
    // reference.
    static void onMain(const std::function<void()>& work) { MainQueue::sync(work); }

    // Returns a snapshot taken on the main thread; the centre may have moved on by the time it is
    // read. Code already inside onMain reads center->pending() directly instead.
    std::vector<HandoffRequest> pending() {
        std::vector<HandoffRequest> copy;
        onMain([&] { copy = center->pending(); });
        return copy;
    }

    // An agent's call on a task of its own.
    Task<HandoffOutcome>& ask(const std::string& reason, double timeout = 300,
                              HandoffCenter::UnlockCheck unlocked = nullptr,
                              std::optional<SavedSecretKind> secret = std::nullopt,
                              const DeviceRecord& device = handoffPhone()) {
        // The task holds its own shared_ptr to the centre and copies of the arguments, so it
        // doesn't depend on the caller's locals. A check that itself captures by reference still
        // needs those variables to outlive the call.
        auto target = center;
        calls.push_back(Task<HandoffOutcome>::spawn([target, device, reason, timeout, unlocked, secret] {
            return target->requestAndWait(device, reason, timeout, unlocked, secret);
        }));
        // The reference is good until calls.clear(), which also drops the task from what TearDown
        // ends.
        return calls.back();
    }

    // Blocks until n calls wait on the centre's requests.
    void untilWaiting(std::size_t requests, int sleepers) {
        // Two steps, because an open request doesn't show that its calls have started their
        // timers. Advancing the clock before a timer sleeps would leave that timer counting from
        // the later time. Timers of calls that ended earlier still count as sleepers until the
        // clock passes them.
        ASSERT_TRUE(waitUntil([&] { return pending().size() == requests; }));
        ASSERT_TRUE(clock->waitForSleepers(sleepers));
    }

    // A call's outcome; one that never came ends the test (the teardown
    // answers what still waits).
    static HandoffOutcome outcomeOf(const Task<HandoffOutcome>& call,
                                    std::source_location where = std::source_location::current()) {
        // Waits up to five seconds of real time. The defaulted source_location makes a failure
        // point at the line in the test that called this, not at this helper.
        return tolvane::testing::within(call, "the call's outcome", 5s, where);
    }

    // Declared first and so destroyed last, after the centre and the calls whose timers sleep on
    // it.
    ScopedManualClock clock;
    tolvane::testing::EndingThread mainLoop;
    std::shared_ptr<HandoffMemoryKeyring> keyring = std::make_shared<HandoffMemoryKeyring>();
    std::shared_ptr<HandoffRecordingNotifications> notifications = std::make_shared<HandoffRecordingNotifications>();
    std::shared_ptr<HandoffRecordingAttention> attention = std::make_shared<HandoffRecordingAttention>();
    std::shared_ptr<HandoffCenter> center;
    // What onRequest reported, in order. A call that joins an open request adds nothing here.
    std::vector<HandoffRequest> made;
    // What onFinish reported: the request, and whether it counts as completed.
    std::vector<std::pair<HandoffRequest, bool>> finished;
    std::deque<Task<HandoffOutcome>> calls;  // references to them stay valid
    // Has the same UDID as the device ask() uses by default, so resolveAll(phone.udid.text())
    // reaches the requests of plain ask() calls.
    DeviceRecord phone = handoffPhone();
};

// Two calls share one request in each row, and both must get the row's outcome while onFinish
// fires once. The last column is the completed flag: true for done and actForUser, false when the
// request was dismissed, timed out or lost its device.
TEST_F(HandoffCenterTest, EveryWayOfEndingGivesEachWaitingCallOneOutcome) {
    struct Ending {
        const char* name;
        std::function<void(HandoffCenterTest&, const Uuid&)> end;
        HandoffOutcome expected;
        bool completed;
    };
    const std::vector<Ending> endings{
        {"the user did it",
         [](HandoffCenterTest& t, const Uuid& id) { onMain([&] { t.center->resolve(id); }); }, Case::done,
         true},
        {"the user dismissed it",
         [](HandoffCenterTest& t, const Uuid& id) { onMain([&] { t.center->dismiss(id); }); },
         Case::dismissed, false},
        {"the device went away",
         [](HandoffCenterTest& t, const Uuid&) {
             // Ends requests by device, so the request's id isn't needed.
             onMain([&] { t.center->resolveAll(t.phone.udid.text()); });
         },
         Case::deviceGone, false},
        {"the device left the list",
         [](HandoffCenterTest& t, const Uuid&) {
             // Neither set holds the phone's UDID, which is enough to end its request although the
             // phone itself was never listed before.
             onMain([&] { t.center->devicesChanged({"OTHER"}, {"OTHER"}); });
         },
         Case::deviceGone, false},
        {"the user lets Tolvane act",
         [](HandoffCenterTest& t, const Uuid& id) {
             // False means not for good: the mode becomes untilQuit, and it stays so for the rows
             // that follow.
             onMain([&] { t.center->allowActingForUser(id, false); });
         },
         Case::actForUser, true},
        {"the time ran out", [](HandoffCenterTest& t, const Uuid&) { t.clock->advance(300s); },
         Case::timedOut, false},
        {"the notification's button",
         [](HandoffCenterTest& t, const Uuid& id) {
             // Sent from the test thread, as an outside service would; the request's id travels as
             // the notification's identifier.
             t.notifications->answer({id.string(), "TOLVANE_DONE", "TOLVANE_HANDOFF"});
         },
         Case::done, true},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        finished.clear();
        auto& first = ask("Approve the VPN");
        auto& second = ask("Approve the VPN");
        untilWaiting(1, 2);
        const auto id = pending().front().id;
        ending.end(*this, id);
        EXPECT_EQ(outcomeOf(first), ending.expected);
        EXPECT_EQ(outcomeOf(second), ending.expected);
        // Polled, because a call can have its outcome a moment before the list is seen empty.
        ASSERT_TRUE(waitUntil([&] { return pending().empty(); }));
        onMain([&] {
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].first.id, id);
            EXPECT_EQ(finished[0].second, ending.completed);
        });
        // The timers of the finished wait find nothing to end.
        clock->advance(300s);
    }
}

// A device that stops taking input ends its requests as gone, one that never
// took input (a phone asked to allow this computer) keeps them until it
// leaves the list, and another device's going ends nothing.
TEST_F(HandoffCenterTest, ADeviceThatStopsTakingInputOrLeavesEndsItsRequestsAsGone) {
    const auto other = handoffPhone("00008140-0002", "Sam's iPhone");
    const std::set<std::string> both = {phone.udid.text(), other.udid.text()};
    // The first set holds the devices that are listed, the second those that take input. This call
    // is the baseline: losing input can only be noticed against an earlier state in which the
    // phone had it.
    onMain([&] { center->devicesChanged(both, both); });
    auto& mine = ask("Approve the VPN");
    auto& theirs = ask("Approve the VPN", 300, nullptr, std::nullopt, other);
    untilWaiting(2, 2);
    // The other phone stays; this one is listed still but takes no input.
    onMain([&] { center->devicesChanged(both, {other.udid.text()}); });
    EXPECT_EQ(outcomeOf(mine), HandoffOutcome(Case::deviceGone));
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending().front().deviceUDID, other.udid.text());

    // Listed without input from the start: waits on, until it leaves.
    auto& asked = ask("Allow this computer");
    untilWaiting(2, 2);
    // The same sets as before. The phone had no input then and has none now, so nothing was lost
    // and its new request stays open.
    onMain([&] { center->devicesChanged(both, {other.udid.text()}); });
    EXPECT_EQ(pending().size(), 2u);
    // Waiting for 0 ms only asks whether the call has ended.
    EXPECT_FALSE(asked.waitFor(0ms));
    // Now the phone is out of the first set too, and that ends the request whether or not it ever
    // took input.
    onMain([&] { center->devicesChanged({other.udid.text()}, {other.udid.text()}); });
    EXPECT_EQ(outcomeOf(asked), HandoffOutcome(Case::deviceGone));
    EXPECT_FALSE(theirs.waitFor(0ms));
    onMain([&] { center->resolve(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(theirs), HandoffOutcome(Case::done));
}

// Starts five endings from five threads at once, forty times over, so that different ones win.
// Whichever comes first decides the outcome; the later ones must find nothing left to end.
TEST_F(HandoffCenterTest, EndingsThatRaceFinishTheRequestOnceAndResumeEachCallOnce) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        finished.clear();
        // Last round's calls have all ended, so dropping them is harmless; the references below
        // are new ones.
        calls.clear();
        // Shared with the check rather than captured by reference, so the check never reads a
        // local of a round that is over.
        auto unlockedNow = std::make_shared<std::atomic<bool>>(false);
        auto& first = ask("Unlock it", 300, [unlockedNow]() -> std::optional<bool> { return unlockedNow->load(); });
        auto& second = ask("Unlock it");
        auto& cancelled = ask("Unlock it");
        // Three wait timers and the unlock watcher.
        untilWaiting(1, 4);
        const auto id = pending().front().id;
        std::vector<tolvane::testing::EndingThread> enders;
        enders.emplace_back([&] { MainQueue::post([&] { center->resolve(id); }); });
        enders.emplace_back([&] { MainQueue::post([&] { center->dismiss(id); }); });
        enders.emplace_back([&] { MainQueue::post([&] { center->resolveAll(phone.udid.text()); }); });
        // Cancelling ends this one call, not the request the other two wait on.
        enders.emplace_back([&] { cancelled.cancel(); });
        enders.emplace_back([&] {
            *unlockedNow = true;
            // The flag is set first, so a watcher woken by this advance sees the device unlocked.
            // The same advance wakes the three wait timers, which makes unlocked and timedOut
            // compete with the posted endings.
            clock->advance(300s);
        });
        for (auto& ender : enders) ender.join();
        const auto a = outcomeOf(first);
        const auto b = outcomeOf(second);
        const auto c = outcomeOf(cancelled);
        ASSERT_TRUE(waitUntil([&] { return pending().empty(); }));
        // Queued behind the three posted endings, so each of them has had its turn when the count
        // is checked.
        onMain([&] {
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].first.id, id);
        });
        // Both remaining calls learn the same outcome; the cancelled one
        // either that or its own timedOut.
        EXPECT_EQ(a, b);
        EXPECT_TRUE(c == a || c == HandoffOutcome(Case::timedOut));
        // Of the outcomes possible here, that leaves done and unlocked as the completed ones.
        onMain([&] {
            // A device that went ends the request undone, as a time-out does.
            const bool completed = !(a == HandoffOutcome(Case::timedOut) || a == HandoffOutcome(Case::dismissed) ||
                                     a == HandoffOutcome(Case::deviceGone));
            EXPECT_EQ(finished[0].second, completed);
        });
        // Clears the timers left asleep, so the next round's four sleepers are its own.
        clock->advance(300s);
    }
}

// The shared request ends at the shortest timeout: after 30 s the call that allowed 600 s is told
// timedOut as well, with 570 s of its own time left.
TEST_F(HandoffCenterTest, CallsForTheSameThingShareOneRequestAndTheFirstTimerEndsItForAll) {
    auto& longer = ask("Trust the profile", 600);
    auto& shorter = ask("Trust the profile", 30);
    untilWaiting(1, 2);
    {
        std::lock_guard lock(notifications->mutex);
        EXPECT_EQ(notifications->added.size(), 1u);
    }
    EXPECT_EQ(made.size(), 1u);
    clock->advance(30s);
    EXPECT_EQ(outcomeOf(shorter), HandoffOutcome(Case::timedOut));
    EXPECT_EQ(outcomeOf(longer), HandoffOutcome(Case::timedOut));
    // Another secret kind, or another device, is another request.
    ask("Trust the profile", 300, nullptr, SavedSecretKind::passcode);
    // This call and the one before it still wait when the test ends; TearDown answers them.
    ask("Trust the profile", 300, nullptr, std::nullopt, handoffPhone("00008140-0002", "Sam's iPad"));
    untilWaiting(2, 2);
}

// Each agent whose call asks for the same step is named on the one request,
// once, the first asker first; a call with no agent bound names none.
TEST_F(HandoffCenterTest, TheAgentsWhoseCallsAskForAStepAreNamedOnIt) {
    std::vector<std::shared_ptr<MCPAgent>> agents;
    // The third agent is a separate object with the first one's name, which shows that names are
    // told apart by their text and not by the agent object.
    for (const char* name : {"claude-code", "codex", "claude-code"}) {
        agents.push_back(std::make_shared<MCPAgent>());
        ASSERT_TRUE(noteAgentName(name, *agents.back()));
    }
    // The fourth call runs with no agent bound. It still waits on the same request but adds no
    // name.
    agents.push_back(nullptr);
    for (const auto& agent : agents) {
        auto target = center;
        calls.push_back(Task<HandoffOutcome>::spawn([target, agent] {
            return MCPAgent::withCurrent(
                agent, [&] { return target->requestAndWait(handoffPhone(), "Approve the VPN", 300, nullptr, std::nullopt); });
        }));
        // Each call must be asleep before the next one starts, otherwise the order of the names
        // would depend on how the threads were scheduled.
        ASSERT_TRUE(clock->waitForSleepers(int(calls.size())));
    }
    ASSERT_EQ(pending().size(), 1u);
    // Four calls wait, but two distinct names are listed, and the body below counts those names.
    EXPECT_EQ(pending().front().agents, (std::vector<std::string>{"claude-code", "codex"}));
    EXPECT_EQ(HandoffCenter::notificationBody(pending().front()),
              "2 agents ask: “Approve the VPN” Click “I'm done” when finished.");
    onMain([&] { center->resolve(center->pending().front().id); });
    for (auto& call : calls) EXPECT_EQ(outcomeOf(call), HandoffOutcome(HandoffOutcome::Case::done));
}

// An id with no open request gives done at once, not timedOut: the clock is never advanced here.
TEST_F(HandoffCenterTest, WaitingForARequestThatIsNotOpenEndsAtOnce) {
    auto outcome = Task<HandoffOutcome>::spawn([&] { return center->wait(Uuid::random(), 300); });
    EXPECT_EQ(outcomeOf(outcome), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, ACancelledCallLeavesItsRequestAbandonedUntilItExpires) {
    auto& call = ask("Approve the purchase");
    untilWaiting(1, 1);
    const auto id = pending().front().id;
    call.cancel();
    // A cancelled call is told timedOut although no time has passed on the clock.
    EXPECT_EQ(outcomeOf(call), HandoffOutcome(Case::timedOut));
    // The mark is polled because the call may return before the main thread has set it.
    ASSERT_TRUE(waitUntil([&] {
        bool abandoned = false;
        onMain([&] { abandoned = center->abandoned().count(id) > 0; });
        return abandoned;
    }));
    EXPECT_EQ(pending().size(), 1u);
    // The wait's own timer and the expiry.
    ASSERT_TRUE(clock->waitForSleepers(2));
    // 299 s after the cancel the request is still open; one second more makes 300 s and it
    // expires, reported as not completed.
    clock->advance(299s);
    EXPECT_EQ(pending().size(), 1u);
    clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return pending().empty(); }));
    onMain([&] {
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_FALSE(finished[0].second);
        EXPECT_TRUE(center->abandoned().empty());
    });
}

TEST_F(HandoffCenterTest, ACallThatJoinsAnAbandonedRequestKeepsItFromExpiring) {
    // With 1000 s timeouts, neither call's own timer can fire in the 400 s advanced below, so only
    // the expiry could end the request.
    auto& gone = ask("Approve the purchase", 1000);
    untilWaiting(1, 1);
    gone.cancel();
    ASSERT_TRUE(clock->waitForSleepers(2));
    auto& back = ask("Approve the purchase", 1000);
    // Three sleepers: the cancelled call's timer, the expiry, and the timer of the call that
    // joined.
    ASSERT_TRUE(clock->waitForSleepers(3));
    // Well past the 300 s expiry, which finds the request waited for again and leaves it open.
    clock->advance(400s);
    EXPECT_EQ(pending().size(), 1u);
    onMain([&] {
        EXPECT_TRUE(center->abandoned().empty());
        center->resolve(center->pending().front().id);
    });
    EXPECT_EQ(outcomeOf(back), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, WhatTheUserFinishedAfterTheCallWentAwayIsToldToTheNextCallOnce) {
    auto& gone = ask("Unlock it");
    untilWaiting(1, 1);
    const auto request = pending().front();
    gone.cancel();
    ASSERT_TRUE(clock->waitForSleepers(2));
    // Moves the finish away from the moment of asking, so the time reported later can be told from
    // both the asking and the telling.
    clock->advance(10s);
    onMain([&] { center->resolve(request.id); });
    // The clock stands still between resolve() and this read, so this is exactly the time the
    // finish was recorded with.
    const auto finishedAt = Clock::shared()->now();

    clock->advance(20s);
    // The reason is different, yet this call is told about the earlier finish and opens no
    // request. It must carry the time of the finish, not the time 20 s later.
    auto& again = ask("Something else entirely");
    EXPECT_EQ(outcomeOf(again), HandoffOutcome::finishedEarlier("Unlock it", finishedAt));
    EXPECT_TRUE(pending().empty());
    // Told once: the next call makes a new request.
    auto& third = ask("Unlock it");
    // Three sleepers: the first call's timer and its expiry, both still asleep after 30 s, and the
    // new call's timer.
    untilWaiting(1, 3);
    EXPECT_NE(pending().front().id, request.id);
    onMain([&] { center->resolve(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(third), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, AnEarlierFinishIsForgottenAfterTenMinutes) {
    auto& gone = ask("Unlock it");
    untilWaiting(1, 1);
    gone.cancel();
    ASSERT_TRUE(clock->waitForSleepers(2));
    onMain([&] { center->resolve(center->pending().front().id); });
    // Exactly 600 s is already too old to be told. The advance also gets the two old timers out of
    // the way, so one sleeper is expected next.
    clock->advance(600s);
    auto& later = ask("Unlock it");
    untilWaiting(1, 1);
    onMain([&] { center->dismiss(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(later), HandoffOutcome(Case::dismissed));
}

TEST_F(HandoffCenterTest, ANewCallClearsAbandonedRequestsAboutSomethingElse) {
    auto& stale = ask("Approve the VPN");
    // Waiting here before the second ask puts the VPN request first in the list, which the indexes
    // below rely on.
    untilWaiting(1, 1);
    auto& same = ask("Trust the profile");
    untilWaiting(2, 2);
    const auto staleID = pending()[0].id;
    const auto sameID = pending()[1].id;
    stale.cancel();
    same.cancel();
    // Two wait timers and two expiries; both requests are abandoned from here on.
    ASSERT_TRUE(clock->waitForSleepers(4));
    auto& joining = ask("Trust the profile");
    // The new call joins the request with its own reason and ends the other abandoned one, which
    // is reported as not completed.
    ASSERT_TRUE(waitUntil([&] { return pending().size() == 1; }));
    EXPECT_EQ(pending().front().id, sameID);
    onMain([&] {
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first.id, staleID);
        EXPECT_FALSE(finished[0].second);
        center->resolve(sameID);
    });
    EXPECT_EQ(outcomeOf(joining), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, AskingForASecretClearsWhatNobodyWaitsFor) {
    PromptDetector::Match prompt{"passcode", "The device is asking for its passcode."};
    onMain([&] { EXPECT_TRUE(center->autoDetected(prompt, phone)); });
    auto& waited = ask("Approve the VPN");
    // Two requests but one sleeper: the detected prompt has no call waiting on it and so no wait
    // timer.
    untilWaiting(2, 1);
    auto& secret = ask("Save the passcode", 300, nullptr, SavedSecretKind::passcode);
    ASSERT_TRUE(waitUntil([&] {
        const auto open = pending();
        return std::any_of(open.begin(), open.end(), [](const HandoffRequest& r) { return r.secret.has_value(); });
    }));
    const auto open = pending();
    // The detected prompt was posted first, so the VPN request standing at the front shows that
    // the prompt was cleared while the waited request was kept.
    EXPECT_EQ(open[0].reason, "Approve the VPN");
    EXPECT_EQ(open[1].secret, SavedSecretKind::passcode);
    onMain([&] { center->resolveAll(phone.udid.text()); });
    EXPECT_EQ(outcomeOf(waited), HandoffOutcome(Case::deviceGone));
    EXPECT_EQ(outcomeOf(secret), HandoffOutcome(Case::deviceGone));
}

TEST_F(HandoffCenterTest, LettingTolvaneActEndsOnlyWaitedAgentRequestsAndKeepsAlwaysAllow) {
    // Starts from the stronger mode, to show that allowing until quit doesn't lower it.
    setMode(ActForUserMode::alwaysAllow);
    auto& agent = ask("Approve the VPN");
    auto& secret = ask("Save it", 300, nullptr, SavedSecretKind::appleAccount);
    untilWaiting(2, 2);
    PromptDetector::Match prompt{"face_id", "The device is asking for Face ID."};
    onMain([&] {
        center->autoDetected(prompt, phone);
        center->allowActingForUser(center->pending().front().id, false);
    });
    EXPECT_EQ(outcomeOf(agent), HandoffOutcome(Case::actForUser));
    EXPECT_EQ(ActForUser::shared()->mode(), ActForUserMode::alwaysAllow);
    const auto open = pending();
    // The secret and the detected prompt remain: letting Tolvane act answers neither a request for
    // a secret nor one that no agent made.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].secret, SavedSecretKind::appleAccount);
    EXPECT_FALSE(open[1].fromAgent);
    onMain([&] { center->resolveAll(phone.udid.text()); });
    EXPECT_EQ(outcomeOf(secret), HandoffOutcome(Case::deviceGone));

    setMode(ActForUserMode::alwaysAsk);
    // The id matches no request, yet the mode still changes: false gives untilQuit, and true,
    // below, gives alwaysAllow.
    onMain([&] { center->allowActingForUser(Uuid::random(), false); });
    EXPECT_EQ(ActForUser::shared()->mode(), ActForUserMode::untilQuit);
    onMain([&] { center->allowActingForUser(Uuid::random(), true); });
    EXPECT_EQ(ActForUser::shared()->mode(), ActForUserMode::alwaysAllow);
}

TEST_F(HandoffCenterTest, ASavedSecretEndsItsRequestOnlyWhenTheKeyringTookIt) {
    auto& call = ask("Save the passcode", 300, nullptr, SavedSecretKind::passcode);
    untilWaiting(1, 1);
    const auto id = pending().front().id;
    // An empty text is not saved and leaves the request open; the count after the refused save
    // covers both attempts.
    onMain([&] { center->saveSecret("", id); });
    keyring->refuses = true;
    onMain([&] { center->saveSecret("482913", id); });
    EXPECT_EQ(pending().size(), 1u);
    // A failed save must not leak the secret through its error message in the log.
    for (const auto& line : Log::recent(5)) EXPECT_EQ(line.find("482913"), std::string::npos) << line;
    keyring->refuses = false;
    onMain([&] { center->saveSecret("482913", id); });
    EXPECT_EQ(outcomeOf(call), HandoffOutcome(Case::secretSaved));
    EXPECT_EQ(ActForUser::shared()->savedSecret(SavedSecretKind::passcode, phone.udid.text()), "482913");
    // The device's name is kept with its UDID, so saved passcodes can be listed by name.
    EXPECT_EQ(ActForUser::shared()->passcodeDevices().at(phone.udid.text()), phone.name);

    // A request that asks for no secret keeps its text out of the keyring.
    auto& plain = ask("Approve the VPN");
    // One sleeper is the finished call's timer, which nobody has advanced past yet; the other
    // belongs to this call.
    untilWaiting(1, 2);
    onMain([&] { center->saveSecret("999999", center->pending().front().id); });
    EXPECT_EQ(pending().size(), 1u);
    onMain([&] { center->resolve(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(plain), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, TheUnlockCheckEndsTheRequestAndAnAnswerFirstStopsIt) {
    std::atomic<bool> unlocked{false};
    std::atomic<int> checks{0};
    // Captures locals by reference, so both watchers must have stopped before the test returns.
    auto check = [&]() -> std::optional<bool> {
        ++checks;
        return unlocked.load();
    };
    auto& call = ask("Unlock it", 300, check);
    // The call's wait timer and the watcher that runs the check.
    untilWaiting(1, 2);
    clock->advance(1s);
    // Waits for the watcher to have checked once and gone back to sleep. If the clock moved while
    // it was still awake, its next sleep would start after that advance and not be woken by it.
    ASSERT_TRUE(waitUntil([&] { return checks >= 1 && clock->sleepers() == 2; }));
    unlocked = true;
    clock->advance(1s);
    EXPECT_EQ(outcomeOf(call), HandoffOutcome(Case::unlocked));

    unlocked = false;
    // The first watcher ended with its request, so counting from zero now measures the second one
    // alone.
    checks = 0;
    auto& answered = ask("Unlock it again", 300, check);
    // The first call's leftover timer, this call's timer and its watcher; after the answer the
    // count drops back to two.
    untilWaiting(1, 3);
    onMain([&] { center->resolve(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(answered), HandoffOutcome(Case::done));
    // The stopped watcher sleeps no more.
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 2; }));
    clock->advance(5s);
    // Five seconds would have brought several checks, since one second was enough for one above.
    EXPECT_EQ(checks, 0);
}

TEST_F(HandoffCenterTest, AGuideEndsWhenItsSwitchIsOn) {
    std::atomic<bool> on{false};
    // Not kept in calls, so TearDown would not end it; it has to finish here, through its switch.
    auto call = Task<HandoffOutcome>::spawn(
        [&] { return center->guide(HandoffGuide::webInspector, phone, 300, [&] { return on.load(); }); });
    untilWaiting(1, 2);
    const auto request = pending().front();
    EXPECT_EQ(request.guide, HandoffGuide::webInspector);
    EXPECT_FALSE(request.fromAgent);
    // The text comes from the guide itself; the caller passes no reason.
    EXPECT_EQ(request.reason,
              "To let an agent inspect web views, turn on Web Inspector in Settings › Apps › Safari › Advanced.");
    on = true;
    clock->advance(2s);
    EXPECT_EQ(outcomeOf(call), HandoffOutcome(Case::turnedOn));
}

TEST_F(HandoffCenterTest, TimeoutsThatAreNoTimeEndAtOnceAndHugeOnesDontOverflow) {
    // NaN compares false with everything, so it needs the same care as zero and negative values.
    // All three end without the clock moving.
    for (double seconds : {std::nan(""), -5.0, 0.0}) {
        SCOPED_TRACE(seconds);
        auto& call = ask("Approve the VPN", seconds);
        EXPECT_EQ(outcomeOf(call), HandoffOutcome(Case::timedOut));
    }
    // 1.5 s becomes 1,500,000,000 ns: the fraction is kept, not rounded to whole seconds.
    EXPECT_EQ(HandoffCenter::clampedTimeout(1.5), std::chrono::nanoseconds(1'500'000'000));
    // 1e300 s is far beyond what 64-bit nanoseconds can hold (about 292 years), so it is cut to a
    // limit that must still exceed 99 years.
    EXPECT_GT(HandoffCenter::clampedTimeout(1e300), std::chrono::hours(24 * 365 * 99));
    auto& huge = ask("Approve the VPN", std::numeric_limits<double>::infinity());
    untilWaiting(1, 1);
    // A year later even an infinite timeout must not have fired, as it would if the deadline had
    // wrapped round into the past.
    clock->advance(std::chrono::hours(24 * 365));
    EXPECT_EQ(pending().size(), 1u);
    onMain([&] { center->resolve(center->pending().front().id); });
    EXPECT_EQ(outcomeOf(huge), HandoffOutcome(Case::done));
}

TEST_F(HandoffCenterTest, TheBadgeCountsAnnouncementsAndClearsWithTheLastRequest) {
    auto& first = ask("Approve the VPN");
    untilWaiting(1, 1);
    auto& second = ask("Trust the profile");
    untilWaiting(2, 2);
    onMain([&] {
        EXPECT_EQ(attention->badges, (std::vector<std::string>{"1", "2"}));
        center->resolve(center->pending().front().id);
        // One request is left but the badge stays at 2: it counts what was announced since it was
        // last empty, not what is open.
        EXPECT_EQ(attention->badges.back(), "2");
        center->resolve(center->pending().front().id);
        EXPECT_EQ(attention->badges.back(), "");
        EXPECT_EQ(attention->attentionRequests, 2);
    });
    EXPECT_EQ(outcomeOf(first), HandoffOutcome(Case::done));
    EXPECT_EQ(outcomeOf(second), HandoffOutcome(Case::done));
    std::lock_guard lock(notifications->mutex);
    ASSERT_EQ(notifications->added.size(), 2u);
    // Each notification is withdrawn when its request ends, in the order the requests were
    // resolved.
    EXPECT_EQ(notifications->removed,
              (std::vector<std::string>{notifications->added[0].identifier, notifications->added[1].identifier}));
}

TEST_F(HandoffCenterTest, NotificationsOfferActingOnlyForPlainAgentRequestsWhileAlwaysAsk) {
    // These requests are made directly with request(), so no call waits on them and no timer runs.
    Uuid agentID;
    onMain([&] {
        agentID = center->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true).id;
        center->request(phone, "Save it", std::nullopt, SavedSecretKind::passcode, true);
        center->request(phone, "Turn it on", HandoffGuide::webInspector, std::nullopt, false);
        center->request(phone, "The device is asking for Face ID.", std::nullopt, std::nullopt, false);
        // Changed between two requests, so the fifth shows the effect of the mode on an otherwise
        // plain agent request.
        setMode(ActForUserMode::untilQuit);
        center->request(phone, "Approve the profile", std::nullopt, std::nullopt, true);
    });
    std::lock_guard lock(notifications->mutex);
    ASSERT_EQ(notifications->added.size(), 5u);
    // The first alone offers to let Tolvane act. The others ask for a secret, belong to a guide,
    // come from no agent, or are made when the mode is no longer alwaysAsk.
    const std::vector<std::string> expected{"TOLVANE_HANDOFF", "TOLVANE_HANDOFF_DONE", "TOLVANE_HANDOFF_DONE",
                                            "TOLVANE_HANDOFF_DONE", "TOLVANE_HANDOFF_DONE"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(notifications->added[i].categoryIdentifier, expected[i]) << i;
        EXPECT_TRUE(notifications->added[i].timeSensitive);
        EXPECT_TRUE(notifications->added[i].sound);
        // Its buttons can't be hit by a click meant for what was under it.
        EXPECT_EQ(notifications->added[i].armingInterval, ApprovalCenter::armingInterval);
    }
    EXPECT_EQ(notifications->added[0].identifier, agentID.string());
    EXPECT_EQ(notifications->added[0].title, "Pat's iPhone needs you");
    // For a secret or a guide the title is built from its kind; the reason passed in, such as
    // "Save it", doesn't appear in it.
    EXPECT_EQ(notifications->added[1].title, "Save the passcode for Pat's iPhone");
    EXPECT_EQ(notifications->added[2].title, "Turn On Web Inspector on Pat's iPhone");
}

TEST_F(HandoffCenterTest, TheBodyQuotesAnAgentsWordsCutShortAndAddsTheHintToShortOnes) {
    const std::string sixty(60, 'a');
    const std::string sixtyOne(61, 'a');
    const std::string long300(300, 'b');
    struct BodyCase {
        std::string reason;
        bool fromAgent;
        std::string body;
        std::vector<std::string> agents{};
    };
    // The hint is added up to 60 characters of reason and dropped at 61. The reason alone is
    // measured: the password row has 55 characters, and although the quoted sentence around it is
    // longer than 60 it still gets the hint. An agent's words are cut at 200 characters, so 300
    // give 200 and an ellipsis. The quotes and the asker's name stay on, so that an agent's text
    // can't read as Tolvane's own.
    const std::vector<BodyCase> cases{
        // The agents that ask are named, or counted when several wait.
        {"Approve the VPN", true, "Claude Code asks: “Approve the VPN” Click “I'm done” when finished.",
         {"claude-code"}},
        {"Approve the VPN", true, "2 agents ask: “Approve the VPN” Click “I'm done” when finished.",
         {"claude-code", "codex"}},
        {sixty, false, sixty + " Click “I'm done” when finished."},
        {sixtyOne, false, sixtyOne},
        {"Approve the VPN", true, "An agent asks: “Approve the VPN” Click “I'm done” when finished."},
        {sixtyOne, true, "An agent asks: “" + sixtyOne + "”"},
        {long300, true, "An agent asks: “" + std::string(200, 'b') + "…”"},
        {"Tolvane needs your Apple Account password: type it here", true,
         "An agent asks: “Tolvane needs your Apple Account password: type it here” Click “I'm done” when "
         "finished."},
    };
    for (const auto& c : cases) {
        // The values go in by position, so adding or moving a member of HandoffRequest shifts
        // them.
        HandoffRequest request{Uuid::random(), phone.udid.text(), phone.name,  c.reason, {},
                               std::nullopt,   std::nullopt,      c.fromAgent, c.agents};
        EXPECT_EQ(HandoffCenter::notificationBody(request), c.body) << c.reason;
    }
}

TEST_F(HandoffCenterTest, WithAlertsOffOnlyTheBadgeAndTheLogTellOfARequest) {
    PromptDetector::Match prompt{"face_id", "The device is asking for Face ID."};
    onMain([&] {
        center->alertsUser = false;
        center->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true);
        // With alerts off a detected prompt isn't posted at all, while the agent's request above
        // still opens and counts on the badge.
        EXPECT_FALSE(center->autoDetected(prompt, phone));
        EXPECT_EQ(center->pending().size(), 1u);
        EXPECT_EQ(attention->badges, (std::vector<std::string>{"1"}));
        EXPECT_EQ(attention->attentionRequests, 0);
        center->resolveAll(phone.udid.text());
    });
    const auto lines = Log::recent(20);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("handoff: an agent asked the user to act on " + phone.udid.text() +
                         " (alerts off: no notification or sound)") != std::string::npos;
    }));
    std::lock_guard lock(notifications->mutex);
    EXPECT_TRUE(notifications->added.empty());
}

TEST_F(HandoffCenterTest, ADetectedPromptIsPostedOncePerMinuteAndNeverWhenTolvaneOrAnAgentAnswersIt) {
    PromptDetector::Match faceID{"face_id", "The device is asking for Face ID."};
    onMain([&] {
        EXPECT_TRUE(center->autoDetected(faceID, phone));
        // Ends the request, so the next detection has nothing open to join and the one-minute
        // limit is tested by itself.
        center->resolveAll(phone.udid.text());
        // Within a minute: nothing is posted again.
        EXPECT_TRUE(center->autoDetected(faceID, phone));
        EXPECT_TRUE(center->pending().empty());
    });
    // Exactly 60 s is enough for the same prompt to be posted again.
    clock->advance(60s);
    onMain([&] {
        EXPECT_TRUE(center->autoDetected(faceID, phone));
        center->request(phone, faceID.localizedReason(), std::nullopt, std::nullopt, false);
    });
    clock->advance(60s);
    onMain([&] {
        // An open request with the same reason is joined, not doubled.
        EXPECT_TRUE(center->autoDetected(faceID, phone));
        EXPECT_EQ(center->pending().size(), 1u);
        // Two in all, from the first detection and the one a minute later; the repeat within the
        // minute and the joins reported no new request.
        EXPECT_EQ(made.size(), 2u);
        center->resolveAll(phone.udid.text());
    });
    setMode(ActForUserMode::alwaysAllow);
    onMain([&] {
        // False means there is nothing for the user to do, because Tolvane may answer this one
        // itself. A passcode prompt still goes to the user until a passcode has been saved.
        EXPECT_FALSE(center->autoDetected({"paste", "The device asks to paste."}, phone));
        EXPECT_TRUE(center->autoDetected({"passcode", "The device is asking for its passcode."}, phone));
        EXPECT_EQ(center->pending().size(), 1u);
        center->resolveAll(phone.udid.text());
    });
    ActForUser::shared()->savePasscode("123456", phone.udid.text(), phone.name);
    // Takes the one-minute limit out of play, so the saved passcode is what explains the refusal
    // that follows.
    clock->advance(60s);
    onMain([&] {
        EXPECT_FALSE(center->autoDetected({"passcode", "The device is asking for its passcode."}, phone));
        EXPECT_TRUE(center->pending().empty());
    });
}

TEST_F(HandoffCenterTest, AnswersToNotificationsReachTheirRequestOrTheAppsOtherHandler) {
    std::vector<std::string> shown;
    std::vector<std::string> others;
    HandoffRequest request;
    onMain([&] {
        center->show = [&](const HandoffRequest& r) { shown.push_back(r.reason); };
        // Runs setUp() a second time, after the fixture's own.
        center->setUp();
        request = center->request(phone, "Approve the VPN", std::nullopt, std::nullopt, true);
    });
    {
        std::lock_guard lock(notifications->mutex);
        ASSERT_EQ(notifications->categories.size(), 2u);
        EXPECT_EQ(notifications->categories[0].identifier, "TOLVANE_HANDOFF");
        EXPECT_EQ(notifications->categories[0].actions,
                  (std::vector<NotificationAction>{{"TOLVANE_DONE", "I'm done"},
                                                   {"TOLVANE_ALWAYS_ALLOW", "Always Allow Tolvane to Do It"},
                                                   {"TOLVANE_ALLOW_SESSION", "Allow Until Tolvane Quits"}}));
        EXPECT_EQ(notifications->categories[1].actions,
                  (std::vector<NotificationAction>{{"TOLVANE_DONE", "I'm done"}}));
    }
    // An answer is handled on the main loop, so an empty sync queued after it returns once the
    // answer has been dealt with.
    const auto settle = [] { MainQueue::sync([] {}); };

    // A click on the notification brings the request into view.
    notifications->answer({request.id.string(), NotificationResponse::clickedAction, "TOLVANE_HANDOFF"});
    settle();
    onMain([&] {
        EXPECT_EQ(shown, (std::vector<std::string>{"Approve the VPN"}));
        EXPECT_EQ(attention->activations, 1);
    });
    // Another category's answer goes to its owner, without activating.
    onMain([&] {
        // The handler takes category, action and identifier, while a NotificationResponse is
        // written identifier first; the joined text below checks that they aren't mixed up.
        center->otherResponse = [&](const std::string& category, const std::string& action,
                                    const std::string& identifier) {
            others.push_back(category + " " + action + " " + identifier);
        };
    });
    notifications->answer({"approval-1", "ALLOW", "TOLVANE_APPROVAL"});
    settle();
    onMain([&] {
        EXPECT_EQ(others, (std::vector<std::string>{"TOLVANE_APPROVAL ALLOW approval-1"}));
        EXPECT_EQ(attention->activations, 1);
        center->otherResponse = nullptr;
        // With this off, the answer below must leave the activation count at 1, where the earlier
        // click had put it to 1 from 0.
        center->activatesOnResponse = false;
    });
    // With no handler for it, it is treated as a hand-off answer.
    notifications->answer({request.id.string(), "TOLVANE_DONE", "TOLVANE_APPROVAL"});
    settle();
    onMain([&] {
        EXPECT_TRUE(center->pending().empty());
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_TRUE(finished[0].second);
        EXPECT_EQ(attention->activations, 1);
    });
    // Late or malformed answers change nothing.
    notifications->answer({request.id.string(), "TOLVANE_DONE", "TOLVANE_HANDOFF"});
    // The identifier has to parse as a request's id; text that doesn't is dropped without reaching
    // a request.
    notifications->answer({"not-a-uuid", "TOLVANE_DONE", "TOLVANE_HANDOFF"});
    settle();
    onMain([&] { EXPECT_EQ(finished.size(), 1u); });
}

}  // namespace
