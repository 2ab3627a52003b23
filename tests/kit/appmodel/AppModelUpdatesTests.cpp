// What the app model tells the update controller holds a downloaded update
// back: each kind of activity shows in the answer, and a run without a
// window has no mirror on screen whatever its hooks say.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/AutomaticUpdatesService.h"
#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "updates/UpdateTiming.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppModelUpdatesFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();

    std::unique_ptr<AppModel> makeModel(bool headless) {
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        return std::make_unique<AppModel>(headless, std::move(services));
    }
    // Runs after the test body, when the models local to it are gone. Work they left on the main
    // queue is run before the handoff center is uninstalled.
    void TearDown() override {
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }
};

}  // namespace

TEST_F(AppModelUpdatesFixture, TheActivityNamesWhatHoldsAnUpdateBack) {
    auto model = makeModel(false);
    EXPECT_EQ(model->updates().activity(), AutomaticInstall::Activity{});

    const auto called = std::chrono::system_clock::now() - std::chrono::minutes(3);
    model->toolCalls().lastToolCall = called;
    model->mirrorShownOnScreen = [] { return true; };
    auto activity = model->updates().activity();
    EXPECT_EQ(activity.lastToolCall, called);
    EXPECT_TRUE(activity.mirrorOnScreen);
    // A call three minutes ago and a visible mirror are both reported; the mirror is the reason
    // given.
    EXPECT_EQ(AutomaticInstall::wait(activity, std::chrono::system_clock::now()), AutomaticInstall::Wait::mirrorOnScreen);

    // An approval waiting for the user holds it back too.
    EndingThread asker([&] { model->approvals()->ask({"tap", "Tap the button"}, 30); });
    // The question is asked on its own thread. This one drains the main queue on each poll, since
    // it is the thread that runs what is queued there.
    ASSERT_TRUE(waitUntil(
        [&] {
            MainQueue::drain();
            return model->updates().activity().waitingForUser == 1;
        },
        std::chrono::seconds(20)));
    EXPECT_TRUE(model->approvals()->answerOldest(false, false));
    ASSERT_TRUE(waitUntil([&] {
        MainQueue::drain();
        return model->approvals()->pending().get().empty();
    }));
    asker.join();
    // Read after the join, when the asking thread has ended and the list of pending approvals has
    // been seen empty.
    EXPECT_EQ(model->updates().activity().waitingForUser, 0);

    auto headless = makeModel(true);
    // The same hook that made the windowed model answer true above.
    headless->mirrorShownOnScreen = [] { return true; };
    EXPECT_FALSE(headless->updates().activity().mirrorOnScreen);
}
