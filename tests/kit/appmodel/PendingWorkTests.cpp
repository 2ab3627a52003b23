// Work put off on the model's clock runs on the main thread once its time has
// passed, and never once its handle is let go of: before its time, or after
// it while the work waits for the main thread. An owner holds the handle, so
// an owner that goes leaves no work behind that reaches into it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "Deadlines.h"
#include "appmodel/PendingWork.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"

using namespace tolvane;
using namespace std::chrono_literals;

TEST(PendingWork, RunsOnceItsTimeHasPassedAndNeverOnceLetGo) {
    struct Case {
        const char* what;
        bool letGoBeforeItsTime;
        bool letGoOnItsWayToTheMainThread;
        bool runs;
    };
    for (const auto& c :
         {Case{"held", false, false, true}, Case{"let go before its time", true, false, false},
          Case{"let go on its way to the main thread", false, true, false}}) {
        SCOPED_TRACE(c.what);
        MainQueue::resetForTesting();
        const auto clock = std::make_shared<ManualClock>();
        bool ran = false;
        std::optional<PendingWork> pending;
        pending.emplace(afterDelay(clock, 1s, [&] { ran = true; }));
        ASSERT_TRUE(clock->waitForSleepers(1));
        if (c.letGoBeforeItsTime) pending.reset();
        clock->advance(999ms);
        MainQueue::drain();
        EXPECT_FALSE(ran) << "before its time";
        clock->advance(1ms);
        // Its time has come: the work is posted to the main thread, which
        // hasn't run it yet.
        if (pending) {
            ASSERT_TRUE(tolvane::testing::waitReady(pending->task, "the work's post"));
        }
        if (c.letGoOnItsWayToTheMainThread) pending.reset();
        MainQueue::drain();
        EXPECT_EQ(ran, c.runs);
    }
    MainQueue::resetForTesting();
}
