// The layered scene's input: the hit test (front-most drawing plane first,
// holes, hidden levels, the fallback to the front-most rectangle), clicks,
// double-clicks and the context menu, drags that turn or pan, the wheel,
// pinches and rotations, the keys, and the hover with its tooltip.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPointingDevice>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <cmath>
#include <numbers>

#include "SceneFixture.h"
#include "common/Theme.h"

using namespace tolvane;
using namespace tolvane::scenetest;

namespace {

// Sends one synthetic mouse event straight to `widget`. `button` is the button that changed and
// `buttons` the state after the event: a press has the button in both, a release in `button`
// alone, and a move passes NoButton with whatever is held. sendEvent runs the handlers before it
// returns, so the event can live on the stack and a test can check the result on its next line.
void sceneMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(&widget, &event);
}

void sceneClick(QWidget& widget, QPointF at) {
    sceneMouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    sceneMouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// The way is split into two moves: `by` of (30, 10) gives (15, 5) and then (30, 10) from the
// start. A handler that added the whole distance from the press at each move would reach 45
// instead of 30, so the exact sums the tests expect cover that too.
void sceneDrag(QWidget& widget, QPointF from, QPointF by, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    sceneMouse(widget, QEvent::MouseButtonPress, from, button, button, modifiers);
    sceneMouse(widget, QEvent::MouseMove, from + by / 2, Qt::NoButton, button, modifiers);
    sceneMouse(widget, QEvent::MouseMove, from + by, Qt::NoButton, button, modifiers);
    sceneMouse(widget, QEvent::MouseButtonRelease, from + by, button, Qt::NoButton, modifiers);
}

// Qt drops a move with no button held when the widget does not track the mouse, so this also
// depends on the scene having mouse tracking on.
void sceneHoverAt(QWidget& widget, QPointF at) {
    sceneMouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

// Null `pixels` without a phase stand for a notched wheel, whose `angle` counts eighths of a
// degree, 120 for a usual notch. Pixel distances with a scroll phase stand for a trackpad.
void sceneWheel(QWidget& widget, QPointF at, QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers,
                Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    QWheelEvent event(at, widget.mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
    QApplication::sendEvent(&widget, &event);
}

// The scene in the front pose, where hit points are easy to name.
struct SceneInputRig : SceneRig {
    // The scene stays hidden here, since events sent directly reach a hidden widget as well; tests
    // that need it visible call show() themselves. Settling first keeps a camera motion from
    // shifting the points a test computes afterwards.
    explicit SceneInputRig(ViewHierarchySnapshot shot) : SceneRig(std::move(shot), QSize(300, 400)) {
        scene->resetCamera(false);
        settle();
    }
    // `plane` is the node on whose plane the point lies, not the node expected to be hit. seen()
    // uses that node's level and the current camera, so the same arguments name the same spot of
    // the stack in any pose.
    std::optional<std::int64_t> hitAt(std::int64_t plane, Point snapshotPoint) const {
        return scene->node(scene->viewPoint(seen(plane, snapshotPoint)));
    }
};

// The stack whose window draws nothing of its own (no picture, children).
std::vector<SceneNodeShape> sceneBareWindowShapes() {
    // The window has children, so losing its picture leaves it with nothing to draw; the childless
    // view 2 also has no picture but is still filled with its background.
    auto shapes = sceneStackShapes();
    shapes[0].image = nullptr;
    return shapes;
}

}  // namespace

TEST(SceneInput, TheFrontMostPlaneThatDrawsUnderThePointerIsHit) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    // View 1 starts at (10, 10) and its picture is clear for x below 40. Snapshot point (80, 50)
    // is thus picture pixel (70, 40), which is green, while (20, 50) is pixel (10, 40), which is
    // clear.
    const struct {
        std::int64_t plane;
        Point at;
        std::optional<std::int64_t> hit;
    } cases[] = {
        {1, {80, 50}, 1},               // the view's own picture
        {1, {20, 50}, 0},               // its clear half: the window behind draws there
        {2, {50, 150}, 2},              // a filled view
        {0, {50, 100}, 0},              // the window alone
        {0, {-30, 100}, std::nullopt},  // beside everything
    };
    for (const auto& c : cases) EXPECT_EQ(rig.hitAt(c.plane, c.at), c.hit) << c.at.x << ", " << c.at.y;

    // Where nothing draws, the front-most rectangle under the point is hit.
    SceneInputRig bare(sceneSnapshotOf(sceneBareWindowShapes()));
    // Both rectangles contain (20, 50) and neither node draws there, so the nearer one, view 1,
    // wins. At (50, 100) the window's rectangle is alone: view 1 ends at y 90 and view 2 begins at
    // 120.
    EXPECT_EQ(bare.hitAt(1, {20, 50}), 1);
    EXPECT_EQ(bare.hitAt(0, {50, 100}), 0);
}

TEST(SceneInput, HolesAndHiddenLevelsLetThePointerThrough) {
    for (const bool bare : {false, true}) {
        SceneInputRig rig(sceneSnapshotOf(bare ? sceneBareWindowShapes() : sceneStackShapes()));
        // A copy is changed, so rig.layout, from which seen() reads the levels, stays as it was.
        // The scene learns of the change through apply().
        HierarchyLayout layout = rig.layout;
        layout.holes[1] = {Rect(60, 10, 30, 80)};  // the green half lies on another plane
        rig.canvas.layout = layout;
        rig.apply();
        // Through the hole to the window, unless nothing else draws there:
        // then the view's rectangle still takes the click.
        EXPECT_EQ(rig.hitAt(1, {80, 50}), bare ? 1 : 0) << bare;
    }

    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    // `levels` is a range with both ends included: {0, 0} leaves the window alone, so points on
    // the two hidden views fall through to it.
    rig.canvas.levels = {0, 0};
    rig.apply();
    EXPECT_EQ(rig.hitAt(1, {80, 50}), 0);
    EXPECT_EQ(rig.hitAt(2, {50, 150}), 0);
    // With the window's level hidden, (50, 100) lies between the two views and hits nothing. The
    // fallback to rectangles must therefore skip hidden levels too, or the window would be
    // returned.
    rig.canvas.levels = {1, 1};
    rig.apply();
    EXPECT_FALSE(rig.hitAt(0, {50, 100}));
}

TEST(SceneInput, HalfATurnReversesTheHitOrderWithTheDrawingOrder) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    // The turn must have ended before points are computed, because seen() projects with the camera
    // of the moment.
    rig.scene->turn(std::numbers::pi, 0);
    rig.settle();
    ASSERT_FALSE(rig.scene->facingFront());
    // The window, opaque everywhere, is now the plane nearest the eye.
    EXPECT_EQ(rig.hitAt(1, {80, 50}), 0);
    EXPECT_EQ(rig.hitAt(2, {50, 150}), 0);
}

