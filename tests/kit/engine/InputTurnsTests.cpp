// The turn of a device's input, on real threads: one holder at a time, taken
// again by its own thread, waited for until it is let go or the waiting task
// is cancelled, and released only on the thread that took it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "TestSupport.h"
#include "engine/InputTurns.h"
#include "foundation/Task.h"

using namespace tolvane;
using namespace std::chrono_literals;

TEST(InputTurns, AnotherThreadWaitsUntilTheHoldersLastTakeIsLetGo) {
    InputTurns turns;
    auto outer = turns.take();
    // Its own thread takes it again at once: a gesture inside a fill's hold.
    auto inner = turns.take();
    std::atomic<bool> taken{false};
    auto other = Task<>::spawn([&] {
        const auto hold = turns.take();
        taken = true;
    });
    inner.release();
    EXPECT_FALSE(other.waitFor(200ms)) << "taken while the outer hold lived";
    EXPECT_FALSE(taken);
    // Moved, the hold is still one hold: the turn goes once it is let go.
    auto moved = std::move(outer);
    EXPECT_FALSE(outer.holds());
    EXPECT_TRUE(moved.holds());
    moved.release();
    moved.release();  // a second release does nothing
    ASSERT_TRUE(other.waitFor(10s));
    EXPECT_TRUE(taken);
    // And it is free again for the first thread.
    EXPECT_TRUE(turns.take().holds());
}

TEST(InputTurns, ACancelledWaitEndsWithoutTheTurn) {
    InputTurns turns;
    auto held = turns.take();
    auto waiting = Task<bool>::spawn([&] {
        try {
            const auto hold = turns.take();
            return true;
        } catch (const CancellationError&) {
            return false;
        }
    });
    EXPECT_FALSE(waiting.waitFor(100ms));
    waiting.cancel();
    ASSERT_TRUE(waiting.waitFor(10s)) << "the cancelled call went on waiting";
    EXPECT_FALSE(waiting.value());
    // The turn was never the cancelled call's: the holder lets it go, and
    // the next one takes it.
    held.release();
    auto next = Task<bool>::spawn([&] { return turns.take().holds(); });
    ASSERT_TRUE(next.waitFor(10s));
    EXPECT_TRUE(next.value());
}

TEST(InputTurnsDeathTest, AHoldReleasedOnAnotherThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto releaseElsewhere = [] {
        InputTurns turns;
        auto hold = turns.take();
        Task<>::spawn([&] { hold.release(); }).wait();
    };
    EXPECT_DEATH(releaseElsewhere(), "input turn released on a thread that did not take it");
}
