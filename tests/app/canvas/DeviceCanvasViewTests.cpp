// The canvas view over a real app model's canvas: tiles stand where the
// model's items are at the shown zoom and offset, with each mirror drawn at
// the item's scale and a placeholder for a device without one; wheels,
// pinches and drags zoom about the pointer and pan; the first layout fits a
// canvas whose stored view shows nothing, and keeps following the window
// until the user moves the view; view animations glide and end exactly on
// the model's view; the view is saved a second after the last change and
// when the view is hidden, and a new canvas on the same settings restores
// it.
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>

#include "CanvasRig.h"
#include "canvas/CanvasDotsView.h"
#include "canvas/CanvasTilePlaceholder.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "MirrorViewPictures.h"
#include "foundation/Json.h"
#include "mirror/DeviceScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct DeviceCanvasViewFixture : CanvasViewFixture {
    DeviceCanvasViewFixture() : CanvasViewFixture(QSize(800, 600), false) {}

    // Every tile stands at its item's frame mapped by the shown view and
    // grown by its margin; each screen draws at the item's scale × zoom.
    void expectTilesWhereTheModelSays() {
        for (const auto& item : rig->canvas()->items().get()) {
            SCOPED_TRACE(item.udid);
            auto* tile = view->tile(item.udid);
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->geometry(), wholeRect(CanvasViewGeometry::tileRect(item.frame(), view->shownZoom(),
                                                                                view->shownOffset())));
            EXPECT_EQ(view->shownFrames().at(item.udid), item.frame());
            if (auto* screen = tile->screen()) {
                ASSERT_TRUE(screen->zoomScale());
                EXPECT_DOUBLE_EQ(*screen->zoomScale(), item.scale * view->shownZoom());
            }
        }
    }

    void wheel(QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               Qt::ScrollPhase phase = Qt::NoScrollPhase, QPoint pixels = {}) {
        QWheelEvent event(at, view->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
        QCoreApplication::sendEvent(view.get(), &event);
    }

    std::optional<nlohmann::json> stored() const {
        const auto data = rig->defaults->data(rig->canvas()->key());
        if (!data) return std::nullopt;
        return readJson(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), true);
    }
};

}  // namespace

// A screen reader hears the board as a canvas named so, not as a filler.
TEST_F(DeviceCanvasViewFixture, IsHeardAsACanvas) {
    show();
    auto* heard = QAccessible::queryAccessibleInterface(view.get());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->role(), QAccessible::Canvas);
    EXPECT_EQ(heard->text(QAccessible::Name), "Canvas");
}

TEST_F(DeviceCanvasViewFixture, TilesStandWhereTheModelSaysAndFollowItsChanges) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {300, 40});
    rig->place("PHONE-C", "Drawer iPhone", {-250, 100}, false);
    show();
    ASSERT_EQ(view->tiles().size(), 3u);
    EXPECT_TRUE(view->tile("PHONE-A")->screen());
    EXPECT_EQ(view->tile("PHONE-A")->screen()->session(), rig->model->sessions().at("PHONE-A"));
    EXPECT_TRUE(view->tile("PHONE-B")->screen());
    EXPECT_FALSE(view->tile("PHONE-C")->screen());
    EXPECT_TRUE(qobject_cast<CanvasTilePlaceholder*>(view->tile("PHONE-C")->placeholder()));
    // The screens measured themselves; whatever sizes that gave, the tiles follow.
    runEventsUntil([&] { return rig->canvas()->item("PHONE-A")->size != Size{120, 260}; });
    expectTilesWhereTheModelSays();

    // A zoom and a pan of the model move every tile; a moved and a resized
    // item move and grow their tile.
    rig->canvas()->set(1.5, {40, -30}, false, true);
    EXPECT_DOUBLE_EQ(view->shownZoom(), 1.5);
    EXPECT_EQ(view->shownOffset(), (Point{40, -30}));
    expectTilesWhereTheModelSays();
    rig->canvas()->move("PHONE-B", {100, 100});
    rig->canvas()->resize("PHONE-A", 0.5);
    runEvents();
    expectTilesWhereTheModelSays();

    // The last item is drawn in front.
    const auto order = [&] {
        const auto children = view->children();
        return std::make_pair(children.indexOf(view->tile("PHONE-A")), children.indexOf(view->tile("PHONE-C")));
    };
    EXPECT_LT(order().first, order().second);
    rig->canvas()->bringToFront("PHONE-A");
    runEvents();
    EXPECT_GT(order().first, order().second);
    EXPECT_EQ(view->children().indexOf(view->dots()), 0);

    // A device taken off the canvas loses its tile and its shown and live frames.
    view->setLive("PHONE-B", Point{90, 90}, std::nullopt);
    rig->model->removeFromCanvas("PHONE-B", false);
    ASSERT_TRUE(runEventsUntil([&] { return !view->tile("PHONE-B"); }));
    EXPECT_FALSE(view->shownFrames().count("PHONE-B"));
    EXPECT_FALSE(view->live().count("PHONE-B"));
    EXPECT_EQ(view->findChildren<CanvasTileView*>().size(), 2);
}