TEST(SceneInput, AClickSelectsADragTurnsAndNeitherDoesTheOthersWork) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    std::vector<std::optional<std::int64_t>> selected;
    // The callback reaches the scene at the next apply(), so setting it on the canvas alone is not
    // enough.
    rig.canvas.onSelect = [&](std::optional<std::int64_t> index) { selected.push_back(index); };
    rig.apply();

    sceneClick(scene, rig.seen(2, {50, 150}));
    // The corner lies outside the stack, and a click there reports an empty selection rather than
    // nothing at all.
    sceneClick(scene, QPointF(2, 2));
    EXPECT_EQ(selected, (std::vector<std::optional<std::int64_t>>{2, std::nullopt}));
    EXPECT_EQ(scene.camera(), SceneCamera::front());

    selected.clear();
    // The drag starts on view 2, which a click would select. That nothing is reported means a
    // selection must wait until the press has proved not to be a drag.
    sceneDrag(scene, rig.seen(2, {50, 150}), QPointF(30, 10));
    EXPECT_TRUE(selected.empty());
    // The full distance counts, with no part lost to telling a drag from a click: 30 × 0.009 =
    // 0.27 of yaw and 10 × 0.009 = 0.09 of pitch.
    EXPECT_DOUBLE_EQ(scene.camera().yaw, 30 * 0.009);
    EXPECT_DOUBLE_EQ(scene.camera().pitch, 10 * 0.009);
    EXPECT_EQ(scene.camera().pan, (Point{0, 0}));
}

