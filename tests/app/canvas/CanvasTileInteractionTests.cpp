// What the user does to tiles on the canvas: a tile moved by its name tag,
// from inside its mirror or by its placeholder follows the pointer at the
// shown zoom and reaches the canvas once, when the gesture ends; the grip
// resizes a tile about its top-left corner within the scale range; a click
// selects and brings to the front; the tile's and the canvas's menus offer
// what the device's state allows; the devices not on the canvas are grouped
// for adding as the add menus list them.
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

#include <cmath>
#include <memory>

#include "CanvasRig.h"
#include "FakeAgentHost.h"
#include "canvas/CanvasGripView.h"
#include "canvas/CanvasRingView.h"
#include "canvas/CanvasTagView.h"
#include "canvas/CanvasTilePlaceholder.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasView.h"
#include "mirror/DeviceScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct CanvasTileGestureFixture : CanvasViewFixture {
    CanvasTileGestureFixture() : CanvasViewFixture(QSize(900, 700), true) {}

    // A mouse event sent straight to one widget at a point of the screen,
    // with the buttons it holds. The widget may move under the pointer
    // meanwhile, as a dragged tile does.
    static void sendMouse(QWidget* to, QEvent::Type type, QPointF global, Qt::MouseButtons buttons,
                          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, to->mapFromGlobal(global), global, button, buttons, modifiers);
        QCoreApplication::sendEvent(to, &event);
    }
    // A press at a point of the widget, drags by each step from there, and
    // the release at the last.
    static void drag(QWidget* on, QPointF from, const std::vector<QPointF>& steps,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPointF start = on->mapToGlobal(from);
        sendMouse(on, QEvent::MouseButtonPress, start, Qt::LeftButton, modifiers);
        QPointF at = start;
        for (const auto& step : steps) {
            at = start + step;
            sendMouse(on, QEvent::MouseMove, at, Qt::LeftButton, modifiers);
        }
        sendMouse(on, QEvent::MouseButtonRelease, at, Qt::NoButton, modifiers);
    }

    // Counts the canvas's tile edits from now on.
    std::shared_ptr<int> countEdits() {
        auto edits = std::make_shared<int>(0);
        connections.push_back(rig->canvas()->itemsObservable().changed.connect(
            [edits](const std::vector<CanvasItem>&) { ++*edits; }));
        return edits;
    }

    QPointF tagMiddle(const std::string& udid) const {
        auto* tag = view->tile(udid)->nameTag();
        return QPointF(tag->width() / 2.0, tag->height() / 2.0);
    }
    QPointF globalTagMiddle(const std::string& udid) const {
        return view->tile(udid)->nameTag()->mapToGlobal(tagMiddle(udid));
    }

    std::vector<Connection> connections;
};

TEST_F(CanvasTileGestureFixture, DraggingTheNameTagMovesTheTileByThePointersTravelAtTheShownZoom) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0}, false);
    rig->place("PHONE-B", "Shelf iPhone", {400, 0}, false);
    show();
    rig->canvas()->set(0.5, {300, 300}, false, true);
    runEvents();
    const CanvasItem before = *rig->canvas()->item("PHONE-A");
    const QRect tileBefore = view->tile("PHONE-A")->geometry();
    auto edits = countEdits();
    auto* tag = view->tile("PHONE-A")->nameTag();
    const QPointF grabbed = globalTagMiddle("PHONE-A");

    sendMouse(tag, QEvent::MouseButtonPress, grabbed, Qt::LeftButton);
    // The press selects the device and brings its tile to the front.
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("PHONE-A"));
    EXPECT_EQ(rig->canvas()->items().get().back().udid, "PHONE-A");
    runEvents();
    *edits = 0;
    // The tile follows from the first drag step, while the canvas stays as it was.
    sendMouse(tag, QEvent::MouseMove, grabbed + QPointF(1, 0), Qt::LeftButton);
    EXPECT_EQ(view->tile("PHONE-A")->geometry().left(), tileBefore.left() + 1);
    sendMouse(tag, QEvent::MouseMove, grabbed + QPointF(40, -30), Qt::LeftButton);
    EXPECT_EQ(view->tile("PHONE-A")->geometry().topLeft(), tileBefore.topLeft() + QPoint(40, -30));
    EXPECT_EQ(*rig->canvas()->item("PHONE-A"), before);
    EXPECT_EQ(*edits, 0);
    sendMouse(tag, QEvent::MouseButtonRelease, grabbed + QPointF(40, -30), Qt::NoButton);

    // Twice the pointer's travel in canvas points, written once (the scale
    // was unchanged, so only the move changes the tiles).
    const CanvasItem after = *rig->canvas()->item("PHONE-A");
    EXPECT_DOUBLE_EQ(after.center.x, before.center.x + 80);
    EXPECT_DOUBLE_EQ(after.center.y, before.center.y - 60);
    EXPECT_DOUBLE_EQ(after.scale, before.scale);
    EXPECT_EQ(*edits, 1);
    EXPECT_TRUE(view->live().empty());
    EXPECT_FALSE(view->isMoving("PHONE-A"));

    // A click on the other tile's tag selects it and brings it to the front,
    // and moves nothing.
    const CanvasItem other = *rig->canvas()->item("PHONE-B");
    drag(view->tile("PHONE-B")->nameTag(), tagMiddle("PHONE-B"), {});
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("PHONE-B"));
    EXPECT_EQ(rig->canvas()->items().get().back().udid, "PHONE-B");
    EXPECT_EQ(rig->canvas()->item("PHONE-B")->center, other.center);
    runEvents();
    const auto children = view->children();
    EXPECT_GT(children.indexOf(view->tile("PHONE-B")), children.indexOf(view->tile("PHONE-A")));
}

