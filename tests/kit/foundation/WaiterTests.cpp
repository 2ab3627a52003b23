/*
 * Exercises a one-time result that several tasks can wait on: the first resolve() or fail()
 * settles it and later attempts return false. The waits run mostly inside spawned tasks, whose
 * results within() collects. Copies of a waiter share one outcome, so tasks that captured it by
 * value still see what the test resolves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;

TEST(Waiter, ResolvesExactlyOnceAmongRacingResolvers) {
    Waiter<int> waiter;
    std::atomic<int> winners{0};
    std::vector<tolvane::testing::EndingThread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&, i] {
            // Odd racers offer their number and even ones an error, so the outcome is 1, 3, 5, 7
            // or "lost", whichever comes first.
            bool won = i % 2 ? waiter.resolve(i) : waiter.fail(std::make_exception_ptr(std::runtime_error("lost")));
            if (won) ++winners;
        });
    auto reader = Task<std::string>::spawn([waiter] {
        try {
            return std::to_string(waiter.wait());
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    // The count of winners is final only once all eight have ended.
    for (auto& t : racers) t.join();
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(waiter.isResolved());
    // Every later reader sees the same outcome.
    auto first = tolvane::testing::within(reader);
    auto again = Task<std::string>::spawn([waiter] {
        try {
            return std::to_string(*waiter.waitFor(1s));
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(tolvane::testing::within(again), first);
    EXPECT_FALSE(waiter.resolve(100));
}

TEST(Waiter, CancellationEndsOnlyTheCancelledTasksWait) {
    Waiter<std::string> waiter;
    std::atomic<bool> waiting{false};
    auto cancelled = Task<std::string>::spawn([&] {
        // Raised just before wait(), so the cancellation may arrive before the wait begins or
        // during it; both must end in CancellationError.
        waiting = true;
        return waiter.wait();
    });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return waiting.load(); }));
    cancelled.cancel();
    EXPECT_THROW(tolvane::testing::within(cancelled), CancellationError);
    EXPECT_FALSE(waiter.isResolved());

    // A later wait in another task is not refused by that cancellation (nor
    // does a time-out "for ever" wrap round into the past).
    auto later = Task<std::string>::spawn([waiter] { return waiter.wait(); });
    auto patient = Task<std::string>::spawn([waiter] { return waiter.waitFor(std::chrono::hours::max()).value_or("timed out"); });
    // An empty optional means a time-out and settles nothing, so the resolve() below still takes
    // effect.
    EXPECT_FALSE(waiter.waitFor(10ms).has_value());  // times out, unresolved
    waiter.resolve("screen ready");
    EXPECT_EQ(tolvane::testing::within(later), "screen ready");
    EXPECT_EQ(tolvane::testing::within(patient), "screen ready");
    // A zero time-out still returns an outcome that is already there.
    EXPECT_EQ(*waiter.waitFor(0s), "screen ready");
}