TEST(SceneInput, ShiftOptionAndOtherButtonDragsPan) {
    const struct {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{Qt::LeftButton, Qt::ShiftModifier},
                 {Qt::LeftButton, Qt::AltModifier},
                 {Qt::RightButton, Qt::NoModifier},
                 {Qt::MiddleButton, Qt::NoModifier}};
    for (const auto& c : cases) {
        // Each case gets a new rig, as pans would otherwise add up from one case to the next.
        SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
        sceneDrag(*rig.scene, QPointF(150, 200), QPointF(30, 10), c.button, c.modifiers);
        // The pan is kept with y upwards while Qt's y points down, so a drag 10 down gives -10.
        EXPECT_EQ(rig.scene->camera().pan, (Point{30, -10})) << int(c.button);
        EXPECT_EQ(rig.scene->camera().yaw, 0) << int(c.button);
        EXPECT_EQ(rig.scene->camera().pitch, 0) << int(c.button);
    }
}

TEST(SceneInput, ADoubleClickFocusesTheNodeUnderItAndNothingOnEmptySpace) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    std::vector<std::optional<std::int64_t>> selected;
    std::vector<std::int64_t> focused;
    rig.canvas.onSelect = [&](std::optional<std::int64_t> index) { selected.push_back(index); };
    rig.canvas.onFocus = [&](std::int64_t index) { focused.push_back(index); };
    rig.apply();
    // Qt's order for a double-click is press, release, double-click, release: the second press
    // arrives as MouseButtonDblClick, not as another MouseButtonPress.
    const auto doubleClick = [&](QPointF at) {
        sceneClick(scene, at);
        sceneMouse(scene, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
        sceneMouse(scene, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    };
    doubleClick(rig.seen(2, {50, 150}));
    EXPECT_EQ(focused, std::vector<std::int64_t>{2});
    EXPECT_EQ(selected, std::vector<std::optional<std::int64_t>>{2});  // the first click's only

    selected.clear();
    doubleClick(QPointF(2, 2));
    EXPECT_EQ(focused, std::vector<std::int64_t>{2});
    // On empty space the second click counts as a plain click and clears the selection again,
    // whereas on a node it focuses and reports no second selection.
    EXPECT_EQ(selected, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
}

TEST(SceneInput, ARightClickSelectsTheNodeThenShowsItsMenu) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    rig.show();
    auto& scene = *rig.scene;
    // Both callbacks write to one list, so the check covers their order as well: the selection has
    // to be in place before the menu for it is built.
    std::vector<std::string> calls;
    QPointer<QMenu> shown;
    rig.canvas.onSelect = [&](std::optional<std::int64_t> index) {
        calls.push_back("select " + (index ? std::to_string(*index) : "none"));
    };
    // The menu is made without a parent and handed to the scene, which has to dispose of it. The
    // QPointer turns null at that moment, which is how the end of the test sees it.
    rig.canvas.menu = [&](std::int64_t index) {
        calls.push_back("menu " + std::to_string(index));
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("Copy"));
        shown = menu;
        return menu;
    };
    rig.apply();

    const QPointF empty(2, 2);
    QContextMenuEvent onEmpty(QContextMenuEvent::Mouse, empty.toPoint(), scene.mapToGlobal(empty.toPoint()));
    QApplication::sendEvent(&scene, &onEmpty);
    EXPECT_TRUE(calls.empty());

    const QPoint onNode = rig.seen(1, {80, 50}).toPoint();
    QContextMenuEvent event(QContextMenuEvent::Mouse, onNode, scene.mapToGlobal(onNode));
    QApplication::sendEvent(&scene, &event);
    EXPECT_EQ(calls, (std::vector<std::string>{"select 1", "menu 1"}));
    ASSERT_TRUE(shown);
    // The menu has to open without blocking: with QMenu::exec the sendEvent above would not return
    // until something closed the menu. `shown` is tested first because the menu could be deleted
    // while events run.
    EXPECT_TRUE(tolvane::testing::runEventsUntil([&] { return shown && shown->isVisible(); }));
    shown->close();
    // The scene lets the menu go once it has closed.
    EXPECT_TRUE(tolvane::testing::runEventsUntil([&] { return shown.isNull(); }));
}