TEST_F(CanvasTileGestureFixture, TheGripResizesAboutTheTopLeftCornerWithinTheScaleRange) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0}, false);
    show();
    rig->canvas()->set(0.5, {300, 200}, false, true);
    rig->model->select(std::string("PHONE-A"));
    runEvents();
    auto* grip = view->tile("PHONE-A")->grip();
    ASSERT_TRUE(grip->isVisible());
    const CanvasItem start = *rig->canvas()->item("PHONE-A");
    const Rect frame = start.frame();
    const double shownWidth = frame.width() * view->shownZoom();

    struct Case {
        const char* what;
        QPointF by;
        double scale;
    };
    // The factor follows the direction the pointer moved more; far up-left it
    // stops at 0.05 of the start, which the scale range then raises to 0.2.
    const std::vector<Case> cases = {
        {"right by the shown width", {shownWidth, 0}, 2 * start.scale},
        {"down by 30% of the shown height, right less",
         {5, std::round(frame.height() * view->shownZoom() * 0.3)},
         (1 + std::round(frame.height() * view->shownZoom() * 0.3) / (frame.height() * view->shownZoom())) *
             start.scale},
        {"far beyond the largest scale", {20 * shownWidth, 0}, DeviceCanvas::maxItemScale},
        {"far up-left", {-5000, -5000}, DeviceCanvas::minItemScale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig->canvas()->resize("PHONE-A", start.scale);
        rig->canvas()->move("PHONE-A", start.center);
        runEvents();
        auto edits = countEdits();
        const QPointF from = grip->mapToGlobal(QPointF(grip->width() / 2.0, grip->height() / 2.0));
        sendMouse(grip, QEvent::MouseButtonPress, from, Qt::LeftButton);
        sendMouse(grip, QEvent::MouseMove, from + c.by, Qt::LeftButton);
        EXPECT_EQ(*edits, 0);
        sendMouse(grip, QEvent::MouseButtonRelease, from + c.by, Qt::NoButton);
        const CanvasItem now = *rig->canvas()->item("PHONE-A");
        EXPECT_NEAR(now.scale, c.scale, 1e-9);
        EXPECT_NEAR(now.frame().minX(), frame.minX(), 1e-9);
        EXPECT_NEAR(now.frame().minY(), frame.minY(), 1e-9);
        EXPECT_TRUE(view->live().empty());
    }
}

TEST_F(CanvasTileGestureFixture, AMirrorMovesItsTileFromItsBezelOrWithCtrlAndTouchesTheDeviceOtherwise) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    rig->canvas()->set(1, {300, 200}, false, true);
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(runEventsUntil([&] { return tile->screen() && tile->screen()->screenRect().width() > 0; }));
    auto* screen = tile->screen();
    auto engine = rig->engines.at("PHONE-A");
    const auto moveBy = [&](QPointF from, QPointF by, Qt::KeyboardModifiers modifiers) {
        const Point before = rig->canvas()->item("PHONE-A")->center;
        drag(screen, from, {by / 2, by}, modifiers);
        const Point after = rig->canvas()->item("PHONE-A")->center;
        return QPointF(after.x - before.x, after.y - before.y);
    };
    const Rect onScreen = screen->screenRect();
    const QPointF middle(onScreen.midX(), onScreen.midY());
    const QPointF bezel(onScreen.midX(), onScreen.minY() - 3);

    // A press on the bezel grabs the tile, and selects its device.
    EXPECT_EQ(moveBy(bezel, {30, 20}, Qt::NoModifier), QPointF(30, 20));
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("PHONE-A"));
    // Ctrl over the screen grabs it too, touching nothing.
    engine->clear();
    EXPECT_EQ(moveBy(middle, {-10, 15}, Qt::ControlModifier), QPointF(-10, 15));
    runEvents();
    EXPECT_TRUE(engine->calls("touch").empty());
    // A plain drag over the screen is a touch on the device; the tile stays.
    EXPECT_EQ(moveBy(middle, {10, 10}, Qt::NoModifier), QPointF(0, 0));
    EXPECT_TRUE(runEventsUntil([&] { return engine->calls("touch").size() >= 3; }));
}

