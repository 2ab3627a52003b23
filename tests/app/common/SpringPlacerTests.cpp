// The spring the overlay columns glide on, and the placer that moves them:
// a place is taken at once unless a change asks for the glide, a glide ends
// exactly on its place, a second change on the way starts from where the
// widget shows, a new widget grows in from its bottom edge and fades in, and
// one that goes fades out and is deleted.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>

#include "QtTestSupport.h"
#include "common/Spring.h"
#include "common/SpringPlacer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

TEST(Spring, StartsAtRestAndSettlesOnItsWayWithinTheTimeItGives) {
    for (const Spring spring : {Spring{0.5, 0.85}, Spring{0.2, 0.85}, Spring{0.5, 1.0}}) {
        SCOPED_TRACE(spring.response);
        EXPECT_EQ(spring.progress(0), 0);
        EXPECT_EQ(spring.progress(-1), 0);
        EXPECT_GT(spring.progress(spring.response / 4), 0.1);
        EXPECT_NEAR(spring.progress(spring.settleSeconds()), 1, 0.001);
        EXPECT_NEAR(spring.progress(spring.settleSeconds() * 3), 1, 1e-6);
    }
    // Underdamped, it swings a little past its place before settling.
    const Spring bouncy{0.5, 0.85};
    double highest = 0;
    for (double t = 0; t < bouncy.settleSeconds(); t += 0.005)
        highest = std::max(highest, bouncy.progress(t));
    EXPECT_GT(highest, 1);
    EXPECT_LT(highest, 1.02);
}

double opacityOf(QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1;
}

struct SpringPlacerFixture : ::testing::Test {
    const bool ready = (qtApplication(), true);
    QWidget host;
    QWidget* item = nullptr;
    SpringPlacer* placer = nullptr;
    void SetUp() override {
        host.resize(400, 400);
        item = new QWidget(&host);
        placer = new SpringPlacer(&host);
        host.show();
        placer->place(item, QRect(10, 10, 100, 40), false);
    }
};

TEST_F(SpringPlacerFixture, APlaceIsTakenAtOnceUnlessAChangeAsksForTheGlide) {
    placer->place(item, QRect(20, 30, 100, 40), false);
    EXPECT_EQ(item->geometry(), QRect(20, 30, 100, 40));
    EXPECT_FALSE(placer->isMoving());

    placer->place(item, QRect(20, 130, 100, 60), true);
    EXPECT_EQ(item->geometry(), QRect(20, 30, 100, 40)) << "the glide starts where the widget shows";
    EXPECT_EQ(placer->target(item), QRect(20, 130, 100, 60));
    ASSERT_TRUE(runEventsUntil([&] { return item->y() > 30; }));
    EXPECT_LT(item->y(), 130 + 3);
    ASSERT_TRUE(runEventsUntil([&] { return !placer->isMoving(); }));
    EXPECT_EQ(item->geometry(), QRect(20, 130, 100, 60)) << "it ends exactly on its place";

    // The same place again, gliding or not, changes nothing.
    placer->place(item, QRect(20, 130, 100, 60), true);
    EXPECT_FALSE(placer->isMoving());
}

TEST_F(SpringPlacerFixture, ASecondChangeOnTheWayStartsFromWhereTheWidgetShows) {
    placer->place(item, QRect(10, 210, 100, 40), true);
    ASSERT_TRUE(runEventsUntil([&] { return item->y() > 60; }));
    placer->place(item, QRect(10, 10, 100, 40), true);
    const int shown = item->y();
    EXPECT_GT(shown, 10) << "no jump back to the old place or on to the new";
    EXPECT_LT(shown, 215);
    // A layout pass that gives the same place keeps the glide going.
    placer->place(item, QRect(10, 10, 100, 40), false);
    EXPECT_TRUE(placer->isMoving());
    ASSERT_TRUE(runEventsUntil([&] { return !placer->isMoving(); }));
    EXPECT_EQ(item->geometry(), QRect(10, 10, 100, 40));
}

TEST_F(SpringPlacerFixture, AWidgetBackFromHidingTakesItsPlaceAtOnce) {
    item->hide();
    placer->place(item, QRect(10, 300, 100, 40), true);
    EXPECT_EQ(item->geometry(), QRect(10, 300, 100, 40));
    item->show();
    placer->place(item, QRect(10, 200, 100, 40), true);
    EXPECT_EQ(item->geometry(), QRect(10, 200, 100, 40)) << "it showed nowhere to glide from";
    placer->place(item, QRect(10, 100, 100, 40), true);
    EXPECT_TRUE(placer->isMoving());
}

TEST_F(SpringPlacerFixture, ANewWidgetGrowsFromItsBottomEdgeAndFadesIn) {
    auto* banner = new QWidget(&host);
    placer->enter(banner, true);
    banner->show();
    EXPECT_EQ(opacityOf(banner), 0);
    placer->place(banner, QRect(100, 200, 200, 100), true);
    // Nine tenths of its size, centred, on its place's bottom edge.
    EXPECT_EQ(banner->size(), QSize(180, 90));
    EXPECT_EQ(banner->geometry().bottom(), 299);
    EXPECT_NEAR(banner->geometry().center().x(), 199, 1);
    ASSERT_TRUE(runEventsUntil([&] { return opacityOf(banner) > 0; }));
    ASSERT_TRUE(runEventsUntil([&] { return !placer->isMoving(); }));
    EXPECT_EQ(banner->geometry(), QRect(100, 200, 200, 100));
    EXPECT_EQ(banner->graphicsEffect(), nullptr) << "at rest it draws without an effect";
}

TEST_F(SpringPlacerFixture, AWidgetThatGoesFadesOutTakesNoClicksAndIsDeleted) {
    QPointer<QWidget> going = item;
    placer->retire(item);
    EXPECT_TRUE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(runEventsUntil([&] { return going && opacityOf(going) < 1; }));
    ASSERT_TRUE(runEventsUntil([&] { return !going; }));
    EXPECT_FALSE(placer->isMoving());
}

}  // namespace
