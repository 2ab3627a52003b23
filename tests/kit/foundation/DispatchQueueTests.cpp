#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "ThreadCount.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/ThreadStart.h"
#include "foundation/Waiter.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::waitUntil;

namespace {

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// What the process writes to its standard error while one lives.
class CapturedStandardError {
public:
    CapturedStandardError() : file_(::memfd_create("stderr", MFD_CLOEXEC)), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CapturedStandardError() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(file_);
    }
    std::string text() const {
        std::string all;
        char chunk[4096];
        for (off_t at = 0;;) {
            const auto count = ::pread(file_, chunk, sizeof chunk, at);
            if (count <= 0) return all;
            all.append(chunk, static_cast<std::size_t>(count));
            at += count;
        }
    }

private:
    int file_;
    int saved_;
};

int occurrences(const std::string& text, const std::string& piece) {
    int count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(DispatchQueue, SerialQueueRunsOneItemAtATimeInOrder) {
    DispatchQueue queue("tolvane.serial-order");
    std::vector<int> order;
    std::atomic<int> inside{0}, most{0};
    // From several threads at once: each thread's items keep their order.
    std::vector<tolvane::testing::EndingThread> posters;
    for (int p = 0; p < 4; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 250; ++i)
                queue.async([&, p, i] {
                    most = std::max(most.load(), ++inside);
                    order.push_back(p * 1000 + i);
                    --inside;
                });
        });
    for (auto& t : posters) t.join();
    queue.sync([] {});
    EXPECT_EQ(most, 1);
    ASSERT_EQ(order.size(), 1000u);
    std::vector<int> last(4, -1);
    for (int v : order) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(DispatchQueue, ConcurrentQueueRunsItemsSideBySide) {
    for (auto* queue : {new DispatchQueue("tolvane.pool", DispatchQueue::Kind::concurrent, 3), &DispatchQueue::global()}) {
        // Three items that each wait for all three to be running at once.
        std::atomic<int> arrived{0};
        std::atomic<int> sawAll{0};
        for (int i = 0; i < 3; ++i)
            queue->async([&] {
                ++arrived;
                if (waitUntil([&] { return arrived == 3; })) ++sawAll;
            });
        EXPECT_TRUE(waitUntil([&] { return sawAll == 3; }));
        if (queue != &DispatchQueue::global()) delete queue;  // joins
    }
}

TEST(DispatchQueue, SyncRethrowsAndRunsInlineOnItsOwnQueue) {
    DispatchQueue queue("tolvane.sync");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("work failed"); }), std::runtime_error);

    bool nested = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        EXPECT_EQ(DispatchQueue::currentLabel(), "tolvane.sync");
        queue.sync([&] { nested = true; });  // would wait forever for its own turn
    });
    EXPECT_TRUE(nested);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(DispatchQueue::currentLabel(), "");

    // A failure in async work does not stop the queue.
    queue.async([] { throw std::runtime_error("ignored"); });
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(DispatchQueue, DelayedWorkRunsWhenTheManualClockPassesItsTime) {
    ScopedManualClock clock;
    DispatchQueue queue("tolvane.delayed");
    std::atomic<bool> ran{false}, cancelledRan{false};
    auto item = queue.asyncAfter(300s, [&] {
        EXPECT_TRUE(queue.isCurrent());
        ran = true;
    });
    auto cancelled = queue.asyncAfter(10s, [&] { cancelledRan = true; });
    ASSERT_TRUE(clock->waitForSleepers(2));

    cancelled.cancel();  // wakes its timer at once
    EXPECT_TRUE(cancelled.isCancelled());
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 1; }));

    clock->advance(299s);
    queue.sync([] {});
    EXPECT_FALSE(ran);
    clock->advance(1s);
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(item.isCancelled());
}

TEST(DispatchQueue, WorkThatFallsDueTogetherRunsInOrderOfTime) {
    ScopedManualClock clock;
    DispatchQueue queue("tolvane.due-order");
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    queue.asyncAfter(3s, record("timeout"));
    queue.asyncAfter(1s, record("first"));
    queue.asyncAfter(2s, record("debounce"));
    queue.asyncAfter(2s, record("debounce again"));  // same time: scheduling order
    queue.asyncAfter(0s, record("now"));
    ASSERT_TRUE(clock->waitForSleepers(4));
    clock->advance(10s);  // one jump past all of them
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 5;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "first", "debounce", "debounce again", "timeout"}));
}