TEST_F(CanvasTileGestureFixture, APlaceholderDragMovesItsTileOnceItGoesThreePoints) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0}, false);
    rig->place("PHONE-B", "Shelf iPhone", {400, 0}, false);
    show();
    rig->canvas()->set(0.5, {300, 300}, false, true);
    runEvents();
    auto* card = view->tile("PHONE-A")->placeholder();
    ASSERT_TRUE(card);
    const QPointF middle(card->width() / 2.0, card->height() / 2.0);
    const Point start = rig->canvas()->item("PHONE-A")->center;

    // Under three points it is a click: the tile is selected, not moved.
    drag(card, middle, {{1, 1}, {2, 1}});
    EXPECT_EQ(rig->canvas()->item("PHONE-A")->center, start);
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("PHONE-A"));

    // In front already, the tile's only edit is the move at the end.
    rig->canvas()->bringToFront("PHONE-A");
    auto edits = countEdits();
    drag(card, middle, {{2, 2}, {20, 10}});
    EXPECT_EQ(rig->canvas()->item("PHONE-A")->center, (Point{start.x + 40, start.y + 20}));
    EXPECT_EQ(*edits, 1);

    // A placeholder drag that starts while another tile moves takes the move
    // over for its own tile; the other tile's move is dropped unwritten.
    auto* otherTag = view->tile("PHONE-B")->nameTag();
    const Point otherStart = rig->canvas()->item("PHONE-B")->center;
    const QPointF otherGrabbed = globalTagMiddle("PHONE-B");
    sendMouse(otherTag, QEvent::MouseButtonPress, otherGrabbed, Qt::LeftButton);
    sendMouse(otherTag, QEvent::MouseMove, otherGrabbed + QPointF(50, 0), Qt::LeftButton);
    EXPECT_TRUE(view->isMoving("PHONE-B"));
    view->dragFromPlaceholder("PHONE-A", QPointF(10, 0));
    EXPECT_TRUE(view->isMoving("PHONE-A"));
    view->dragFromPlaceholder("PHONE-A", std::nullopt);
    sendMouse(otherTag, QEvent::MouseButtonRelease, otherGrabbed + QPointF(50, 0), Qt::NoButton);
    EXPECT_EQ(rig->canvas()->item("PHONE-A")->center, (Point{start.x + 60, start.y + 20}));
    EXPECT_EQ(rig->canvas()->item("PHONE-B")->center, otherStart);
}

TEST_F(CanvasTileGestureFixture, ASelectedMirrorDrawsItsOwnRingAndAPlaceholderTileShowsTheCanvasRing) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Shelf iPhone", {400, 0}, false);
    show();
    auto* mirrored = view->tile("PHONE-A");
    auto* card = view->tile("PHONE-B");
    ASSERT_TRUE(
        runEventsUntil([&] { return mirrored->screen() && mirrored->screen()->screenRect().width() > 0; }));
    EXPECT_TRUE(mirrored->screen()->selectionRing().isEmpty());

    rig->model->select(std::string("PHONE-A"));
    ASSERT_TRUE(runEventsUntil([&] { return mirrored->isSelected(); }));
    EXPECT_FALSE(mirrored->ring()->isVisible());
    ASSERT_TRUE(mirrored->screen()->selectionRingColor());
    // The ring lies around the device, outside its screen.
    const QRectF ring = mirrored->screen()->selectionRing().boundingRect();
    const Rect screen = mirrored->screen()->screenRect();
    EXPECT_TRUE(ring.contains(QRectF(screen.minX(), screen.minY(), screen.width(), screen.height())));
    EXPECT_TRUE(mirrored->grip()->isVisible());

    rig->model->select(std::string("PHONE-B"));
    ASSERT_TRUE(runEventsUntil([&] { return card->isSelected(); }));
    EXPECT_TRUE(card->ring()->isVisible());
    EXPECT_TRUE(card->grip()->isVisible());
    EXPECT_FALSE(mirrored->screen()->selectionRingColor());
    EXPECT_TRUE(mirrored->screen()->selectionRing().isEmpty());
}

