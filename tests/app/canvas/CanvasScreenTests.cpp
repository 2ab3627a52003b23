// The canvas screen over a real app model: "No Devices" on an empty canvas
// with the bars in place; the window's title and subtitle by the count of
// devices and the selection; the selected session (none for a device that
// is detached, off the canvas or not mirrored) and the control bar, side
// bar groups and screenshot card that go with it; a new canvas view for
// another canvas and the same one kept otherwise; the "+" menu adding a
// device; and the tiles' status overlays, which let clicks through while
// the mirror starts and show the attention banner when it failed.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include <memory>
#include <string>
#include <vector>

#include "CanvasRig.h"
#include "appmodel/DeviceSession.h"
#include "canvas/AddToCanvasMenu.h"
#include "canvas/CanvasBar.h"
#include "canvas/CanvasSideBar.h"
#include "canvas/CanvasTileStatus.h"
#include "canvas/CanvasTileView.h"
#include "canvas/DeviceCanvasScreen.h"
#include "canvas/DeviceCanvasView.h"
#include "common/ContentUnavailableView.h"
#include "detail/AttentionBanner.h"
#include "detail/DeviceControlBar.h"
#include "detail/ProgressBanner.h"
#include "detail/ScreenshotSavedBanner.h"
#include "detail/TypeTextButton.h"
#include "detail/TypeTextPopover.h"
#include "mirror/DeviceScreenView.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct CanvasScreenFixture : ::testing::Test {
    std::unique_ptr<CanvasRig> rig = std::make_unique<CanvasRig>();
    std::unique_ptr<DeviceCanvasScreen> screen;
    std::vector<std::pair<QString, QString>> opened;

    void TearDown() override {
        screen.reset();
        runEvents();
        rig.reset();
    }

    DeviceCanvasScreen& show() {
        screen = std::make_unique<DeviceCanvasScreen>(
            rig->model, [this](const QString& id, const QString& value) { opened.emplace_back(id, value); });
        screen->resize(1000, 700);
        screen->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        runEvents();
        return *screen;
    }

    // The screen has caught up with the model.
    void settle() {
        runEvents();
        runEvents();
    }

    void select(const std::string& udid) {
        rig->model->select(udid);
        settle();
    }

    // Tells the session of a status with a message, as its engine does.
    bool reportStatus(const std::string& udid, EngineStatus::Phase phase, const std::string& message) {
        const EngineStatus status(phase, message, false, {}, {}, std::nullopt);
        if (auto callback = rig->engines.at(udid)->onStatusChange()) callback(status);
        auto session = rig->model->sessions().at(udid);
        return runEventsUntil([&] { return session->status().get() == status; });
    }

    std::string title() const { return screen->windowTitle().toStdString(); }
};

}  // namespace

TEST_F(CanvasScreenFixture, AnEmptyCanvasSaysNoDevicesWithTheBarsInPlace) {
    rig->canvas()->nameObservable().set("Lab Bench");
    show();
    auto* empty = screen->emptyState();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->label(), "No Devices");
    EXPECT_EQ(empty->symbol(), "rectangle.3.group");
    EXPECT_EQ(empty->description(),
              "Add a device with + below, or right-click one in the sidebar and choose Add to Canvas.");
    // In the middle of what the bottom bars leave.
    EXPECT_NEAR(empty->geometry().center().x(), 500, 2);
    EXPECT_NEAR(empty->geometry().center().y(), (700 - 56) / 2, 2);
    EXPECT_EQ(title(), "Lab Bench — No devices");
    // The words let the canvas under them have the pointer.
    EXPECT_EQ(screen->childAt(empty->geometry().center()), screen->canvasView());

    // The side bar offers the zoom and arrange buttons, the canvas bar its
    // "+" menu; there is no device's bar.
    ASSERT_TRUE(screen->sideBar());
    EXPECT_FALSE(screen->sideBar()->typeTextButton());
    EXPECT_FALSE(screen->sideBar()->sessionMenu());
    EXPECT_TRUE(screen->sideBar()->isVisible());
    ASSERT_TRUE(screen->canvasBar());
    EXPECT_TRUE(screen->canvasBar()->addMenu()->isVisible());
    EXPECT_FALSE(screen->controlBar());
    // Bars float over the canvas: the side bar 12 points from the right,
    // the bar row 16 points from the bottom, both in front of the canvas.
    EXPECT_EQ(screen->sideBar()->geometry().right(), 1000 - 12 - 1);
    EXPECT_EQ(screen->canvasBar()->geometry().bottom(), 700 - 16 - 1);
    const auto children = screen->children();
    EXPECT_LT(children.indexOf(screen->canvasView()), children.indexOf(screen->sideBar()));
    EXPECT_LT(children.indexOf(screen->canvasView()), children.indexOf(screen->canvasBar()));
    EXPECT_EQ(screen->canvasView()->geometry(), screen->rect());
    EXPECT_EQ(screen->canvasView()->controlInsets(), (CanvasViewGeometry::Insets{0, 0, 56, 56}));

    // A device put on the canvas ends the empty state.
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    settle();
    EXPECT_FALSE(screen->emptyState());
    EXPECT_EQ(title(), "Lab Bench — 1 device");
}

