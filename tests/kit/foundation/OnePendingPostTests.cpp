// Changes told from other threads and from the main thread, with the main
// queue drained by the test: how many runs of the work they ask for.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/MainQueue.h"
#include "foundation/OnePendingPost.h"

using namespace tolvane;

namespace {

class OnePendingPostTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::resetForTesting(); }
    void TearDown() override { MainQueue::resetForTesting(); }
};

// Tells `count` changes from each of `threads` threads, all of them ended
// before it returns.
void tellFromThreads(const std::function<void()>& changed, int threads, int count) {
    std::vector<std::thread> tellers;
    for (int t = 0; t < threads; ++t)
        tellers.emplace_back([&] {
            for (int i = 0; i < count; ++i) changed();
        });
    for (auto& teller : tellers) teller.join();
}

}  // namespace

TEST_F(OnePendingPostTest, ChangesWhileTheWorkWaitsAreFoldedIntoOneRunUntilItBegins) {
    for (const auto onMain : {OnePendingPost::OnMainThread::runsAtOnce, OnePendingPost::OnMainThread::posted}) {
        SCOPED_TRACE(onMain == OnePendingPost::OnMainThread::posted ? "posted" : "runs at once");
        MainQueue::resetForTesting();
        OnePendingPost pending;
        int runs = 0;
        const auto changed = pending.asker([&] { ++runs; }, onMain);
        tellFromThreads(changed, 4, 50);
        EXPECT_TRUE(pending.isPending());
        EXPECT_EQ(MainQueue::drain(), 1);
        EXPECT_EQ(runs, 1);

        // Not begun: still pending, so later changes ask for nothing more.
        tellFromThreads(changed, 2, 10);
        EXPECT_EQ(MainQueue::drain(), 0);
        EXPECT_EQ(runs, 1);

        // Begun: the next change asks again; a copy shares the pending run.
        pending.begin();
        EXPECT_FALSE(pending.isPending());
        const auto copy = pending;
        tellFromThreads(copy.asker([&] { ++runs; }, onMain), 1, 5);
        tellFromThreads(changed, 1, 5);
        EXPECT_EQ(MainQueue::drain(), 1);
        EXPECT_EQ(runs, 2);
    }
}

TEST_F(OnePendingPostTest, OnTheMainThreadTheWorkRunsAtOnceOrWaitsItsTurnAsAsked) {
    MainQueue::drain();  // the test's thread is the main thread from here on
    ASSERT_TRUE(MainQueue::isMainThread());
    OnePendingPost atOnce, posted;
    int immediate = 0, later = 0;
    atOnce.asker([&] { ++immediate; }, OnePendingPost::OnMainThread::runsAtOnce)();
    posted.asker([&] { ++later; }, OnePendingPost::OnMainThread::posted)();
    EXPECT_EQ(immediate, 1);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(MainQueue::drain(), 1);
    EXPECT_EQ(later, 1);
}