// ---- Menus

QStringList menuTitles(const QMenu* menu) {
    QStringList titles;
    for (const auto* action : menu->actions())
        titles << (action->isSeparator() && action->text().isEmpty() ? QStringLiteral("-") : action->text());
    return titles;
}

QAction* menuItem(const QMenu* menu, const QString& title) {
    for (auto* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

TEST_F(CanvasTileGestureFixture, ATilesMenuOffersWhatItsDeviceAllows) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0}, false);
    rig->place("PHONE-B", "Shelf iPhone", {400, 0}, false);
    // A tile whose device the registry no longer lists.
    rig->canvas()->add("GONE", {120, 260}, 1, std::string("Old iPad"));
    show();
    std::vector<std::pair<QString, QString>> opened;
    view->openWindow = [&](const QString& scene, const QString& value) { opened.emplace_back(scene, value); };

    const auto listed = std::unique_ptr<QMenu>(view->tileMenu("PHONE-A", nullptr));
    EXPECT_EQ(menuTitles(listed.get()), (QStringList{"Remove from Canvas", "Open in New Window", "Reset Size",
                                                     "-", "Arrange", "Zoom to Fit"}));
    rig->model->detachedUDIDs.insert("PHONE-B");
    const auto detached = std::unique_ptr<QMenu>(view->tileMenu("PHONE-B", nullptr));
    EXPECT_EQ(menuTitles(detached.get()),
              (QStringList{"Remove from Canvas", "Reset Size", "-", "Arrange", "Zoom to Fit"}));
    const auto gone = std::unique_ptr<QMenu>(view->tileMenu("GONE", nullptr));
    EXPECT_EQ(menuTitles(gone.get()), (QStringList{"Remove from Canvas", "-", "Arrange", "Zoom to Fit"}));

    menuItem(listed.get(), "Open in New Window")->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(deviceWindowScene, QStringLiteral("PHONE-A")));
    rig->canvas()->resize("PHONE-A", 2);
    menuItem(listed.get(), "Reset Size")->trigger();
    EXPECT_DOUBLE_EQ(rig->canvas()->item("PHONE-A")->scale,
                     DeviceCanvas::defaultScale(*rig->model->registry()->device("PHONE-A")));
    menuItem(gone.get(), "Remove from Canvas")->trigger();
    EXPECT_FALSE(rig->canvas()->contains("GONE"));
}

TEST_F(CanvasTileGestureFixture, TheCanvasMenuAddsADeviceNearTheClickAndHasNoAddItemWhenAllAreOn) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0}, false);
    rig->model->registry()->store(bootedPhoneRecord("SIM-1", "iPhone 17"));
    show();
    rig->canvas()->set(1, {100, 100}, false, true);

    const auto menu = std::unique_ptr<QMenu>(view->canvasMenu(QPoint(500, 400), nullptr));
    EXPECT_EQ(menuTitles(menu.get()),
              (QStringList{"Arrange", "Zoom to Fit", "Actual Size", "-", "Add Device"}));
    QMenu* add = menuItem(menu.get(), "Add Device")->menu();
    ASSERT_TRUE(add);
    QAction* simulator = menuItem(add, "iPhone 17");
    ASSERT_TRUE(simulator);
    simulator->trigger();
    ASSERT_TRUE(rig->canvas()->contains("SIM-1"));
    EXPECT_EQ(rig->model->selectedUDID().get(), std::optional<std::string>("SIM-1"));
    // Placed around the canvas point under the click: (500, 400) at zoom 1
    // and offset (100, 100).
    const Rect frame = rig->canvas()->item("SIM-1")->frame();
    EXPECT_LT(std::abs(frame.midX() - 400), frame.width());
    EXPECT_LT(std::abs(frame.midY() - 300), frame.height());

    const auto full = std::unique_ptr<QMenu>(view->canvasMenu(QPoint(10, 10), nullptr));
    EXPECT_EQ(menuTitles(full.get()), (QStringList{"Arrange", "Zoom to Fit", "Actual Size"}));
}