TEST_F(CanvasScreenFixture, TheSubtitleCountsTheDevicesAndNamesTheSelectedOneOnTheCanvas) {
    auto& model = *rig->model;
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    rig->place("PHONE-B", "Lab iPhone", {300, 0});
    rig->place("PHONE-C", "Drawer iPhone", {600, 0}, false);
    model.registry()->store(canvasPhone("PHONE-OFF", "Spare iPhone"));
    // On the canvas, but the registry doesn't know it.
    rig->canvas()->add("GONE-1", {120, 260}, 1, std::string("Old iPad"));
    model.setDetached("PHONE-B", true);
    struct Case {
        std::optional<std::string> selected;
        std::string subtitle;
    };
    const std::vector<Case> cases{
        {std::nullopt, "4 devices"},
        {"PHONE-A", "4 devices · Desk iPhone"},
        {"PHONE-B", "4 devices · Lab iPhone"},     // detached, still on the canvas
        {"PHONE-C", "4 devices · Drawer iPhone"},  // not mirrored
        {"PHONE-OFF", "4 devices"},                // not on this canvas
        {"GONE-1", "4 devices"},                   // unknown to the registry
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.value_or("none"));
        model.select(c.selected);
        settle();
        EXPECT_EQ(DeviceCanvasScreen::subtitle(model).toStdString(), c.subtitle);
        EXPECT_EQ(title(), "Canvas — " + c.subtitle);
    }
    // One device, and none.
    model.select(std::string("PHONE-A"));
    for (const char* udid : {"PHONE-B", "PHONE-C", "GONE-1"}) model.removeFromCanvas(udid, false);
    settle();
    EXPECT_EQ(title(), "Canvas — 1 device · Desk iPhone");
    model.removeFromCanvas("PHONE-A", false);
    settle();
    EXPECT_EQ(title(), "Canvas — No devices");
}

