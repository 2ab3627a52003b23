// The saved-screenshot card ending itself: after its wait with the pointer
// elsewhere, not while the pointer rests on it (a fresh wait starts when it
// leaves), and never over a newer screenshot that took its place.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QAccessible>
#include <QtGui/QEnterEvent>
#include <QtTest/QTest>

#include <chrono>
#include <memory>

#include "DetailRig.h"
#include "detail/ScreenshotSavedBanner.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

struct ScreenshotBannerFixture : ::testing::Test {
    void SetUp() override { qtApplication(); }

    static DeviceSession::SavedScreenshot shot(const std::string& id) {
        return {id, "/tmp/Shots/" + id + ".png", nullptr};
    }
    static void enter(QWidget* widget) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(widget->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(widget, &event);
    }
    static void leave(QWidget* widget) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &event);
    }

    DetailRig rig;
};

TEST_F(ScreenshotBannerFixture, LeftAloneTheCardEndsAfterItsWait) {
    EXPECT_EQ(ScreenshotSavedBanner(rig.model->showInFileManager, rig.session, shot("A")).dismissalDelay(),
              5000ms);
    rig.session->setSavedScreenshot(shot("A"));
    ScreenshotSavedBanner banner(rig.model->showInFileManager, rig.session, shot("A"));
    QElapsedTimer timer;
    timer.start();
    banner.setDismissalDelay(300ms);
    ASSERT_TRUE(runEventsUntil([&] { return !rig.session->savedScreenshot().get(); }));
    EXPECT_GE(timer.elapsed(), 250);
}

TEST_F(ScreenshotBannerFixture, ThePointerOnTheCardHoldsItAndLeavingStartsAFreshWait) {
    rig.session->setSavedScreenshot(shot("A"));
    ScreenshotSavedBanner banner(rig.model->showInFileManager, rig.session, shot("A"));
    banner.setDismissalDelay(300ms);
    enter(&banner);
    EXPECT_TRUE(banner.hovering());
    QTest::qWait(900);  // three waits' time with the pointer on it
    EXPECT_TRUE(rig.session->savedScreenshot().get());
    QElapsedTimer timer;
    timer.start();
    leave(&banner);
    EXPECT_FALSE(banner.hovering());
    ASSERT_TRUE(runEventsUntil([&] { return !rig.session->savedScreenshot().get(); }));
    EXPECT_GE(timer.elapsed(), 250);  // a whole new wait, not the end of an old one
}

TEST_F(ScreenshotBannerFixture, AnOlderCardsWaitLeavesANewerScreenshotAlone) {
    ScreenshotSavedBanner older(rig.model->showInFileManager, rig.session, shot("A"));
    rig.session->setSavedScreenshot(shot("B"));
    older.setDismissalDelay(100ms);
    QTest::qWait(400);
    ASSERT_TRUE(rig.session->savedScreenshot().get());
    EXPECT_EQ(rig.session->savedScreenshot().get()->id, "B");
}

}  // namespace

// A screen reader hears the card as it comes up: it is a notification,
// named by what it says.
TEST_F(ScreenshotBannerFixture, TheCardIsANotificationNamedByItsWords) {
    rig.session->setSavedScreenshot(shot("A"));
    ScreenshotSavedBanner banner(rig.model->showInFileManager, rig.session, shot("A"));
    auto* heard = QAccessible::queryAccessibleInterface(&banner);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->role(), QAccessible::Notification);
    EXPECT_EQ(heard->text(QAccessible::Name), "Screenshot Saved");
}
