// Work asked for later runs once for a burst of asks, only once the event
// loop is back, may be asked for again from inside itself, and never runs
// after its owner is gone.
#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <memory>
#include <utility>

#include "QtTestSupport.h"
#include "common/LaterOnce.h"

using namespace tolvane;

namespace {

struct LaterOwner : QObject {
    int runs = 0;
    bool askAgain = false;
    LaterOnce later{this, [this] {
                        ++runs;
                        if (std::exchange(askAgain, false)) later.ask();
                    }};
};

}  // namespace

TEST(LaterOnce, ABurstOfAsksRunsOnceLaterAndAnAskFromInsideRunsOnceMore) {
    tolvane::testing::qtApplication();
    LaterOwner owner;
    for (int i = 0; i < 5; ++i) owner.later.ask();
    EXPECT_EQ(owner.runs, 0);  // not inside the asker's handler
    EXPECT_TRUE(owner.later.pending());
    tolvane::testing::runEvents();
    EXPECT_EQ(owner.runs, 1);
    EXPECT_FALSE(owner.later.pending());

    owner.askAgain = true;
    owner.later.ask();
    tolvane::testing::runEvents();
    tolvane::testing::runEvents();
    EXPECT_EQ(owner.runs, 3);
}

TEST(LaterOnce, WorkStillQueuedWhenItsOwnerGoesNeverRuns) {
    tolvane::testing::qtApplication();
    int runs = 0;
    {
        auto owner = std::make_unique<QObject>();
        auto later = std::make_unique<LaterOnce>(owner.get(), [&runs] { ++runs; });
        later->ask();
        owner.reset();
        later.reset();
    }
    tolvane::testing::runEvents();
    EXPECT_EQ(runs, 0);
}