TEST_F(CanvasScreenFixture, OnlyAMirroredSelectedDeviceOnTheCanvasInItsPlaceHasTheBars) {
    auto& model = *rig->model;
    auto phone = rig->place("PHONE-A", "Desk iPhone", {0, 0});
    auto detached = rig->place("PHONE-B", "Lab iPhone", {300, 0});
    rig->place("PHONE-C", "Drawer iPhone", {600, 0}, false);
    model.registry()->store(canvasPhone("PHONE-OFF", "Spare iPhone"));
    auto offSession = model.session(*model.registry()->device("PHONE-OFF"));
    model.setDetached("PHONE-B", true);
    phone->setSavedScreenshot(DeviceSession::SavedScreenshot{"SHOT-1", "/tmp/Shots/1.png", nullptr});
    detached->setSavedScreenshot(DeviceSession::SavedScreenshot{"SHOT-2", "/tmp/Shots/2.png", nullptr});
    offSession->setSavedScreenshot(DeviceSession::SavedScreenshot{"SHOT-3", "/tmp/Shots/3.png", nullptr});
    show();

    for (const char* udid : {"PHONE-B", "PHONE-C", "PHONE-OFF"}) {
        SCOPED_TRACE(udid);
        select(udid);
        EXPECT_FALSE(DeviceCanvasScreen::selectedSession(model));
        EXPECT_FALSE(screen->controlBar());
        EXPECT_FALSE(screen->screenshotBanner());
        ASSERT_TRUE(screen->sideBar());
        EXPECT_FALSE(screen->sideBar()->typeTextButton());
        EXPECT_FALSE(screen->sideBar()->sessionMenu());
        FocusedValues values;
        screen->publishFocusedValues(values);
        EXPECT_FALSE(values.deviceSession);
        EXPECT_EQ(values.deviceCanvas, rig->canvas());
    }

    select("PHONE-A");
    EXPECT_EQ(DeviceCanvasScreen::selectedSession(model), phone);
    ASSERT_TRUE(screen->controlBar());
    EXPECT_TRUE(screen->controlBar()->isVisible());
    ASSERT_TRUE(screen->sideBar()->typeTextButton());
    EXPECT_TRUE(screen->sideBar()->sessionMenu());
    EXPECT_EQ(screen->sideBar()->session(), phone);
    FocusedValues values;
    screen->publishFocusedValues(values);
    EXPECT_EQ(values.deviceSession, phone);
    // The row: the canvas bar, then the control bar 10 points on; the
    // screenshot card 10 points above them.
    const QRect canvasBar = screen->canvasBar()->geometry();
    const QRect controlBar = screen->controlBar()->geometry();
    EXPECT_EQ(controlBar.left(), canvasBar.right() + 1 + 10);
    EXPECT_EQ(controlBar.center().y(), canvasBar.center().y());
    ASSERT_TRUE(screen->screenshotBanner());
    EXPECT_EQ(screen->screenshotBanner()->shot().id, "SHOT-1");
    EXPECT_EQ(screen->screenshotBanner()->geometry().bottom() + 1 + 10,
              std::min(canvasBar.top(), controlBar.top()));

    // The card goes with the shot, and a new shot brings a new card.
    phone->setSavedScreenshot(std::nullopt);
    settle();
    EXPECT_FALSE(screen->screenshotBanner());
    phone->setSavedScreenshot(DeviceSession::SavedScreenshot{"SHOT-4", "/tmp/Shots/4.png", nullptr});
    settle();
    ASSERT_TRUE(screen->screenshotBanner());
    EXPECT_EQ(screen->screenshotBanner()->shot().id, "SHOT-4");

    // Put in a window of its own, the device loses its bars here.
    model.setDetached("PHONE-A", true);
    settle();
    EXPECT_FALSE(screen->controlBar());
    EXPECT_FALSE(screen->screenshotBanner());
    EXPECT_FALSE(screen->sideBar()->typeTextButton());
}

TEST_F(CanvasScreenFixture, AnotherCanvasMakesANewCanvasViewAndTheSameOneKeepsIt) {
    auto& model = *rig->model;
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    QPointer<DeviceCanvasView> first = screen->canvasView();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->canvas(), rig->canvas());

    // Changes of the same canvas keep its view and resynchronise its tiles.
    rig->place("PHONE-B", "Lab iPhone", {300, 0});
    model.select(std::string("PHONE-B"));
    settle();
    EXPECT_EQ(screen->canvasView(), first.data());
    EXPECT_TRUE(first->tile("PHONE-B"));

    // Another canvas: a view of its own; the old one goes, and the side bar
    // and the menus follow.
    auto other = std::make_shared<DeviceCanvas>(rig->defaults, "canvas.other", "OTHER", "Other Canvas");
    model.setCanvas(other);
    settle();
    ASSERT_TRUE(screen->canvasView());
    EXPECT_NE(screen->canvasView(), first.data());
    EXPECT_EQ(screen->canvasView()->canvas(), other);
    EXPECT_EQ(screen->canvasView()->controlInsets(), (CanvasViewGeometry::Insets{0, 0, 56, 56}));
    EXPECT_TRUE(runEventsUntil([&] { return first.isNull(); }));
    EXPECT_EQ(screen->sideBar()->canvas(), other);
    FocusedValues values;
    screen->publishFocusedValues(values);
    EXPECT_EQ(values.deviceCanvas, other);
    EXPECT_TRUE(screen->emptyState());
    EXPECT_EQ(title(), "Other Canvas — No devices");
}

TEST_F(CanvasScreenFixture, ChoosingADeviceInThePlusMenuAddsSelectsAndRevealsItsTile) {
    auto& model = *rig->model;
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    model.registry()->store(canvasPhone("PHONE-NEW", "Spare iPhone"));
    show();
    // Far away from where the new tile will go.
    rig->canvas()->set(1, {-5000, -5000}, false, true);
    auto* add = screen->canvasBar()->addMenu();
    QAction* spare = nullptr;
    for (auto* action : add->menu()->actions())
        if (action->text() == "Spare iPhone") spare = action;
    ASSERT_TRUE(spare);
    spare->trigger();
    settle();
    EXPECT_TRUE(rig->canvas()->contains("PHONE-NEW"));
    EXPECT_EQ(model.selectedUDID().get(), std::string("PHONE-NEW"));
    ASSERT_TRUE(runEventsUntil([&] { return screen->canvasView()->tile("PHONE-NEW") != nullptr; }));
    EXPECT_TRUE(rig->canvas()->viewportInCanvas().intersects(rig->canvas()->item("PHONE-NEW")->frame()));
    EXPECT_EQ(title(), "Canvas — 2 devices · Spare iPhone");
    // It leaves the menu.
    for (auto* action : add->menu()->actions()) EXPECT_NE(action->text(), "Spare iPhone");
}

