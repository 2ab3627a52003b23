#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::waitUntil;

TEST(ManualClock, SleepersWakeOnlyWhenTimePassesTheirDeadline) {
    ManualClock clock;
    auto wall = clock.now();
    auto start = clock.monotonic();
    std::atomic<int> woke{0};
    auto sleep = [&](std::chrono::seconds d) {
        return Task<>::spawn([&clock, &woke, d] {
            clock.sleep(d);
            ++woke;
        });
    };
    auto shortSleep = sleep(5s);
    auto longSleep = sleep(10s);
    ASSERT_TRUE(clock.waitForSleepers(2));

    clock.advance(4s);
    EXPECT_EQ(clock.sleepers(), 2);
    clock.advance(1s);  // exactly the first deadline
    EXPECT_EQ(clock.sleepers(), 1);
    shortSleep.value();
    EXPECT_EQ(woke, 1);

    clock.advance(1h);
    longSleep.value();
    EXPECT_EQ(woke, 2);
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(clock.now() - wall, 1h + 5s);
    EXPECT_EQ(clock.monotonic() - start, 1h + 5s);

    // A deadline already reached returns at once.
    clock.sleep(0s);
    clock.sleepUntil(start);
    EXPECT_FALSE(clock.waitForSleepers(1, 20ms));
}

// A test that means one thread waits for that thread's deadline: an alarm
// due then, or a thread asleep until another time, doesn't answer it.
TEST(ManualClock, AWaitForAThreadsDeadlineIsNotAnsweredByOtherSleepers) {
    ManualClock clock;
    const auto start = clock.monotonic();
    auto stop = clock.setAlarm(start + 5s, [] {});
    auto other = Task<>::spawn([&clock] { clock.sleep(7s); });
    ASSERT_TRUE(clock.waitForSleepers(2));
    EXPECT_FALSE(clock.waitForThreadSleepingUntil(start + 5s, 20ms)) << "an alarm or another deadline answered";

    auto meant = Task<>::spawn([&clock] { clock.sleep(5s); });
    EXPECT_TRUE(clock.waitForThreadSleepingUntil(start + 5s));
    clock.advance(5s);
    meant.value();
    EXPECT_FALSE(clock.waitForThreadSleepingUntil(start + 5s, 20ms)) << "a woken sleeper still counted";
    clock.advance(2s);
    other.value();
    stop();
}

TEST(ManualClock, TaskSleepOnTheSharedClockEndsWithCancellation) {
    ScopedManualClock clock;
    EXPECT_EQ(Clock::shared(), clock.get());
    auto sleeper = Task<>::spawn([] { this_task::sleep(300s); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    sleeper.cancel();
    EXPECT_THROW(tolvane::testing::within(sleeper), CancellationError);
    EXPECT_EQ(clock->sleepers(), 0);

    // Already cancelled: throws without ever sleeping, on either clock, even
    // for a sleep that would be over at once.
    for (auto shared : {clock.get(), std::shared_ptr<ManualClock>()})
        for (const std::chrono::nanoseconds duration : {std::chrono::nanoseconds(1h), std::chrono::nanoseconds(0)}) {
            Clock::setShared(shared);
            auto late = Task<bool>::spawn([duration] {
                while (!this_task::isCancelled()) std::this_thread::yield();
                this_task::sleep(duration);
                return true;
            });
            late.cancel();
            EXPECT_THROW(tolvane::testing::within(late), CancellationError);
        }
    EXPECT_EQ(clock->sleepers(), 0);
}

// A wait measured on a run clock stays the wait asked for, even when the
// waiting thread is held up after it wakes while another thread sleeps on:
// a runner that moved the clock for that other sleeper would stretch it.
TEST(ManualClockRunner, AFollowedThreadsWaitIsNotStretchedByOtherSleepers) {
    ScopedManualClock clock;
    tolvane::testing::ManualClockRunner runner(clock.get(), 1ms);
    auto other = Task<>::spawn([] { this_task::sleep(1h); });
    ASSERT_TRUE(clock->waitForSleepers(1));
    runner.followThisThread();
    const double start = hostMediaTime();
    this_task::sleep(200ms);
    std::this_thread::sleep_for(50ms);  // as a loaded machine may keep it
    EXPECT_NEAR(hostMediaTime() - start, 0.2, 0.0015);
    runner.followEverySleeper();
    other.cancel();
    EXPECT_THROW(tolvane::testing::within(other), CancellationError);
}

TEST(Clock, SharedFallsBackToTheSystemClock) {
    {
        ScopedManualClock clock;
        EXPECT_NE(Clock::shared(), Clock::system());
    }
    EXPECT_EQ(Clock::shared(), Clock::system());
    auto before = std::chrono::steady_clock::now();
    EXPECT_GE(Clock::shared()->monotonic(), before);
    // A short real sleep outside any task simply returns.
    Clock::shared()->sleep(1ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1ms);
}

TEST(Clock, DeadlinesHoldAtTheEndsOfTheRange) {
    using Point = std::chrono::steady_clock::time_point;
    const Point from(1000h);
    EXPECT_EQ(deadlineAfter(from, 5s), from + 5s);
    EXPECT_EQ(deadlineAfter(from, -5s), from - 5s);
    EXPECT_EQ(deadlineAfter(from, std::chrono::nanoseconds::max()), Point::max());
    EXPECT_EQ(deadlineAfter(from, std::chrono::milliseconds::max()), Point::max());
    EXPECT_EQ(deadlineAfter(from, std::chrono::hours::max()), Point::max());
    EXPECT_EQ(deadlineAfter(from, std::chrono::nanoseconds::min()), Point::min());
    EXPECT_EQ(deadlineAfter(Point::max() - 1s, 2s), Point::max());
    EXPECT_EQ(deadlineAfter(from, std::chrono::duration<double>(1.5)), from + 1500ms);
}
