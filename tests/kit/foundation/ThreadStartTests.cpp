#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "Deadlines.h"
#include "TestSupport.h"
#include "foundation/ThreadStart.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::waitUntil;

namespace {

// Work whose thread the system refuses (a limit on tasks or on address
// space) waits: its thread is asked for again and the work runs once the
// system makes one, a detached one as much as one of its own.
TEST(ThreadStart, WorkWhoseThreadWasRefusedRunsOnceOneCanBeStarted) {
    ASSERT_TRUE(startAlarmThread());  // it asks again
    std::atomic<int> ran{0};
    std::atomic<bool> own{false};
    std::optional<OwnThread> thread;
    {
        RefusedThreadStarts refused;
        startDetachedThreadSoon([&] { ++ran; });
        thread.emplace([&] {
            own = thread->isCurrent();
            ++ran;
        });
        EXPECT_FALSE(thread->started());
        EXPECT_EQ(ran, 0);
        EXPECT_GE(refused.refusals(), 2);
    }
    ASSERT_TRUE(waitUntil([&] { return ran == 2; }, 10s)) << ran << " of 2 ran";
    EXPECT_TRUE(thread->started());
    EXPECT_TRUE(thread->join());
    EXPECT_TRUE(own);
}

// A thread of its own given up before the system made it is asked for no
// more: what its work held is let go at once. One waited for is asked for
// until it comes and has run.
TEST(ThreadStart, AnOwnThreadGivenUpIsAskedForNoMoreAndOneWaitedForRuns) {
    ASSERT_TRUE(startAlarmThread());
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watched = held;
    std::optional<RefusedThreadStarts> refused;
    refused.emplace();
    {
        OwnThread given([held] { (void)held; });
        held.reset();
        EXPECT_FALSE(given.join());
    }
    EXPECT_TRUE(watched.expired()) << "the work of a thread given up is still held";

    std::atomic<bool> ran{false};
    OwnThread waited([&] { ran = true; });
    tolvane::testing::EndingThread lifter([&] {
        waitUntil([&] { return refused->refusals() >= 2; }, 10s);
        refused.reset();
    });
    waited.wait();
    EXPECT_TRUE(ran);
}

}  // namespace