TEST_F(CanvasScreenFixture, AStartingMirrorsProgressLetsClicksThroughAndAFailedOneShowsTheAttentionBanner) {
    rig->place("PHONE-A", "Desk iPhone", {0, 0});
    show();
    auto* view = screen->canvasView();
    // The whole tile in sight.
    rig->canvas()->set(0.5, {500, 350}, false, true);
    auto* tile = view->tile("PHONE-A");
    ASSERT_TRUE(tile && tile->screen());
    ASSERT_TRUE(view->rect().contains(tile->geometry()));

    ASSERT_TRUE(reportStatus("PHONE-A", EngineStatus::Phase::preparing, "Waking Desk iPhone…"));
    ASSERT_TRUE(runEventsUntil([&] { return qobject_cast<CanvasTileStatus*>(tile->status()); }));
    auto* status = qobject_cast<CanvasTileStatus*>(tile->status());
    ASSERT_TRUE(status->progressBanner());
    EXPECT_FALSE(status->attentionBanner());
    EXPECT_EQ(status->progressBanner()->message(), "Waking Desk iPhone…");
    // The banner in the middle of the tile, and a click on it reaches the mirror.
    const QPoint onBanner = status->progressBanner()->mapTo(view, status->progressBanner()->rect().center());
    EXPECT_NEAR(onBanner.x(), tile->geometry().center().x(), 2);
    EXPECT_NEAR(onBanner.y(), tile->geometry().center().y(), 2);
    QWidget* hit = view->childAt(onBanner);
    EXPECT_TRUE(hit == tile->screen() || tile->screen()->isAncestorOf(hit));
    // The message follows the status within the phase.
    ASSERT_TRUE(reportStatus("PHONE-A", EngineStatus::Phase::connecting, "Connecting to Desk iPhone…"));
    ASSERT_TRUE(runEventsUntil([&] {
        auto* now = qobject_cast<CanvasTileStatus*>(tile->status());
        return now && now->progressBanner() &&
               now->progressBanner()->message() == "Connecting to Desk iPhone…";
    }));

    ASSERT_TRUE(reportStatus("PHONE-A", EngineStatus::Phase::failed, "The mirror stopped."));
    ASSERT_TRUE(runEventsUntil([&] {
        auto* now = qobject_cast<CanvasTileStatus*>(tile->status());
        return now && now->attentionBanner();
    }));
    status = qobject_cast<CanvasTileStatus*>(tile->status());
    EXPECT_FALSE(status->progressBanner());
    auto* banner = status->attentionBanner();
    EXPECT_EQ(banner->title(), "Can't Connect to Desk iPhone");
    EXPECT_EQ(banner->detail(), "The mirror stopped.");
    // 8 points clear of the tile's edges, and it takes clicks itself.
    const QRect frame = banner->geometry();
    EXPECT_GE(frame.left(), 8);
    EXPECT_GE(frame.top(), 8);
    EXPECT_LE(frame.right(), status->width() - 1 - 8);
    EXPECT_LE(frame.bottom(), status->height() - 1 - 8);
    const QPoint onAttention = banner->mapTo(view, banner->rect().center());
    QWidget* taken = view->childAt(onAttention);
    EXPECT_TRUE(taken == banner || banner->isAncestorOf(taken));
    // Beside the banner, the mirror still gets the click.
    const QPoint besideInStatus(status->width() / 2, 2);
    ASSERT_FALSE(frame.contains(besideInStatus));
    QWidget* below = view->childAt(status->mapTo(view, besideInStatus));
    EXPECT_TRUE(below == tile->screen() || tile->screen()->isAncestorOf(below));

    ASSERT_TRUE(reportStatus("PHONE-A", EngineStatus::Phase::streaming, ""));
    EXPECT_TRUE(runEventsUntil([&] { return tile->status() == nullptr; }));
}