TEST(DispatchQueue, RepeatingWorkRunsEachIntervalUntilCancelled) {
    ScopedManualClock clock;
    DispatchQueue queue("tolvane.repeat");
    std::atomic<int> runs{0};
    auto item = queue.repeating(2s, [&] { ++runs; });
    // Moving the clock on as soon as a run is seen, before the timer is
    // asleep again, loses no run.
    for (int i = 1; i <= 3; ++i) {
        clock->advance(2s);
        ASSERT_TRUE(waitUntil([&] { return runs == i; }));
    }
    // A jump over several intervals folds into one run.
    ASSERT_TRUE(clock->waitForSleepers(1));
    clock->advance(9s);
    ASSERT_TRUE(clock->waitForSleepers(1));  // slept again after queueing
    queue.sync([] {});
    EXPECT_EQ(runs, 4);

    item.cancel();
    ASSERT_TRUE(waitUntil([&] { return clock->sleepers() == 0; }));
    clock->advance(1h);
    queue.sync([] {});
    EXPECT_EQ(runs, 4);
    EXPECT_THROW(queue.repeating(0s, [] {}), std::invalid_argument);
}

// Delayed work on the real clock waits on one timer thread, however much of
// it waits: thousands of connections each checking its deadlines in a
// minute cost no thread each. An earlier time set later still comes first.
TEST(DispatchQueue, DelayedWorkWaitingForItsTimeHoldsNoThreadEach) {
    DispatchQueue queue("tolvane.waiting", DispatchQueue::Kind::concurrent);
    queue.sync([] {});  // its worker is there before the count
    const int before = tolvane::testing::threadsOfThisProcess();
    std::vector<DispatchWorkItem> waiting;
    std::atomic<int> ran{0};
    for (int i = 0; i < 500; ++i) {
        waiting.push_back(queue.asyncAfter(10min, [&] { ++ran; }));
        waiting.push_back(queue.repeating(10min, [&] { ++ran; }));
    }
    EXPECT_LE(tolvane::testing::threadsOfThisProcess() - before, 1) << "the one timer thread at most";
    Waiter<bool> soon;
    queue.asyncAfter(1ms, [soon] { soon.resolve(true); });
    // Due in a millisecond, it has come long before this on a loaded
    // machine; a timer asleep until the work due in minutes never brings it.
    EXPECT_TRUE(tolvane::testing::waitReady(soon, "work due in a millisecond behind work due in minutes", 10s));
    for (const auto& item : waiting) item.cancel();
    EXPECT_EQ(ran, 0);
}

TEST(DispatchQueue, DestructionRunsQueuedWorkAndDropsWorkNotYetDue) {
    std::atomic<int> ran{0};
    std::atomic<bool> lateRan{false};
    Waiter<bool> gate;
    {
        DispatchQueue queue("tolvane.shutdown");
        queue.async([&] {
            tolvane::testing::waitReady(gate, "the test's opening of the gate");
            ++ran;
        });
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
        queue.asyncAfter(1h, [&] { lateRan = true; });  // on the real clock
        gate.resolve(true);
    }  // returns at once: the timer is cancelled, not waited out
    EXPECT_EQ(ran, 101);
    EXPECT_FALSE(lateRan);

    // The last owner may let go from inside the queue's own work.
    auto owned = std::make_shared<DispatchQueue>("tolvane.self-owned");
    std::atomic<bool> done{false};
    owned->async([keep = owned, &done] { done = true; });
    owned.reset();
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
}