TEST_F(DeviceCanvasViewFixture, AFrameFromTheEngineShowsInItsTile) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {300, 0});
    show();
    const QColor red(220, 30, 20), blue(20, 60, 230);
    rig->display("PHONE-A", halvesPicture(90, 195, red, blue));
    auto* tile = view->tile("PHONE-A");
    auto* other = view->tile("PHONE-B");
    const auto probe = [&](CanvasTileView* t, double fraction) {
        const Rect screen = t->screen()->screenRect();
        const QPoint local(int(screen.midX()), int(screen.minY() + screen.height() * fraction));
        return t->screen()->mapTo(view.get(), local);
    };
    ASSERT_TRUE(runEventsUntil([&] {
        const QImage image = view->grab().toImage();
        return coloursNear(image.pixelColor(probe(tile, 0.25)), red) &&
               coloursNear(image.pixelColor(probe(tile, 0.75)), blue);
    }));
    // The other device's tile shows nothing of it.
    const QImage image = view->grab().toImage();
    EXPECT_FALSE(coloursNear(image.pixelColor(probe(other, 0.25)), red));
    // The picture lies inside the tile's content, within its margin.
    const QRect content = tile->geometry().adjusted(28, 28, -28, -28);
    EXPECT_TRUE(content.contains(probe(tile, 0.25)));
}

TEST_F(DeviceCanvasViewFixture, CtrlWheelZoomsAboutThePointerWithinItsLimitsAndPlainScrollsPan) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    rig->canvas()->set(1, {100, 50}, false, true);

    // A wheel notch with Ctrl zooms by e^0.08 and keeps the point under the pointer.
    const QPointF pointer(300, 220);
    const Point under = CanvasViewGeometry::canvasPoint({pointer.x(), pointer.y()}, 1, {100, 50});
    wheel(pointer, {0, 120}, Qt::ControlModifier);
    EXPECT_NEAR(view->shownZoom(), std::exp(0.08), 1e-9);
    const Point after = view->shownViewPoint(under);
    EXPECT_NEAR(after.x, pointer.x(), 1e-9);
    EXPECT_NEAR(after.y, pointer.y(), 1e-9);
    expectTilesWhereTheModelSays();

    // Zooming far either way stops at 2 and at 0.1, the pointer's point still held.
    for (int i = 0; i < 40; ++i) wheel(pointer, {0, 120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->shownZoom(), 2);
    EXPECT_NEAR(view->shownViewPoint(under).x, pointer.x(), 1e-6);
    for (int i = 0; i < 80; ++i) wheel(pointer, {0, -120}, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.1);
    EXPECT_NEAR(view->shownViewPoint(under).y, pointer.y(), 1e-6);

    // A touchpad's momentum with Ctrl zooms no more.
    wheel(pointer, {}, Qt::ControlModifier, Qt::ScrollMomentum, {0, 30});
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.1);

    // Without Ctrl: a touchpad pans by its points, a wheel by 12 a notch.
    const Point start = view->shownOffset();
    wheel(pointer, {}, Qt::NoModifier, Qt::ScrollUpdate, {5, -7});
    EXPECT_EQ(view->shownOffset(), (Point{start.x + 5, start.y - 7}));
    wheel(pointer, {0, -120});
    EXPECT_EQ(view->shownOffset(), (Point{start.x + 5, start.y - 19}));
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.1);
    EXPECT_FALSE(rig->canvas()->followsWindow());
}

