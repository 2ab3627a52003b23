// A device window's mirror over a real device session: fitted to the
// window it tells the zoom its scale; at a fixed zoom the device is drawn
// at that scale, centred, scrolling when larger than the window; the space
// the window's controls cover is left out; a change of zoom moves the screen
// from its old place unless motion is reduced; a Ctrl-press or a press off
// the screen pans a mirror larger than the window.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MirrorViewPictures.h"
#include "QtTestSupport.h"
#include "RecordingMirrorEngine.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "support/ImageSurface.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/MirrorCanvas.h"
#include "mirror/MirrorScrollView.h"
#include "mirror/MirrorZoom.h"
#include "mirror/ScreenTurn.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const QColor canvasTop(230, 40, 30);
const QColor canvasBottom(30, 70, 220);

struct MirrorCanvasFixture : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    const tolvane::testing::StandardDefaults standardDefaults{defaults};
    std::shared_ptr<AppModel> model;
    std::shared_ptr<tolvane::testing::ImageSurface> surface = std::make_shared<tolvane::testing::ImageSurface>();
    std::shared_ptr<RecordingMirrorEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::shared_ptr<MirrorZoom> zoom = std::make_shared<MirrorZoom>();
    std::unique_ptr<QWidget> window;
    MirrorCanvas* canvas = nullptr;

    void SetUp() override {
        qtApplication();
        AppModel::Services services;
        services.defaults = defaults;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        // The device in its plain bezel, whose size follows the picture's
        // alone.
        model->setShowDeviceFrame(false);
        engine = std::make_shared<RecordingMirrorEngine>(surface);
        engine->scale = 1;  // the 100 × 200 picture is 100 × 200 points
        session = DeviceSession::make(engine->device(), engine);
    }
    void TearDown() override {
        window.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }

    // The mirror alone in a 400 × 600 window, showing its picture.
    void showCanvas(QMargins insets = {}) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        canvas = new MirrorCanvas(model->showDeviceFrame(), session, zoom);
        canvas->setControlInsets(insets);
        layout->addWidget(canvas);
        window->resize(400, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        session->sampleStats();
        EndingThread([&] { surface->display(halvesPicture(100, 200, canvasTop, canvasBottom)); }).join();
        session->updateGeometry();
        ASSERT_TRUE(runEventsUntil([&] { return view()->screenRect().size.width > 0 && session->frameSize().get().width > 0; }));
        engine->clear();
    }
    DeviceScreenView* view() const { return canvas->screenView(); }
    MirrorScrollView* scroll() const { return canvas->scrollView(); }
    QPoint scrolled() const { return {scroll()->horizontalScrollBar()->value(), scroll()->verticalScrollBar()->value()}; }
    // The middle of the drawn screen, in the window.
    QPointF screenCentreInWindow() const {
        const Rect r = view()->screenRect();
        return QPointF(view()->mapTo(window.get(), QPoint(0, 0))) + QPointF(r.midX(), r.midY());
    }
    QColor paintedAt(QPoint inWindow) const {
        return window->screen()->grabWindow(window->winId()).toImage().pixelColor(inWindow);
    }
    // Waits until a zoom motion that may run has ended.
    void settle() {
        ASSERT_TRUE(runEventsUntil([&] { return !view()->findChild<QVariantAnimation*>(QStringLiteral("zoom")); }));
    }
};

void press(QWidget* view, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) {
    QTest::mousePress(view, button, modifiers, at);
}

void dragTo(QWidget* view, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton,
                     modifiers);
    QCoreApplication::sendEvent(view, &move);
}

}  // namespace

// Fitted, the device fills the window inside its margins and the zoom is
// told the scale; no scroll bars show.
TEST_F(MirrorCanvasFixture, FittedTheDeviceFillsTheWindowAndTheZoomLearnsItsScale) {
    showCanvas();
    EXPECT_EQ(view()->size(), QSize(400, 600));
    // 600 points high: 38 of margin and bezel above and below.
    EXPECT_EQ(view()->screenRect(), (Rect{69, 38, 262, 524}));
    EXPECT_DOUBLE_EQ(zoom->fitScale(), 2.62);
    EXPECT_FALSE(zoom->canZoomIn());
    EXPECT_FALSE(scroll()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll()->verticalScrollBar()->isVisible());
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(paintedAt(QPoint(200, 200)), canvasTop); }));
    EXPECT_TRUE(coloursNear(paintedAt(QPoint(200, 400)), canvasBottom));
}