TEST(SceneInput, AWheelMouseZoomsATrackpadPansAndCtrlMakesItZoom) {
    {
        SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
        const QPointF pointer(100, 120);
        // The point of the plane at depth 0 under the pointer is noted before the zoom and looked
        // up again after it; zooming about the pointer must leave it in place.
        const auto under = rig.scene->unproject(rig.scene->viewPoint(pointer), 0);
        sceneWheel(*rig.scene, pointer, QPoint(), QPoint(0, 120), Qt::NoModifier);
        // Zoom grows by an exponent, 0.08 for each 120 of angle, so steps multiply and opposite
        // ones cancel. One notch up and two down give exp(0.08 - 0.16), about 0.923.
        EXPECT_NEAR(rig.scene->camera().zoom, std::exp(0.08), 1e-12);
        const auto after = rig.scene->unproject(rig.scene->viewPoint(pointer), 0);
        EXPECT_NEAR(after->x, under->x, 1e-9);
        EXPECT_NEAR(after->y, under->y, 1e-9);
        sceneWheel(*rig.scene, pointer, QPoint(), QPoint(0, -240), Qt::ControlModifier);
        EXPECT_NEAR(rig.scene->camera().zoom, std::exp(0.08 - 0.16), 1e-12);
    }
    {
        SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
        sceneWheel(*rig.scene, QPointF(100, 120), QPoint(5, 7), QPoint(5, 7), Qt::NoModifier,
                   Qt::ScrollUpdate);
        // A trackpad's pixels pan one to one, again with y flipped. With Ctrl the same 7 pixels
        // zoom by 0.01 each instead, to exp(0.07).
        EXPECT_EQ(rig.scene->camera().pan, (Point{5, -7}));
        EXPECT_EQ(rig.scene->camera().zoom, 1);
        sceneWheel(*rig.scene, QPointF(100, 120), QPoint(0, 7), QPoint(0, 7), Qt::ControlModifier,
                   Qt::ScrollUpdate);
        EXPECT_NEAR(rig.scene->camera().zoom, std::exp(0.07), 1e-12);
    }
}

TEST(SceneInput, PinchesZoomAboutThePointerAndRotationsTurn) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    const QPointF pointer(120, 90);
    // The value of a zoom gesture is an increment, so 0.5 takes the zoom from 1 to 1 + 0.5. That
    // of a rotation is in degrees, and the camera turns the opposite way in radians: 90 becomes
    // -π/2.
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, pointer, pointer,
                                  scene.mapToGlobal(pointer), value, QPointF());
        QApplication::sendEvent(&scene, &event);
    };
    const auto under = scene.unproject(scene.viewPoint(pointer), 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    EXPECT_DOUBLE_EQ(scene.camera().zoom, 1.5);
    const auto after = scene.unproject(scene.viewPoint(pointer), 0);
    EXPECT_NEAR(after->x, under->x, 1e-9);
    gesture(Qt::RotateNativeGesture, 90);
    EXPECT_DOUBLE_EQ(scene.camera().yaw, -std::numbers::pi / 2);
}

