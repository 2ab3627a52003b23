// A device session's slow-animations switch and hinge control over a
// scripted engine: quick changes, failures, throttled reads, and hinge
// moves that always go to the newest position.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSessionTestEngine.h"
#include "LoggedErrors.h"
#include "ScopedManualClock.h"
#include "appmodel/DeviceSession.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

struct DeviceSessionControlsFixture : DeviceSessionTestBase {
    // The device's answers travel back to the main thread after the call.
    void settle() { MainQueue::runUntil([] { return false; }, 30ms); }
    void goLive() { report(sessionLive()); }
    int reads() { return engine->count(engine->reads); }
    std::vector<bool> sent() {
        std::lock_guard lock(engine->mutex);
        return engine->sent;
    }
    std::vector<std::string> moves() {
        std::lock_guard lock(engine->mutex);
        return engine->moves;
    }
};

TEST_F(DeviceSessionControlsFixture, QuickChangesShowAtOnceAndSendTheFirstAndThenTheNewest) {
    goLive();  // reads the state while it is unknown
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimations().get() == false; }));
    EXPECT_EQ(reads(), 1);

    engine->setGate.close();
    session->setSlowAnimations(true);
    ASSERT_TRUE(engine->setGate.waitForWaiter());
    session->setSlowAnimations(false);
    EXPECT_EQ(session->slowAnimations().get(), false);
    session->setSlowAnimations(true);
    EXPECT_EQ(session->slowAnimations().get(), true);
    engine->setGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimationsChanges().get() == 2; }));
    settle();
    EXPECT_EQ(sent(), (std::vector<bool>{true, true}));
    EXPECT_EQ(session->slowAnimations().get(), true);
    EXPECT_EQ(features, (std::vector<std::string>(3, "slow_animations")));
}

TEST_F(DeviceSessionControlsFixture, AFailedChangeWarnsOnlyWhenNothingNewerIsWantedAndReadsTheStateBack) {
    goLive();
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimations().get().has_value(); }));
    LoggedErrors errors;
    {
        std::lock_guard lock(engine->mutex);
        engine->setFailure = std::make_exception_ptr(TolvaneError("simctl failed"));
    }
    engine->setGate.close();
    session->setSlowAnimations(true);
    ASSERT_TRUE(engine->setGate.waitForWaiter());
    session->setSlowAnimations(false);  // wanted while the first change runs
    engine->setGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't turn off Slow Animations")
        << "the first failure had a newer choice after it and showed nothing";
    EXPECT_EQ(errors.lines(), (std::vector<std::string>(2, tag + "slow animations: simctl failed")));
    ASSERT_TRUE(MainQueue::runUntil([&] { return reads() == 2; }));  // the read-back
    settle();
    EXPECT_EQ(session->slowAnimations().get(), false) << "the device's own state";
    EXPECT_EQ(session->slowAnimationsChanges().get(), 2);
}

TEST_F(DeviceSessionControlsFixture, FailedReadsBackOffAndAreLoggedOnce) {
    LoggedErrors errors;
    {
        std::lock_guard lock(engine->mutex);
        engine->readFailure = std::make_exception_ptr(TolvaneError("no answer"));
    }
    goLive();
    ASSERT_TRUE(MainQueue::runUntil([&] { return reads() == 1; }));
    settle();
    const std::vector<std::chrono::seconds> waits{10s, 20s, 40s};
    for (std::size_t i = 0; i < waits.size(); ++i) {
        clock->advance(waits[i] - 1s);
        session->readSlowAnimations(true);
        settle();
        EXPECT_EQ(reads(), static_cast<int>(i) + 1) << "too early after failure " << i + 1;
        clock->advance(1s);
        session->readSlowAnimations(true);
        ASSERT_TRUE(MainQueue::runUntil([&] { return reads() == static_cast<int>(i) + 2; }));
        settle();
    }
    EXPECT_EQ(errors.lines(), std::vector<std::string>{tag + "slow animations: no answer"});
    EXPECT_FALSE(session->slowAnimations().get());

    // An unthrottled read asks at once; a success resets the back-off.
    {
        std::lock_guard lock(engine->mutex);
        engine->readFailure = nullptr;
        engine->slowed = true;
    }
    session->readSlowAnimations(false);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimations().get() == true; }));
    clock->advance(2s);
    session->readSlowAnimations(true);
    ASSERT_TRUE(MainQueue::runUntil([&] { return reads() == 6; }));
}