TEST(DispatchQueue, ThreadsAreNamedFromTheLabelCutToFifteenBytes) {
    struct Case {
        std::string label, name;
    };
    const Case cases[] = {
        {"tolvane.log", "tolvane.log"},
        {"tolvane.log-fil", "tolvane.log-fil"},            // exactly 15
        {"tolvane.log-file", "tolvane.log-fil"},           // 16
        {"tolvane.日本語", "tolvane.日本"},               // a 3-byte character across the cut
        {"tolvane.abcdé", "tolvane.abcdé"},                // 14 bytes
        {"tolvane.abcdefé", "tolvane.abcdef"},             // a 2-byte character across the cut
        {"tolvane.abcd😀", "tolvane.abcd"},                // a 4-byte character across the cut
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(threadNameForLabel(c.label), c.name) << c.label;

    const std::string label = "tolvane.accessibility-cache";
    DispatchQueue queue(label);
    std::string name, full;
    queue.sync([&] {
        name = currentThreadName();
        full = currentThreadLabel();
    });
    EXPECT_EQ(name, "tolvane.accessi");
    EXPECT_EQ(full, label);
}

// A thread the system refuses to make (a limit on processes or on address
// space) ends nothing: work waits for a worker there is and runs, delayed
// work too; a queue with no worker at all runs its work once the system
// makes threads again, without more work handed to it. The refusal is told
// once, however many starts fail.
TEST(DispatchQueue, WorkWhoseThreadTheSystemRefusesWaitsForOneThereIsAndRuns) {
    // The alarms' thread, which asks again, is there before the refusal.
    Waiter<bool> rang;
    Clock::system()->setAlarm(Clock::system()->monotonic(), [rang] { rang.resolve(true); });
    ASSERT_TRUE(tolvane::testing::waitReady(rang, "the system clock's first alarm"));
    DispatchQueue pool("tolvane.refused", DispatchQueue::Kind::concurrent, 8);
    pool.sync([] {});  // one worker
    DispatchQueue fresh("tolvane.refused-1");
    std::atomic<int> ran{0}, ranLater{0};
    Waiter<bool> delayed;
    std::string told;
    {
        CapturedStandardError standardError;
        {
            RefusedThreadStarts refused;
            // Work that would have made more workers, from several threads.
            std::vector<tolvane::testing::EndingThread> posters;
            for (int p = 0; p < 4; ++p)
                posters.emplace_back([&] {
                    for (int i = 0; i < 50; ++i) pool.async([&] { ++ran; });
                });
            for (auto& poster : posters) poster.join();
            pool.asyncAfter(1ms, [delayed] { delayed.resolve(true); });
            EXPECT_TRUE(waitUntil([&] { return ran == 200; }, 10s)) << ran << " of 200 ran";
            EXPECT_TRUE(tolvane::testing::waitReady(delayed, "the delayed work", 10s));
            fresh.async([&] { ++ranLater; });
        }
        EXPECT_TRUE(waitUntil([&] { return ranLater == 1; }, 10s)) << "the queue that had no worker";
        told = standardError.text();
    }
    EXPECT_EQ(occurrences(told, "a thread could not be started"), 1) << told;
    EXPECT_NE(told.find("Resource temporarily unavailable"), std::string::npos) << told;
}

// The workers a burst of work made end once they have had nothing to do
// for the idle time, and work that comes later makes one again.
TEST(DispatchQueue, IdleWorkersOfAConcurrentQueueEndAndNewWorkMakesOneAgain) {
    const std::string label = "tolvane.burst";
    DispatchQueue queue(label, DispatchQueue::Kind::concurrent, 6);
    queue.setWorkerIdleTime(100ms);
    // Six at once, each waiting for all six to be running.
    std::atomic<int> arrived{0};
    for (int i = 0; i < 6; ++i)
        queue.async([&] {
            ++arrived;
            waitUntil([&] { return arrived == 6; }, 10s);
        });
    ASSERT_TRUE(waitUntil([&] { return arrived == 6; }, 10s));
    EXPECT_GE(tolvane::testing::threadsNamed(label), 6);
    EXPECT_TRUE(waitUntil([&] { return tolvane::testing::threadsNamed(label) == 0; }, 10s))
        << tolvane::testing::threadsNamed(label) << " workers stayed";
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    // A serial queue keeps its one thread.
    DispatchQueue serial("tolvane.kept");
    serial.setWorkerIdleTime(1ms);
    serial.sync([] {});
    queue.sync([] {});
    EXPECT_TRUE(waitUntil([&] { return tolvane::testing::threadsNamed(label) == 0; }, 10s));
    EXPECT_EQ(tolvane::testing::threadsNamed("tolvane.kept"), 1);
}