TEST(SceneInput, KeysStepEscapeAndMoveTheCamera) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    QWidget parent;
    // Qt passes a key event that a widget ignores on to its parent, so a parent with a counting
    // filter shows which keys the scene left alone.
    rig.scene->setParent(&parent);
    auto& scene = *rig.scene;
    int passedOn = 0;
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress) ++*count;
            // Returning false lets the event go on as usual; the filter counts without changing
            // anything.
            return false;
        }
    } counter(&passedOn);
    parent.installEventFilter(&counter);
    const auto key = [&](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The event carries no text, so the scene has to decide from the key code and the
        // modifiers.
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(&scene, &event);
    };

    // Consumed even before anyone listens.
    for (const int code : {Qt::Key_Escape, Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right}) key(code);
    EXPECT_EQ(passedOn, 0);

    std::vector<HierarchyStep> steps;
    int escapes = 0;
    rig.canvas.onStep = [&](HierarchyStep step) { steps.push_back(step); };
    rig.canvas.onEscape = [&] { ++escapes; };
    rig.canvas.selection = 2;
    rig.apply();
    for (const int code : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_Escape}) key(code);
    EXPECT_EQ(steps,
              (std::vector<HierarchyStep>{HierarchyStep::parent, HierarchyStep::firstChild,
                                          HierarchyStep::previousSibling, HierarchyStep::nextSibling}));
    EXPECT_EQ(escapes, 1);

    key(Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(scene.camera().zoom, 1.25);
    key(Qt::Key_Plus, Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(scene.camera().zoom, 1.25 * 1.25);
    key(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(scene.camera().zoom, 1.25 * 1.25 * 0.8);
    key(Qt::Key_0);
    EXPECT_EQ(scene.camera().zoom, 1);
    scene.turn(0.5, 0.2);
    key(Qt::Key_F, Qt::ShiftModifier);  // "F" is not "f"
    // The count going from 0 to 1 also shows that the zoom keys and 0 before it were consumed; the
    // later 2 shows the same for the plain F.
    EXPECT_EQ(passedOn, 1);
    EXPECT_DOUBLE_EQ(scene.camera().yaw, 0.5);
    key(Qt::Key_F);
    EXPECT_EQ(scene.camera().yaw, 0);
    key(Qt::Key_X);
    EXPECT_EQ(passedOn, 2);
    rig.settle();
    // The scene must leave `parent` before the test ends. `parent` is destroyed before `rig` and
    // would delete its child, which the rig's unique_ptr would then delete again. An ASSERT that
    // returned early would skip this line.
    rig.scene->setParent(nullptr);
}

TEST(SceneInput, HoveringShowsTheViewsNameAndFrameAndMovingOffClearsIt) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    rig.show();
    auto& scene = *rig.scene;
    std::vector<std::optional<std::int64_t>> hovers;
    rig.canvas.onHover = [&](std::optional<std::int64_t> index) { hovers.push_back(index); };
    rig.apply();

    sceneHoverAt(scene, rig.seen(2, {50, 150}));
    // A second move within the same view must not report it again: the callback tells of changes,
    // not of moves.
    sceneHoverAt(scene, rig.seen(2, {55, 150}));
    EXPECT_EQ(hovers, std::vector<std::optional<std::int64_t>>{2});
    EXPECT_TRUE(scene.tooltipShown());
    EXPECT_EQ(scene.tooltipText(), QString::fromUtf8("UIView\n20, 120  60 \u00d7 60"));
    EXPECT_EQ(scene.hovered(), 2);
    // QColor stores its channels with limited precision, so 0.75 does not come back exactly.
    EXPECT_NEAR(scene.planes().at(2).borderColor.alphaF(), 0.75, 1e-3);

    // Dragging clears the hover.
    sceneDrag(scene, rig.seen(2, {50, 150}), QPointF(3, 0));
    EXPECT_EQ(hovers, (std::vector<std::optional<std::int64_t>>{2, std::nullopt}));
    EXPECT_FALSE(scene.tooltipShown());

    sceneHoverAt(scene, rig.seen(1, {80, 50}));
    sceneHoverAt(scene, QPointF(1, 1));
    EXPECT_EQ(hovers.back(), std::nullopt);
    EXPECT_FALSE(scene.tooltipShown());
}

TEST(SceneInput, TheTooltipStaysInsideTheRightEdgeAndFlipsAboveNearTheBottom) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    // hover() is called directly with a point in the scene's own coordinates, y upwards, so a y of
    // 40 is near the bottom edge.
    scene.hover(0, Point{290, 300});
    ASSERT_TRUE(scene.tooltipShown());
    const Rect nearRight = scene.tooltipFrame();
    // Starting 14 right of the pointer, as it does below, the tooltip would begin at 304, beyond
    // the width of 300; it is pushed back to end 6 short of the edge.
    EXPECT_DOUBLE_EQ(nearRight.maxX(), 300 - 6);
    EXPECT_DOUBLE_EQ(nearRight.maxY(), 300 - 12);  // below the pointer
    // At least 40 high, and high enough for its two lines.
    const QFontMetricsF metrics(Theme::systemFont(11, QFont::Medium));
    EXPECT_GE(nearRight.height(), std::max(40.0, 2 * metrics.lineSpacing() + 10));

    // Below the pointer its top would be at 40 - 12 = 28, and with a height of at least 40 its
    // bottom at -12 or lower, outside the scene.
    scene.hover(0, Point{20, 40});
    const Rect nearBottom = scene.tooltipFrame();
    EXPECT_DOUBLE_EQ(nearBottom.minX(), 20 + 14);
    EXPECT_DOUBLE_EQ(nearBottom.minY(), 40 + 16);  // above it
    // A hover without a pointer position shows no tooltip, even though a node is given.
    scene.hover(0, std::nullopt);
    EXPECT_FALSE(scene.tooltipShown());
}