TEST_F(DeviceSessionControlsFixture, AReadAnsweredAfterAChangeIsDiscarded) {
    engine->readGate.close();
    goLive();
    ASSERT_TRUE(engine->readGate.waitForWaiter());
    session->setSlowAnimations(true);
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->slowAnimationsChanges().get() == 1; }));
    {
        std::lock_guard lock(engine->mutex);
        engine->slowed = false;  // what the read in flight will answer
    }
    engine->readGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return reads() == 1; }));
    settle();
    EXPECT_EQ(session->slowAnimations().get(), true);
}

TEST_F(DeviceSessionControlsFixture, NothingHappensWithoutInputOrWithoutTheControl) {
    session->setSlowAnimations(true);
    session->readSlowAnimations(false);
    settle();
    EXPECT_FALSE(session->slowAnimations().get());
    EXPECT_EQ(reads(), 0);

    auto plain = std::make_shared<ScriptedEngine>();
    auto other = DeviceSession::make(plain->device(), plain);
    other->start(nullptr);
    plain->onStatusChange()(sessionLive());
    MainQueue::drain();
    ASSERT_TRUE(other->acceptsInput());
    other->setSlowAnimations(true);
    EXPECT_FALSE(other->slowAnimations().get());
    other->stop();
}

TEST_F(DeviceSessionControlsFixture, TheHingeGoesToTheNewestPositionOneMoveAtATime) {
    DevicePose open;
    open.hingeAngle = 120;
    {
        std::lock_guard lock(engine->mutex);
        engine->currentPose = open;
        engine->posture = FoldPosture::book;
    }
    session->showActionWarning("Couldn't press Home", TolvaneError("earlier"));
    engine->moveGate.close();
    session->requestHinge(HingePosition::preset(FoldPosture::book));
    EXPECT_FALSE(session->actionWarning().get()) << "a new gesture clears the warning";
    ASSERT_TRUE(engine->moveGate.waitForWaiter());
    session->requestHinge(HingePosition::angle(100));
    session->requestHinge(HingePosition::swing(120));
    EXPECT_EQ(session->hingeRequest().get(), HingePosition::swing(120));
    engine->moveGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return !session->hingeRequest().get().has_value(); }));
    EXPECT_EQ(moves(), (std::vector<std::string>{"fold book", "hinge 120"}));
    EXPECT_EQ(session->pose().get(), open);
    EXPECT_EQ(session->foldPosture().get(), FoldPosture::book);
    EXPECT_EQ(features, std::vector<std::string>{"fold_simulator"});
}

TEST_F(DeviceSessionControlsFixture, OnlyTheLastFailedMoveIsShown) {
    {
        std::lock_guard lock(engine->mutex);
        engine->moveFailure = std::make_exception_ptr(TolvaneError("The hinge is stuck"));
    }
    engine->moveGate.close();
    session->requestHinge(HingePosition::preset(FoldPosture::closed));
    ASSERT_TRUE(engine->moveGate.waitForWaiter());
    session->requestHinge(HingePosition::angle(40));
    engine->moveGate.open();
    ASSERT_TRUE(MainQueue::runUntil([&] { return session->actionWarning().get().has_value(); }));
    EXPECT_EQ(session->actionWarning().get()->title, "Couldn't fold Test Phone");
    EXPECT_EQ(session->actionWarning().get()->message, "The hinge is stuck");
    EXPECT_EQ(moves(), (std::vector<std::string>{"fold closed", "hinge 40"}));
}

TEST_F(DeviceSessionControlsFixture, AStopEndsTheHingeControl) {
    engine->moveGate.close();
    session->requestHinge(HingePosition::preset(FoldPosture::open));
    ASSERT_TRUE(engine->moveGate.waitForWaiter());
    session->requestHinge(HingePosition::angle(10));
    session->stop();
    EXPECT_FALSE(session->hingeRequest().get());
    session->requestHinge(HingePosition::angle(20));
    engine->moveGate.open();
    // The move under way ends; nothing wanted before the stop follows it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return !moves().empty(); }));
    settle();
    EXPECT_EQ(moves(), std::vector<std::string>{"fold open"});
    EXPECT_FALSE(session->hingeRequest().get());
}

}  // namespace