// A pan by parts of a point (a touchpad's scroll, a glide) moves the tiles
// without resizing them, so their mirrors keep their layout.
TEST_F(DeviceCanvasViewFixture, APanByPartsOfAPointKeepsEveryTilesSize) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {190.3, 17.6});
    show();
    rig->canvas()->set(0.73, {100.2, 50.1}, false, true);
    const QSize a = view->tile("PHONE-A")->size(), b = view->tile("PHONE-B")->size();
    for (int i = 0; i < 12; ++i) {
        rig->canvas()->pan({0.3, 0.45});
        ASSERT_EQ(view->tile("PHONE-A")->size(), a) << "step " << i;
        ASSERT_EQ(view->tile("PHONE-B")->size(), b) << "step " << i;
    }
    expectTilesWhereTheModelSays();
}

TEST_F(DeviceCanvasViewFixture, PinchesZoomAboutThePointerAndADoubleTapFitsOrReturnsToActualSize) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {400, 0});
    show();
    view->reducesMotion = true;
    const auto gesture = [&](Qt::NativeGestureType type, QPointF at, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, view->mapToGlobal(at),
                                  value, QPointF(), 0);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    rig->canvas()->set(0.5, {0, 0}, false, true);
    gesture(Qt::ZoomNativeGesture, {200, 100}, 0.5);
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.75);
    EXPECT_NEAR(view->shownViewPoint({400, 200}).x, 200, 1e-9);

    // At 0.5 a double tap goes to actual size about the pointer.
    rig->canvas()->set(0.5, {10, 20}, false, true);
    gesture(Qt::SmartZoomNativeGesture, {210, 120}, 0);
    EXPECT_DOUBLE_EQ(view->shownZoom(), 1);
    EXPECT_NEAR(view->shownViewPoint({400, 200}).x, 210, 1e-9);
    EXPECT_NEAR(view->shownViewPoint({400, 200}).y, 120, 1e-9);

    // Within 0.01 of actual size it fits the tiles instead.
    rig->canvas()->set(0.995, {10, 20}, false, true);
    gesture(Qt::SmartZoomNativeGesture, {210, 120}, 0);
    const Rect shown = CanvasViewGeometry::viewRect(*rig->canvas()->bounds(), view->shownZoom(), view->shownOffset());
    EXPECT_NEAR(shown.midX(), 400, 1e-6);
    EXPECT_NEAR(shown.midY(), 300, 1e-6);
    EXPECT_NE(view->shownZoom(), 0.995);
}

TEST_F(DeviceCanvasViewFixture, DraggingTheBackgroundPansWithTheClosedHandAndADoubleClickFits) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    view->reducesMotion = true;
    rig->canvas()->set(1, {100, 100}, false, true);
    // Far from the tile: the background.
    const QPoint from(700, 500);
    ASSERT_EQ(view->hitTest(from), view.get());
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.get(), from + QPoint(-30, -45));
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(view->shownOffset(), (Point{70, 55}));
    EXPECT_EQ(rig->canvas()->offset(), (Point{70, 55}));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(-30, -45));
    EXPECT_EQ(view->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(view->savePending());

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, from);
    const Rect shown = CanvasViewGeometry::viewRect(*rig->canvas()->bounds(), view->shownZoom(), view->shownOffset());
    EXPECT_NEAR(shown.midX(), 400, 1e-6);
    EXPECT_NEAR(shown.midY(), 300, 1e-6);
    // Moving after the double click pans nothing.
    const Point fitted = view->shownOffset();
    QTest::mouseMove(view.get(), from + QPoint(50, 50));
    EXPECT_EQ(view->shownOffset(), fitted);
}

