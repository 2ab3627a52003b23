// The canvas screen hosts, in a column at the top, the hand-off banners of
// each device on the canvas, in the canvas's order; the column takes clicks
// only where a banner is drawn, and no room at all while none is.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <memory>

#include "CanvasRig.h"
#include "agent/HandoffBanner.h"
#include "agent/HandoffBanners.h"
#include "canvas/DeviceCanvasScreen.h"
#include "canvas/DeviceCanvasView.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(HandoffBannersOnCanvas, StackEachDevicesBannersAtTheTopInTheCanvasOrder) {
    CanvasRig rig;
    rig.place("CANVAS-A", "Alpha Phone", {200, 300});
    rig.place("CANVAS-B", "Beta Phone", {600, 300});
    DeviceCanvasScreen screen(rig.model, [](const QString&, const QString&) {});
    screen.resize(1000, 700);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    runEvents();
    ASSERT_EQ(screen.handoffBanners().size(), 2u);
    EXPECT_EQ(screen.handoffBanners()[0]->udid(), "CANVAS-A");
    EXPECT_EQ(screen.handoffBanners()[1]->udid(), "CANVAS-B");
    EXPECT_EQ(screen.handoffColumn()->height(), 0);

    auto center = rig.model->handoff();
    center->request(DeviceRecord("CANVAS-B", "Beta Phone"), "Tap Allow on Beta", std::nullopt, std::nullopt,
                    false);
    center->request(DeviceRecord("CANVAS-A", "Alpha Phone"), "Unlock Alpha", std::nullopt, std::nullopt,
                    false);
    ASSERT_TRUE(runEventsUntil([&] {
        return screen.handoffColumn()->height() > 0 && !screen.handoffBanners()[0]->banners().empty() &&
               !screen.handoffBanners()[1]->banners().empty();
    }));
    HandoffBanner* alpha = screen.handoffBanners()[0]->banners().front();
    HandoffBanner* beta = screen.handoffBanners()[1]->banners().front();
    ASSERT_TRUE(runEventsUntil([&] { return alpha->isVisible() && beta->isVisible(); }));
    // The banner's button takes the click. Where it is is read each time:
    // the column may still be gliding to its height, and the banners with it.
    ASSERT_TRUE(runEventsUntil([&] {
        const QPoint done = alpha->doneButton()->mapTo(&screen, alpha->doneButton()->rect().center());
        return screen.childAt(done) == alpha->doneButton();
    }));
    // Alpha's list first, as on the canvas, 8 points above Beta's.
    const QRect alphaAt(alpha->mapTo(&screen, QPoint()), alpha->size());
    const QRect betaAt(beta->mapTo(&screen, QPoint()), beta->size());
    EXPECT_LT(alphaAt.bottom(), betaAt.top());
    EXPECT_EQ(screen.handoffColumn()->geometry().top(), HandoffBanners::topMargin);
    EXPECT_EQ(screen.handoffColumn()->geometry().left(), HandoffBanners::sideMargin);

    // The canvas beside it takes its own.
    const QPoint beside(HandoffBanners::sideMargin + 4, alphaAt.center().y());
    QWidget* there = screen.childAt(beside);
    EXPECT_TRUE(there == screen.canvasView() || screen.canvasView()->isAncestorOf(there));

    center->resolveAll("CANVAS-A");
    center->resolveAll("CANVAS-B");
    EXPECT_TRUE(runEventsUntil([&] { return screen.handoffColumn()->height() == 0; }));
}
