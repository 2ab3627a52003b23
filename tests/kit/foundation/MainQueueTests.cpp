#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/MainQueue.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::waitUntil;

namespace {

class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::resetForTesting(); }
    void TearDown() override { MainQueue::resetForTesting(); }
};

}  // namespace

TEST_F(MainQueueTest, DrainRunsEverythingPostedInOrderOnTheCaller) {
    std::vector<int> order;
    tolvane::testing::EndingThread poster([&] {
        MainQueue::post([&] {
            order.push_back(1);
            EXPECT_TRUE(MainQueue::isMainThread());
            MainQueue::post([&] { order.push_back(3); });  // posted while draining: also run
        });
        MainQueue::post([&] { order.push_back(2); });
    });
    poster.join();
    EXPECT_FALSE(MainQueue::isMainThread());  // nobody has run the loop yet
    EXPECT_EQ(MainQueue::drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(MainQueue::isMainThread());
    EXPECT_EQ(MainQueue::drain(), 0);
}

TEST_F(MainQueueTest, SyncWaitsForTheLoopAndRethrowsAndRunsAtOnceOnTheMainThread) {
    MainQueue::drain();  // the test thread becomes the main thread
    std::atomic<int> step{0};
    tolvane::testing::EndingThread worker([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        bool onMain = false;
        MainQueue::sync([&] { onMain = MainQueue::isMainThread(); });
        EXPECT_TRUE(onMain);
        EXPECT_THROW(MainQueue::sync([] { throw std::runtime_error("main work failed"); }), std::runtime_error);
        step = 1;
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return step == 1; }));
    worker.join();

    int ran = 0;
    MainQueue::sync([&] { ++ran; });  // on the main thread: no waiting on itself
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 10ms));
}

TEST_F(MainQueueTest, RunLoopsUntilStopped) {
    std::thread::id loopThread;
    tolvane::testing::EndingThread loop([&] {
        loopThread = std::this_thread::get_id();
        MainQueue::run();
    });
    // Posts from another thread run on the loop's thread, in order.
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) MainQueue::post([&, i] { order.push_back(i); });
    std::thread::id ranOn;
    MainQueue::sync([&] { ranOn = std::this_thread::get_id(); });
    MainQueue::post([] { MainQueue::stop(); });
    loop.join();
    EXPECT_EQ(ranOn, loopThread);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    // A stop that comes before the loop starts is not lost.
    MainQueue::stop();
    tolvane::testing::EndingThread late([] { MainQueue::run(); });
    late.join();
}

TEST_F(MainQueueTest, InstalledPosterTakesTheWorkInstead) {
    MainQueue::post([] {});  // waiting in the plain loop: handed over, in order
    std::mutex mutex;
    std::deque<std::function<void()>> other;
    std::atomic<bool> onOther{false};
    MainQueue::installPoster(
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            other.push_back(std::move(work));
        },
        [&] { return onOther.load(); });
    int ran = 0;
    MainQueue::post([&] { ++ran; });
    EXPECT_EQ(MainQueue::drain(), 0);  // the plain loop holds nothing
    ASSERT_EQ(other.size(), 2u);

    // sync from elsewhere goes through the other loop too.
    tolvane::testing::EndingThread worker([&] { MainQueue::sync([&] { ran += 10; }); });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return other.size() == 3;
    }));
    onOther = true;
    EXPECT_TRUE(MainQueue::isMainThread());
    for (auto& work : other) work();
    worker.join();
    EXPECT_EQ(ran, 11);
}

TEST_F(MainQueueTest, AWaitOnTheOtherLoopsThreadRunsWhatWasPostedToIt) {
    std::mutex mutex;
    std::deque<std::function<void()>> other;
    // The other loop's thread is this one, while onOther holds.
    std::atomic<bool> onOther{true};
    const auto loopThread = std::this_thread::get_id();
    int runs = 0;
    MainQueue::installPoster(
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            other.push_back(std::move(work));
        },
        [&] { return onOther && std::this_thread::get_id() == loopThread; },
        [&] {
            ++runs;
            std::deque<std::function<void()>> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(other);
            }
            for (auto& work : taken) work();
        });
    // A worker waits on the main queue while this thread waits for the worker.
    std::atomic<bool> done{false};
    tolvane::testing::EndingThread worker([&] {
        MainQueue::sync([] {});
        done = true;
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    worker.join();

    // Off the other loop's thread its work is left to it.
    onOther = false;
    runs = 0;
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, std::chrono::milliseconds(20)));
    EXPECT_EQ(runs, 0);
}