TEST_F(DeviceCanvasViewFixture, TheFirstLayoutFitsACanvasShowingNoTileAndThenFollowsTheWindow) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {500, 300});
    // A stored view far from every tile.
    rig->canvas()->set(1, {-5000, -5000}, false, false);

    // Too small a window decides nothing yet.
    show(QSize(90, 400));
    EXPECT_FALSE(view->isLaidOut());
    EXPECT_EQ(view->shownOffset(), (Point{-5000, -5000}));

    view->resize(800, 600);
    runEvents();
    EXPECT_TRUE(view->isLaidOut());
    EXPECT_TRUE(rig->canvas()->followsWindow());
    const auto centred = [&](double width, double height) {
        const Rect shown =
            CanvasViewGeometry::viewRect(*rig->canvas()->bounds(), view->shownZoom(), view->shownOffset());
        EXPECT_NEAR(shown.midX(), width / 2, 1e-6);
        EXPECT_NEAR(shown.midY(), height / 2, 1e-6);
    };
    centred(800, 600);
    expectTilesWhereTheModelSays();

    // Following the window: a new size refits at once, the controls' room left out.
    view->setControlInsets({0, 0, 100, 0});
    centred(800, 500);
    view->resize(1000, 700);
    runEvents();
    centred(1000, 600);
    EXPECT_FALSE(view->isAnimating());

    // Once the user pans, resizing leaves the view alone.
    rig->canvas()->pan({10, 0});
    const Point panned = view->shownOffset();
    view->resize(700, 500);
    runEvents();
    EXPECT_EQ(view->shownOffset(), panned);
}

TEST_F(DeviceCanvasViewFixture, AStoredViewThatShowsATileStaysAndIsSavedAndRestored) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->canvas()->set(0.75, {300, 250}, false, false);
    show();
    EXPECT_TRUE(view->isLaidOut());
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.75);
    EXPECT_EQ(view->shownOffset(), (Point{300, 250}));

    // A burst of changes is written once, a second after the last.
    rig->canvas()->pan({20, 10});
    rig->canvas()->pan({5, 5});
    EXPECT_TRUE(view->savePending());
    ASSERT_TRUE(runEventsUntil([&] {
        const auto record = stored();
        return record && record->at("offset") == nlohmann::json::parse("[325.0, 265.0]");
    }));
    EXPECT_FALSE(view->savePending());

    // Hiding the view writes at once.
    rig->canvas()->zoom(2, {0, 0});
    view->hide();
    ASSERT_TRUE(stored());
    EXPECT_DOUBLE_EQ(stored()->at("zoom").get<double>(), 1.5);

    // A canvas read from the same settings comes back at that view, and a
    // new view over it shows it as stored.
    DeviceCanvas restored(rig->defaults, rig->canvas()->key(), rig->canvas()->id(), "Again");
    EXPECT_DOUBLE_EQ(restored.zoom(), 1.5);
    EXPECT_EQ(restored.offset(), (Point{650, 530}));
    view.reset();
    rig->model->setCanvas(std::make_shared<DeviceCanvas>(rig->defaults, rig->canvas()->key(), "other", "Again"));
    show();
    EXPECT_DOUBLE_EQ(view->shownZoom(), 1.5);
    EXPECT_EQ(view->shownOffset(), (Point{650, 530}));
    ASSERT_TRUE(view->tile("PHONE-A"));
}