TEST(SceneInput, AControlFloatingOverTheSceneTakesTheHoverAway) {
    tolvane::testing::qtApplication();
    QWidget window;
    window.resize(300, 400);
    auto shot = std::make_shared<const ViewHierarchySnapshot>(sceneSnapshotOf(sceneStackShapes()));
    // The window owns the scene here, so that a sibling can lie over it; SceneRig makes one
    // without a parent.
    auto* scene = new HierarchySceneView(&window);
    scene->setGeometry(0, 0, 300, 400);
    HierarchyCanvas canvas;
    canvas.snapshot = shot.get();
    canvas.layout = HierarchyLayout(*shot, {});
    canvas.levels = {0, canvas.layout.maxLevel};
    canvas.apply(*scene);
    // Created after the scene, the label is stacked above it.
    auto* control = new QLabel(QStringLiteral("controls"), &window);
    control->setGeometry(0, 300, 300, 100);
    window.show();
    ASSERT_TRUE(tolvane::testing::runEventsUntil([&] { return window.isVisible(); }));

    // The window covers the scene's lower quarter; the picture goes on below it.
    sceneHoverAt(*scene, QPointF(150, 200));
    EXPECT_EQ(scene->hovered(), 0);
    // The event goes straight to the scene, past Qt's own choice of the topmost widget, so the
    // scene itself has to notice the label at that point.
    sceneHoverAt(*scene, QPointF(150, 350));
    EXPECT_FALSE(scene->hovered());
    EXPECT_FALSE(scene->tooltipShown());
}

TEST(SceneInput, ThePointersHoverWinsOverTheOutlinesWhileItIsInside) {
    SceneInputRig rig(sceneSnapshotOf(sceneStackShapes()));
    rig.show();
    auto& scene = *rig.scene;
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), scene.mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(&scene, &enter);
    ASSERT_TRUE(scene.pointerInside());
    sceneHoverAt(scene, rig.seen(2, {50, 150}));
    // This is a hover set from outside through the canvas. While the pointer is inside, applying
    // it must not replace the node the pointer found.
    rig.canvas.hovered = 1;
    rig.apply();
    EXPECT_EQ(scene.hovered(), 2);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&scene, &leave);
    EXPECT_FALSE(scene.pointerInside());
    // Leaving clears the hover at once; the canvas's own hover of 1 takes effect at the next
    // apply(), and without a tooltip, as there is no pointer to place it by.
    EXPECT_FALSE(scene.hovered());
    rig.apply();
    EXPECT_EQ(scene.hovered(), 1);
    EXPECT_FALSE(scene.tooltipShown());
}
