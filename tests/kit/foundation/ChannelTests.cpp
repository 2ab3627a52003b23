/*
 * Drives a Channel from several Tasks and checks how a wait on it ends: by a value, by finish() or
 * by the waiting task's cancellation. A copy captured by a lambda shares its stream with the
 * original. A reader's loop ends when next() returns nothing, so a test with such a loop has to
 * call finish().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "TestSupport.h"
#include "foundation/Channel.h"
#include "foundation/Task.h"
#include "Deadlines.h"

using namespace tolvane;

TEST(Channel, DeliversInOrderThenEndsAfterFinish) {
    Channel<int> channel;
    auto producer = Task<>::spawn([channel] {
        for (int i = 0; i < 1000; ++i) channel.send(i);
        channel.finish();
    });
    std::vector<int> got;
    while (auto v = channel.next()) got.push_back(*v);
    tolvane::testing::within(producer);
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
    EXPECT_FALSE(channel.next().has_value());
    // After finish() a value is refused, and the result of send() says so.
    EXPECT_FALSE(channel.send(1000));
    EXPECT_FALSE(channel.tryNext().has_value());

    // Values sent before finish are still read after it.
    Channel<int> late;
    late.send(1);
    late.finish();
    late.finish();
    EXPECT_TRUE(late.isFinished());
    EXPECT_EQ(late.next(), 1);
    EXPECT_EQ(late.next(), std::nullopt);
}

TEST(Channel, EachValueReachesOneOfSeveralReaders) {
    Channel<int> channel;
    std::vector<Task<std::vector<int>>> readers;
    for (int r = 0; r < 3; ++r)
        readers.push_back(Task<std::vector<int>>::spawn([channel] {
            std::vector<int> mine;
            while (auto v = channel.next()) mine.push_back(*v);
            return mine;
        }));
    for (int i = 0; i < 300; ++i) channel.send(i);
    channel.finish();
    // A multiset keeps duplicates: 300 entries show that nothing was lost, 300 distinct ones that
    // nothing came twice.
    std::multiset<int> all;
    for (auto& r : readers) {
        auto mine = tolvane::testing::within(r);
        // The values are sent in rising order, so each reader's share has to rise too.
        for (std::size_t i = 1; i < mine.size(); ++i) EXPECT_LT(mine[i - 1], mine[i]);
        all.insert(mine.begin(), mine.end());
    }
    ASSERT_EQ(all.size(), 300u);
    EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), 300u);
}

TEST(Channel, CancellationEndsOnlyTheCancelledTasksWait) {
    Channel<std::string> channel;
    std::atomic<bool> waiting{false};
    auto reader = Task<std::optional<std::string>>::spawn([&] {
        // Set before next() is entered, so the cancellation may come just before the wait or
        // during it; both have to end in CancellationError.
        waiting = true;
        return channel.next();
    });
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return waiting.load(); }));
    reader.cancel();
    EXPECT_THROW(tolvane::testing::within(reader), CancellationError);

    auto next = Task<std::optional<std::string>>::spawn([channel] { return channel.next(); });
    channel.send("frame");
    EXPECT_EQ(tolvane::testing::within(next), "frame");
}
