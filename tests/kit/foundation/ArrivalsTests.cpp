// Values put from several threads at once and taken by one, the way agents'
// threads hand their rows and log lines on: none lost or taken twice, each
// thread's in its order, and a taker told only by the puts that found
// nothing waiting still takes every value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Arrivals.h"

using namespace tolvane;

TEST(Arrivals, OneThreadsValuesComeOutInTheirOrderAndOnlyTheFirstAfterATakeFindsNothingWaiting) {
    Arrivals<std::unique_ptr<std::string>> arrivals;  // values that can only move
    EXPECT_TRUE(arrivals.takeAll().empty());
    EXPECT_TRUE(arrivals.put(std::make_unique<std::string>("a")));
    EXPECT_FALSE(arrivals.put(std::make_unique<std::string>("b")));
    EXPECT_FALSE(arrivals.put(std::make_unique<std::string>("c")));
    auto taken = arrivals.takeAll();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(*taken[0], "a");
    EXPECT_EQ(*taken[1], "b");
    EXPECT_EQ(*taken[2], "c");
    EXPECT_TRUE(arrivals.takeAll().empty());
    EXPECT_TRUE(arrivals.put(std::make_unique<std::string>("d")));
    // What is left when it goes is freed with it.
}

TEST(Arrivals, ATakerToldOnlyByThePutsThatFoundNothingTakesEveryValueOfThreadsPuttingAtOnce) {
    constexpr int threads = 8;
    constexpr int perThread = 5000;
    Arrivals<std::pair<int, int>> arrivals;  // (thread, index)

    // The taker takes once for every put that said nothing was waiting, as
    // the main thread does for each turn posted to it.
    std::mutex mutex;
    std::condition_variable told;
    int turns = 0;
    bool done = false;
    std::vector<std::vector<int>> seen(threads);
    int takenCount = 0;
    std::thread taker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            told.wait(lock, [&] { return turns > 0 || done; });
            if (turns == 0 && done) return;
            --turns;
            lock.unlock();
            auto taken = arrivals.takeAll();
            lock.lock();
            for (const auto& [thread, index] : taken) seen[thread].push_back(index);
            takenCount += static_cast<int>(taken.size());
            told.notify_all();
        }
    });

    std::atomic<bool> go{false};
    std::vector<std::thread> putters;
    for (int t = 0; t < threads; ++t)
        putters.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                if (arrivals.put({t, i})) {
                    std::lock_guard guard(mutex);
                    ++turns;
                    told.notify_all();
                }
        });
    go = true;
    for (auto& putter : putters) putter.join();

    {
        // A value whose put said something was waiting, while the take that
        // was to carry it had already run, would stay here for good.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(60), [&] { return takenCount == threads * perThread; }))
            << takenCount << " of " << threads * perThread << " values taken";
        done = true;
        told.notify_all();
    }
    taker.join();
    EXPECT_TRUE(arrivals.takeAll().empty());
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread)) << "thread " << t;
        for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}