// At a fixed zoom smaller than the window the device is drawn at that
// scale in the window's middle; larger, the window scrolls and opens on its
// middle; fitted again, the scrolling goes.
TEST_F(MirrorCanvasFixture, AFixedZoomDrawsTheDeviceAtItsScaleCentredAndScrollsWhenLarger) {
    showCanvas();
    view()->reducesMotion = true;
    zoom->setScale(2.0);
    settle();
    EXPECT_EQ(view()->zoomScale(), 2.0);
    EXPECT_EQ(view()->size(), QSize(400, 600));
    EXPECT_EQ(view()->screenRect(), (Rect{100, 100, 200, 400}));
    EXPECT_FALSE(scroll()->verticalScrollBar()->isVisible());

    zoom->setScale(4.0);  // needs 500 × 900
    ASSERT_TRUE(runEventsUntil([&] { return scroll()->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(view()->size(), QSize(500, 900));
    EXPECT_EQ(view()->screenRect(), (Rect{50, 50, 400, 800}));
    const QSize visible = scroll()->viewport()->size();
    EXPECT_LT(visible.width(), 400);
    EXPECT_NEAR(scrolled().x(), (500 - visible.width()) / 2.0, 1);
    EXPECT_NEAR(scrolled().y(), (900 - visible.height()) / 2.0, 1);
    // The screen's middle is in the window's middle: the picture's halves
    // meet there.
    const QPointF middle = screenCentreInWindow();
    EXPECT_NEAR(middle.x(), visible.width() / 2.0, 1);
    EXPECT_NEAR(middle.y(), visible.height() / 2.0, 1);
    ASSERT_TRUE(
        runEventsUntil([&] { return coloursNear(paintedAt(middle.toPoint() - QPoint(0, 20)), canvasTop); }));
    EXPECT_TRUE(coloursNear(paintedAt(middle.toPoint() + QPoint(0, 20)), canvasBottom));
    EXPECT_TRUE(zoom->canZoomOut());
    EXPECT_FALSE(zoom->canZoomIn());

    zoom->setScale(std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return !scroll()->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(view()->size(), QSize(400, 600));
    EXPECT_EQ(scrolled(), QPoint(0, 0));
    EXPECT_EQ(view()->screenRect(), (Rect{69, 38, 262, 524}));
}

// The edge the window's controls cover is left out: the device is fitted
// and centred in the rest.
TEST_F(MirrorCanvasFixture, TheSpaceTheWindowsControlsCoverIsLeftOut) {
    showCanvas(QMargins(0, 0, 0, 100));
    EXPECT_EQ(scroll()->viewport()->size(), QSize(400, 500));
    EXPECT_NEAR(screenCentreInWindow().y(), 250, 0.5);
    EXPECT_EQ(view()->screenRect().size.height, 424);  // 500 less 38 each side
}

// A change of zoom carries the screen from its old place to the new one;
// with motion reduced it jumps. Either way it ends at the new place.
TEST_F(MirrorCanvasFixture, AChangeOfZoomMovesTheScreenFromItsOldPlaceUnlessMotionIsReduced) {
    showCanvas();
    zoom->setScale(1.0);
    auto* motion = view()->findChild<QVariantAnimation*>(QStringLiteral("zoom"));
    ASSERT_TRUE(motion);
    settle();
    EXPECT_EQ(view()->screenRect(), (Rect{150, 200, 100, 200}));
    ASSERT_TRUE(runEventsUntil([&] { return coloursNear(paintedAt(QPoint(200, 280)), canvasTop); }));
    EXPECT_FALSE(coloursNear(paintedAt(QPoint(200, 180)), canvasTop));  // above the screen now

    view()->reducesMotion = true;
    zoom->setScale(2.0);
    EXPECT_FALSE(view()->findChild<QVariantAnimation*>(QStringLiteral("zoom")));
    // Asked for the same zoom again: nothing moves.
    view()->reducesMotion = false;
    zoom->setScale(2.0);
    EXPECT_FALSE(view()->findChild<QVariantAnimation*>(QStringLiteral("zoom")));
}

// A mirror larger than the window pans under a Ctrl-press on the screen or
// a press off it, and the device isn't touched; a fitted mirror takes the
// same Ctrl-press as a touch.
TEST_F(MirrorCanvasFixture, APressThatCantTouchPansAMirrorLargerThanTheWindow) {
    showCanvas();
    view()->reducesMotion = true;
    zoom->setScale(4.0);
    ASSERT_TRUE(runEventsUntil([&] { return scroll()->verticalScrollBar()->isVisible(); }));
    const QPoint start = scrolled();
    const Rect screen = view()->screenRect();
    const QPoint onScreen(int(screen.midX()), int(screen.midY()));
    press(view(), Qt::LeftButton, Qt::ControlModifier, onScreen);
    dragTo(view(), onScreen + QPoint(-30, -20), Qt::ControlModifier);
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::ControlModifier, onScreen + QPoint(-30, -20));
    EXPECT_EQ(scrolled(), start + QPoint(30, 20));

    // Off the screen, on the bezel's side: a pan too, clamped at the end.
    const QPoint offScreen(int(screen.minX()) - 30, int(screen.midY()));
    press(view(), Qt::LeftButton, Qt::NoModifier, offScreen);
    dragTo(view(), offScreen + QPoint(500, 0));
    QTest::mouseRelease(view(), Qt::LeftButton, Qt::NoModifier, offScreen + QPoint(500, 0));
    EXPECT_EQ(scrolled(), QPoint(0, start.y() + 20));
    EXPECT_TRUE(engine->calls().empty());

    zoom->setScale(std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return !scroll()->verticalScrollBar()->isVisible(); }));
    const Rect fitted = view()->screenRect();
    QTest::mouseClick(view(), Qt::LeftButton, Qt::ControlModifier, QPoint(int(fitted.midX()), int(fitted.midY())));
    EXPECT_EQ(engine->calls("touch").size(), 2u);
}

// At a fixed zoom a turned device takes the document size it now needs and
// keeps its middle where it was in the window; the motion ends with the
// screen just where the refitted document then shows it.
TEST_F(MirrorCanvasFixture, ATurnedDeviceAtAFixedZoomRefitsTheDocumentAroundItsMiddle) {
    showCanvas();
    view()->reducesMotion = true;
    // It needs 600 × 1,100 points, then 1,100 × 600: it scrolls both ways
    // before the turn and after.
    zoom->setScale(5.0);
    ASSERT_TRUE(runEventsUntil([&] { return scroll()->verticalScrollBar()->isVisible(); }));
    view()->reducesMotion = false;
    EXPECT_EQ(view()->size(), QSize(600, 1100));
    const QPointF middle = screenCentreInWindow();
    const Rect upright = view()->screenRect();
    const QPoint placedBefore = view()->pos();

    engine->bodyTurns = 1;
    session->updateGeometry();
    ASSERT_TRUE(runEventsUntil([&] { return view()->isTurning(); }));
    auto* motion = view()->findChild<QVariantAnimation*>(QStringLiteral("turn"));
    ASSERT_NE(motion, nullptr);
    std::optional<QRectF> landed;
    QObject::connect(motion, &QVariantAnimation::valueChanged, view(), [&](const QVariant& value) {
        if (value.toDouble() < 1 || !view()->isTurning()) return;
        const auto end = view()->screenTurn().transform();
        if (end)
            landed = end->mapRect(QRectF(upright.minX(), upright.minY(), upright.width(), upright.height()))
                         .translated(placedBefore);
    });
    ASSERT_TRUE(runEventsUntil([&] { return !view()->isTurning(); }));
    EXPECT_EQ(view()->effectiveTurns(), 1);
    EXPECT_EQ(view()->size(), QSize(1100, 600));
    const QPointF after = screenCentreInWindow();
    EXPECT_NEAR(after.x(), middle.x(), 1);
    EXPECT_NEAR(after.y(), middle.y(), 1);
    ASSERT_TRUE(landed);
    const Rect r = view()->screenRect();
    EXPECT_NEAR(landed->x(), r.minX() + view()->pos().x(), 1);
    EXPECT_NEAR(landed->y(), r.minY() + view()->pos().y(), 1);
    EXPECT_NEAR(landed->width(), r.width(), 1);
    EXPECT_NEAR(landed->height(), r.height(), 1);
}

// The menus find the focused mirror's session and the window's zoom.
TEST_F(MirrorCanvasFixture, TheFocusedMirrorOffersItsSessionAndTheWindowsZoomToTheMenus) {
    showCanvas();
    view()->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return view()->hasFocus(); }));
    const FocusedValues values = focusedValues(window.get());
    EXPECT_EQ(values.deviceSession, session);
    EXPECT_EQ(values.mirrorZoom, zoom);
}