TEST(CanvasAddDeviceGroups, DevicesInUseComeFirstAndTheRestByKindSortedByName) {
    qtApplication();
    DeviceRecord unpluggedPhone = readyUSBPhone("REAL-OFF", "Travel iPhone", std::nullopt);
    unpluggedPhone.probe->connected = false;
    const std::vector<DeviceRecord> devices = {
        phoneSimulatorRecord("SIM-10", "iPhone 10", SimulatorState::shutdown),
        bootedPhoneRecord("SIM-ON", "iPhone Air"),
        DeviceRecord(testEmulator("pixel", "Pixel 9", AndroidEmulator::State::booted)),
        phoneSimulatorRecord("SIM-9", "iPhone 9", SimulatorState::shutdown),
        unlockedUSBPhone("REAL-ON", "Desk iPhone"),
        unpluggedPhone,
        DeviceRecord(testEmulator("tablet", "Tablet", AndroidEmulator::State::shutdown)),
    };
    const auto groups = DeviceCanvasView::addDeviceGroups(devices);
    const auto udids = [](const std::vector<DeviceRecord>& records) {
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(record.udid.text());
        return out;
    };
    // Real devices first, then simulators, then emulators.
    EXPECT_EQ(udids(groups.active), (std::vector<std::string>{"REAL-ON", "SIM-ON", devices[2].udid.text()}));
    ASSERT_EQ(groups.groups.size(), 3u);
    EXPECT_EQ(groups.groups[0].title, "Devices");
    EXPECT_EQ(udids(groups.groups[0].devices), (std::vector<std::string>{"REAL-OFF"}));
    EXPECT_EQ(groups.groups[1].title, "Simulators");
    // Numbers in names sort as numbers: 9 before 10.
    EXPECT_EQ(udids(groups.groups[1].devices), (std::vector<std::string>{"SIM-9", "SIM-10"}));
    EXPECT_EQ(groups.groups[2].title, "Android Emulators");

    // A kind without idle devices has no group; nothing idle, no groups.
    const auto onlyActive = DeviceCanvasView::addDeviceGroups({bootedPhoneRecord("SIM-ON", "iPhone Air")});
    EXPECT_EQ(onlyActive.groups.size(), 0u);
    EXPECT_TRUE(DeviceCanvasView::addDeviceGroups({}).isEmpty());

    // The menu: a section of the active devices, a separator, a submenu per group.
    std::vector<std::string> chosen;
    const auto menu = std::unique_ptr<QMenu>(DeviceCanvasView::addDeviceMenu(
        groups, [&](const DeviceRecord& device) { chosen.push_back(device.udid.text()); }, nullptr));
    EXPECT_EQ(menuTitles(menu.get()), (QStringList{"Active Devices", "Desk iPhone", "iPhone Air", "Pixel 9",
                                                   "-", "Devices", "Simulators", "Android Emulators"}));
    menuItem(menuItem(menu.get(), "Simulators")->menu(), "iPhone 9")->trigger();
    EXPECT_EQ(chosen, (std::vector<std::string>{"SIM-9"}));
}

}  // namespace

namespace {

// Scrolls over a tile: on the device's screen they scroll the device; off
// it they reach the board, which pans, or with Ctrl zooms about the pointer.
TEST_F(CanvasTileGestureFixture, AScrollOffATilesScreenMovesTheBoardAndOnItScrollsTheDevice) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    rig->canvas()->set(1, {300, 200}, false, true);
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(runEventsUntil([&] { return tile->screen() && tile->screen()->screenRect().width() > 0; }));
    auto* screen = tile->screen();
    auto engine = rig->engines.at("PHONE-A");
    const Rect onScreen = screen->screenRect();
    const auto wheel = [&](QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(at, screen->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        // As the window system delivers it, so that what the screen leaves
        // goes on to the views below.
        // (sendEvent would take the mark off again.)
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(screen, &event);
    };
    const QPointF bezel(onScreen.midX(), onScreen.minY() - 3);

    const Point offset = rig->canvas()->offset();
    wheel(bezel, QPoint(0, -120), Qt::NoModifier);
    EXPECT_NE(rig->canvas()->offset(), offset);
    EXPECT_TRUE(engine->calls("scroll").empty());

    const double zoom = rig->canvas()->zoom();
    wheel(bezel, QPoint(0, 120), Qt::ControlModifier);
    EXPECT_GT(rig->canvas()->zoom(), zoom);

    const Point still = rig->canvas()->offset();
    wheel(QPointF(onScreen.midX(), onScreen.midY()), QPoint(0, -120), Qt::NoModifier);
    EXPECT_TRUE(runEventsUntil([&] { return !engine->calls("scroll").empty(); }));
    EXPECT_EQ(rig->canvas()->offset(), still);
}

}  // namespace