TEST_F(DeviceCanvasViewFixture, AnAnimatedChangeGlidesAndEndsExactlyOnTheModelsView) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {600, 0});
    show();
    // The mirrors' sizes are in before the view moves.
    ASSERT_TRUE(runEventsUntil([&] {
        return rig->canvas()->item("PHONE-A")->size != Size{120, 260} &&
               rig->canvas()->item("PHONE-B")->size != Size{120, 260};
    }));
    runEvents();
    rig->canvas()->set(0.25, {0, 0}, false, true);

    rig->canvas()->set(1.5, {100, 80}, true, true);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_DOUBLE_EQ(view->shownZoom(), 0.25);
    ASSERT_TRUE(runEventsUntil([&] {
        return !view->isAnimating() || (view->shownZoom() > 0.25 && view->shownZoom() < 1.5);
    }));
    if (view->isAnimating()) {
        // On the way every tile is where the shown view puts it.
        const Rect frame = rig->canvas()->item("PHONE-A")->frame();
        EXPECT_EQ(view->shownFrames().at("PHONE-A"), frame);
        EXPECT_EQ(view->tile("PHONE-A")->geometry(),
                  wholeRect(CanvasViewGeometry::tileRect(frame, view->shownZoom(), view->shownOffset())));
    }
    // A tile that comes meanwhile stands at its place at once (the canvas
    // may glide anew to show it).
    rig->place("PHONE-C", "Drawer iPhone", {300, 300}, false);
    ASSERT_TRUE(runEventsUntil([&] { return view->tile("PHONE-C") != nullptr; }));
    if (view->isAnimating()) {
        EXPECT_EQ(view->shownFrames().at("PHONE-C"), rig->canvas()->item("PHONE-C")->frame());
    }
    ASSERT_TRUE(runEventsUntil([&] { return !view->isAnimating(); }));
    EXPECT_EQ(view->shownZoom(), rig->canvas()->zoom());
    EXPECT_EQ(view->shownOffset(), rig->canvas()->offset());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view->findChildren<QVariantAnimation*>("view", Qt::FindDirectChildrenOnly).isEmpty());
    expectTilesWhereTheModelSays();

    // It lands on the model's numbers themselves, not on what the easing
    // computes for its last step.
    rig->canvas()->set(0.3, {0.1, 0.3}, false, true);
    rig->canvas()->set(1.7, {100.3, 80.1}, true, true);
    ASSERT_TRUE(view->isAnimating());
    ASSERT_TRUE(runEventsUntil([&] { return !view->isAnimating(); }));
    EXPECT_EQ(view->shownZoom(), 1.7);
    EXPECT_EQ(view->shownOffset(), (Point{100.3, 80.1}));

    // With less motion asked for, the same change jumps.
    view->reducesMotion = true;
    rig->canvas()->set(0.5, {0, 0}, true, true);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->shownZoom(), 0.5);
    expectTilesWhereTheModelSays();
}

TEST_F(DeviceCanvasViewFixture, TheKeyboardMovesToTheSelectedScreenOnlyFromInsideTheCanvas) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {300, 0});
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setGeometry(0, 0, 100, 24);
    view = std::make_unique<DeviceCanvasView>(rig->model, nullptr, &window);
    view->setGeometry(0, 30, 800, 600);
    window.resize(800, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return field->hasFocus(); }));

    rig->model->select(std::string("PHONE-A"));
    runEvents();
    EXPECT_TRUE(field->hasFocus());

    view->setFocus();
    ASSERT_TRUE(runEventsUntil([&] { return view->hasFocus(); }));
    rig->model->select(std::string("PHONE-B"));
    ASSERT_TRUE(runEventsUntil([&] { return view->tile("PHONE-B")->screen()->hasFocus(); }));
    view.release();  // the window owns it
}

// Two tiles side by side, the layout's gap apart, with names far longer than
// either: zoomed out, their margins overlap, and each tag keeps to its own
// tile's share of the gap, so neither runs under the other.
TEST_F(DeviceCanvasViewFixture, TheTagsOfTilesSideBySideNeverMeetAsTheBoardZoomsOut) {
    const std::string longName(120, 'W');
    rig->place("PHONE-A", "Left " + longName, {0, 0}, false);
    rig->place("PHONE-B", "Right " + longName, {120 + CanvasLayout::gap.width, 0}, false);
    show();
    const auto tagOf = [&](const std::string& udid) {
        auto* tile = view->tile(udid);
        return tile ? tile->nameTag()->geometry().translated(tile->pos()) : QRect();
    };
    for (const double zoom : {0.5, 0.25, 0.1}) {
        SCOPED_TRACE(zoom);
        rig->canvas()->set(zoom, {0, 0}, false, true);
        runEvents();
        ASSERT_DOUBLE_EQ(view->shownZoom(), zoom);
        const QRect left = tagOf("PHONE-A"), right = tagOf("PHONE-B");
        EXPECT_GT(left.width(), 0);
        EXPECT_LE(left.right(), right.left()) << "the left tag ends at " << left.right() << ", the right begins at "
                                              << right.left();
    }
}
