// A device session over a scripted engine: how reported statuses are
// applied, logged and reported as trouble, when the session goes live, its
// start that waits for the device's previous engine, the clean status bar
// and the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "appmodel/DeviceSession.h"
#include "engine/CleanStatusBar.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;
using Phase = EngineStatus::Phase;

namespace {

struct DeviceSessionLifecycleFixture : DeviceSessionTestBase {};

TEST_F(DeviceSessionLifecycleFixture, StatusesAreAppliedLoggedAndReportedAsTroubleOnlyWhenTheProblemIsNew) {
    LoggedInfo logged;
    int trouble = 0, notified = 0;
    session->onTrouble = [&] { ++trouble; };
    auto watch = const_cast<ModelProperty<EngineStatus>&>(session->status()).changed().connect(
        [&](const EngineStatus&) { ++notified; });

    struct Step {
        EngineStatus status;
        int trouble;      // onTrouble calls so far
        int notified;     // status notifications so far
        std::string log;  // the line this status writes, "" for none
    };
    const std::vector<Step> steps{
        {sessionStatus(Phase::connecting, "Connecting"), 0, 1, "iOS Simulator: idle → connecting: Connecting"},
        {sessionStatus(Phase::connecting, "Connecting"), 0, 1, ""},
        {sessionStatus(Phase::connecting, "Still connecting"), 0, 2, ""},
        {sessionStatus(Phase::failed, "Lost"), 1, 3, "iOS Simulator: connecting → failed: Lost"},
        {sessionStatus(Phase::failed, "Lost"), 1, 3, ""},
        {sessionStatus(Phase::failed, "Lost again"), 2, 4, ""},
        {sessionStatus(Phase::needsAttention, "Unlock it", false, DeviceIssue(DeviceIssue::Case::locked)), 3, 5,
         "iOS Simulator: failed → needsAttention, issue locked: Unlock it"},
        {sessionStatus(Phase::needsAttention, "Unlock it", false, DeviceIssue(DeviceIssue::Case::locked)), 3, 5, ""},
        {sessionLive(), 3, 6, "iOS Simulator: needsAttention → streaming, input ready, issue cleared: Live"},
        {sessionStatus(Phase::failed, "Gone", false, DeviceIssue::unknown("Gone")), 4, 7,
         "iOS Simulator: streaming → failed, input not ready, issue unknown(\"Gone\"): Gone"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        logged.clear();
        report(steps[i].status);
        EXPECT_EQ(trouble, steps[i].trouble) << "step " << i;
        EXPECT_EQ(notified, steps[i].notified) << "step " << i;
        const auto lines = logged.lines();
        if (steps[i].log.empty())
            EXPECT_TRUE(lines.empty()) << "step " << i << ": " << (lines.empty() ? "" : lines[0]);
        else
            EXPECT_EQ(lines, std::vector<std::string>{tag + steps[i].log}) << "step " << i;
    }
    EXPECT_TRUE(session->isInTrouble());
}

TEST_F(DeviceSessionLifecycleFixture, StatusTextShowsTheIssueLabelExceptForUnknownIssues) {
    report(sessionStatus(Phase::failed, "The pipe broke", false, DeviceIssue::unknown("The pipe broke")));
    EXPECT_EQ(session->statusText(), "The pipe broke");
    report(sessionStatus(Phase::needsAttention, "Waiting", false, DeviceIssue(DeviceIssue::Case::locked)));
    EXPECT_EQ(session->statusText(), DeviceIssue(DeviceIssue::Case::locked).label(engine->device()).localized);
    EXPECT_NE(session->statusText(), "Waiting");
    report(sessionStatus(Phase::connecting, "Connecting"));
    EXPECT_EQ(session->statusText(), "Connecting");
    EXPECT_FALSE(session->isInTrouble());
}

TEST_F(DeviceSessionLifecycleFixture, OnLiveRunsOnceAndLiveTimeFollowsTheStreamingPhase) {
    int live = 0;
    session->onLive = [&] { ++live; };
    session->start(nullptr);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(session->liveSince().get());

    const auto first = clock->now();
    report(sessionLive());
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(session->acceptsInput());
    EXPECT_EQ(session->liveSince().get(), first);

    clock->advance(30s);
    report(sessionStatus(Phase::streaming, "Live", false));  // input drops, still live
    EXPECT_FALSE(session->acceptsInput());
    EXPECT_EQ(session->liveSince().get(), first);
    report(sessionLive());
    EXPECT_EQ(live, 1);

    report(sessionStatus(Phase::connecting, "Reconnecting"));
    EXPECT_FALSE(session->liveSince().get());
    clock->advance(10s);
    report(sessionLive());
    EXPECT_EQ(session->liveSince().get(), clock->now());
    EXPECT_EQ(live, 1);
}

TEST_F(DeviceSessionLifecycleFixture, OnLiveRunsDuringTheStartWhenTheEngineIsAlreadyLive) {
    engine->current = sessionLive();
    int live = 0;
    session->onLive = [&] { ++live; };
    session->start(nullptr);
    EXPECT_EQ(live, 1);
    EXPECT_TRUE(session->acceptsInput());
    EXPECT_TRUE(session->liveSince().get());
}

TEST_F(DeviceSessionLifecycleFixture, DerivedTimesHaveTheirBoundaries) {
    const auto at = clock->now();
    EXPECT_FALSE(session->isAgentDriving(at));
    session->setLastAgentAction(at);
    EXPECT_TRUE(session->isAgentDriving(at + 3999ms));
    EXPECT_FALSE(session->isAgentDriving(at + 4s));

    EXPECT_FALSE(session->liveDurationText(at));
    report(sessionLive());
    const auto since = *session->liveSince().get();
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases{
        {-5s, "less than a minute"}, {0s, "less than a minute"}, {59s, "less than a minute"},
        {60s, "1m"},                 {3600s, "1h"},              {3725s, "1h 2m"},
    };
    for (const auto& [elapsed, text] : cases) EXPECT_EQ(session->liveDurationText(since + elapsed), text);
}

TEST_F(DeviceSessionLifecycleFixture, StartWaitsForThePreviousEngineBeforeStartingItsOwn) {
    auto previous = std::make_shared<SessionTestEngine>();
    previous->releaseGate.close();
    std::promise<void> restored;
    session->start(previous, restored.get_future().share());
    ASSERT_TRUE(previous->releaseGate.waitForWaiter());
    MainQueue::drain();
    EXPECT_EQ(engine->count(engine->starts), 0);
    previous->releaseGate.open();
    EXPECT_FALSE(MainQueue::runUntil([&] { return engine->count(engine->starts) > 0; }, 200ms))
        << "started before the previous session's restoration finished";
    restored.set_value();
    ASSERT_TRUE(MainQueue::runUntil([&] { return engine->count(engine->starts) == 1; }));
    std::lock_guard lock(previous->mutex);
    EXPECT_EQ(previous->releaseWaits, std::vector<double>{6.0});
}

TEST_F(DeviceSessionLifecycleFixture, AStopDuringTheStartKeepsTheEngineFromStartingAndLogsOnce) {
    LoggedInfo logged;
    auto previous = std::make_shared<SessionTestEngine>();
    previous->releaseGate.close();
    session->start(previous);
    ASSERT_TRUE(previous->releaseGate.waitForWaiter());
    session->stop();
    session->stop();
    previous->releaseGate.open();
    MainQueue::runUntil([] { return false; }, 100ms);
    EXPECT_EQ(engine->count(engine->starts), 0);
    EXPECT_EQ(engine->count(engine->stops), 2);
    EXPECT_EQ(session->status().get().phase, Phase::stopped);
    EXPECT_EQ(logged.lines(), std::vector<std::string>{tag + "session stopped (idle)"});

    // Reports that arrive after the stop are dropped.
    report(sessionLive());
    EXPECT_EQ(session->status().get().phase, Phase::stopped);
}

TEST_F(DeviceSessionLifecycleFixture, TheStopLineSaysHowLongTheMirrorWasLive) {
    LoggedInfo logged;
    report(sessionLive());
    clock->advance(125min);
    logged.clear();
    session->stop();
    EXPECT_EQ(logged.lines(), std::vector<std::string>{tag + "session stopped (streaming, live for 2h 5m)"});
    EXPECT_FALSE(session->liveSince().get());
}

TEST_F(DeviceSessionLifecycleFixture, TheCleanStatusBarFollowsTheSettingWhileLiveAndIsRestoredAtTheStop) {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> failApply{false};
    session->cleanStatusBar = std::make_shared<CleanStatusBar>(
        [&] {
            std::lock_guard lock(mutex);
            calls.push_back("apply");
            if (failApply) throw TolvaneError("simctl refused the override");
        },
        [&] {
            std::lock_guard lock(mutex);
            calls.push_back("restore");
        },
        true);
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return calls;
    };
    session->setCleanStatusBarEnabled(true);
    session->start(nullptr);
    ASSERT_TRUE(MainQueue::runUntil([&] { return engine->count(engine->starts) == 1; }));
    EXPECT_EQ(seen(), std::vector<std::string>{"apply"});

    report(sessionLive());  // going live applies it again (no change: already on)
    session->setCleanStatusBarEnabled(false);
    ASSERT_TRUE(MainQueue::runUntil([&] { return seen().size() == 2; }));
    EXPECT_EQ(seen().back(), "restore");

    failApply = true;
    session->setCleanStatusBarEnabled(true);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't update the clean status bar");
    EXPECT_EQ(session->actionWarning().get()->message, "simctl refused the override");

    // A failed override is taken back at once.
    ASSERT_TRUE(MainQueue::runUntil([&] { return seen().size() == 4; }));
    EXPECT_EQ(seen().back(), "restore");

    failApply = false;
    session->setCleanStatusBarEnabled(true);
    ASSERT_TRUE(MainQueue::runUntil([&] { return seen().size() == 5; }));
    session->stop();
    auto restoration = session->statusBarRestoration();
    ASSERT_TRUE(restoration.valid());
    ASSERT_EQ(restoration.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(seen(), (std::vector<std::string>{"apply", "restore", "apply", "restore", "apply", "restore"}));
}

TEST_F(DeviceSessionLifecycleFixture, EqualValuesDoNotNotifyButEveryWarningDoes) {
    int devices = 0, warnings = 0;
    auto a = const_cast<ModelProperty<DeviceRecord>&>(session->device()).changed().connect(
        [&](const DeviceRecord&) { ++devices; });
    auto b = const_cast<ModelProperty<std::optional<DeviceSession::ActionWarning>>&>(session->actionWarning())
                 .changed()
                 .connect([&](const auto&) { ++warnings; });
    session->setDevice(engine->device());
    EXPECT_EQ(devices, 0);
    auto renamed = engine->device();
    renamed.name = "Renamed";
    session->setDevice(renamed);
    EXPECT_EQ(devices, 1);

    session->showActionWarning("Couldn't press Home", TolvaneError("Nope"));
    const auto first = *session->actionWarning().get();
    session->showActionWarning("Couldn't press Home", TolvaneError("Nope"));
    EXPECT_EQ(warnings, 2);
    EXPECT_NE(session->actionWarning().get()->id, first.id);
    EXPECT_FALSE(first.isNotice);
    session->clearActionWarning();
    session->clearActionWarning();
    EXPECT_EQ(warnings, 4);
}

TEST_F(DeviceSessionLifecycleFixture, ADroppedSessionIsNotKeptAliveByItsHooksOrTimer) {
    session->start(nullptr);
    ASSERT_TRUE(MainQueue::runUntil([&] { return engine->count(engine->starts) == 1; }));
    std::weak_ptr<DeviceSession> weak = session;
    session->stop();
    session.reset();
    MainQueue::drain();
    EXPECT_TRUE(weak.expired());
    // Late reports find no session.
    engine->report(sessionLive());
    engine->picture->set(Size{100, 200});
    clock->advance(1s);
    MainQueue::drain();
}

}  // namespace
