// The canvas's bars over a real app model: the side bar's groups with and
// without a selected session, its zoom buttons acting on the canvas and
// switching off at the zoom range's ends, Arrange, and the usage each
// tells; the "+" menu's devices (those not on the canvas, in use ones under
// "Active Devices", the others by kind) or its one line when every device
// is on the canvas.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CanvasRig.h"
#include "appmodel/SharedMembers.h"
#include "canvas/AddToCanvasMenu.h"
#include "canvas/CanvasBar.h"
#include "canvas/CanvasSideBar.h"
#include "detail/BarButton.h"
#include "detail/SessionMenu.h"
#include "detail/TypeTextButton.h"
#include "detail/TypeTextPopover.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct CanvasBarsFixture : ::testing::Test {
    CanvasRig rig;
    std::vector<std::string> features;

    void SetUp() override {
        rig.model->featureUsed = [this](const std::string& feature) { features.push_back(feature); };
    }

    std::unique_ptr<CanvasSideBar> sideBar(const std::shared_ptr<DeviceSession>& session) {
        const auto makeMenu = [this](const std::shared_ptr<DeviceSession>& menuSession) {
            return new SessionMenu(rig.model, menuSession, OpenWindowAction());
        };
        auto bar = std::make_unique<CanvasSideBar>(
            CanvasSideBar::Needs{shareHook(rig.model, &AppModel::featureUsed), rig.model->canvas(), makeMenu},
            rig.canvas(), session);
        bar->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
        return bar;
    }

    // The side bar's buttons from top to bottom, by accessible name.
    static std::vector<std::string> barButtons(QWidget* bar) {
        auto buttons = bar->findChildren<BarButton*>();
        std::sort(buttons.begin(), buttons.end(), [bar](BarButton* a, BarButton* b) {
            return a->mapTo(bar, QPoint()).y() < b->mapTo(bar, QPoint()).y();
        });
        std::vector<std::string> names;
        for (auto* button : buttons) names.push_back(button->accessibleName().toStdString());
        return names;
    }

    // A menu as lines: "[Header]" for a section, "—" for a separator,
    // "Title ▸ a, b" for a submenu, "(Text)" for an item that can't be chosen.
    static std::vector<std::string> menuLines(QMenu* menu) {
        std::vector<std::string> lines;
        for (auto* action : menu->actions()) {
            const std::string text = action->text().toStdString();
            if (action->isSeparator()) {
                lines.push_back(text.empty() ? "—" : "[" + text + "]");
            } else if (action->menu()) {
                std::string line = text + " ▸";
                bool first = true;
                for (auto* inner : action->menu()->actions()) {
                    line += (first ? " " : ", ") + inner->text().toStdString();
                    first = false;
                }
                lines.push_back(line);
            } else {
                lines.push_back(action->isEnabled() ? text : "(" + text + ")");
            }
        }
        return lines;
    }
};

DeviceRecord barsSimulator(const std::string& udid, const std::string& name, SimulatorState state) {
    return phoneSimulatorRecord(udid, name, state);
}

}  // namespace

TEST_F(CanvasBarsFixture, TheSideBarOffersTypingAndTheSessionMenuOnlyForASelectedSession) {
    auto session = rig.place("PHONE-A", "Desk iPhone", {0, 0});
    {
        auto bar = sideBar(nullptr);
        EXPECT_EQ(barButtons(bar.get()),
                  (std::vector<std::string>{"Zoom In", "Actual Size", "Zoom to Fit", "Zoom Out", "Arrange"}));
        EXPECT_FALSE(bar->typeTextButton());
        EXPECT_FALSE(bar->sessionMenu());
        EXPECT_EQ(
            bar->zoomInButton()->toolTip(),
            "Zoom In (Ctrl+=). Scroll beside the devices to move around; pinch, or scroll with Ctrl, to zoom.");
        EXPECT_EQ(bar->actualSizeButton()->toolTip(), "Actual Size: one device point per screen point (Ctrl+0)");
        EXPECT_EQ(bar->zoomToFitButton()->toolTip(), "Zoom to Fit: every device in sight (Ctrl+9)");
        EXPECT_EQ(bar->zoomOutButton()->toolTip(), "Zoom Out (Ctrl+-)");
        EXPECT_EQ(bar->arrangeButton()->toolTip(), "Arrange the devices tidily, all in sight");
        EXPECT_EQ(bar->arrangeButton()->systemImage(), "rectangle.3.group");
    }
    auto bar = sideBar(session);
    EXPECT_EQ(barButtons(bar.get()),
              (std::vector<std::string>{"Type Text", "Zoom In", "Actual Size", "Zoom to Fit", "Zoom Out",
                                        "Arrange", "More"}));
    ASSERT_TRUE(bar->sessionMenu());
    EXPECT_FALSE(bar->sessionMenu()->menu()->actions().isEmpty());
    // Each button stands in its own glass group, one column.
    for (auto* button : bar->findChildren<BarButton*>()) EXPECT_EQ(button->axis(), Qt::Vertical);
}

TEST_F(CanvasBarsFixture, TheZoomButtonsActOnTheCanvasAndSwitchOffAtTheRangesEnds) {
    rig.place("PHONE-A", "Desk iPhone", {0, 0});
    rig.place("PHONE-B", "Lab iPhone", {900, 600});
    const auto canvas = rig.canvas();
    auto bar = sideBar(nullptr);
    auto enabled = [&] {
        return std::vector<bool>{bar->zoomInButton()->isEnabled(), bar->actualSizeButton()->isEnabled(),
                                 bar->zoomToFitButton()->isEnabled(), bar->zoomOutButton()->isEnabled()};
    };

    canvas->set(1, {0, 0}, false, true);
    QTest::mouseClick(bar->zoomInButton(), Qt::LeftButton);
    EXPECT_GT(canvas->zoom(), 1);
    QTest::mouseClick(bar->actualSizeButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
    QTest::mouseClick(bar->zoomOutButton(), Qt::LeftButton);
    EXPECT_LT(canvas->zoom(), 1);
    // Zoom to Fit brings every device into sight.
    canvas->set(2, {-3000, -3000}, false, true);
    QTest::mouseClick(bar->zoomToFitButton(), Qt::LeftButton);
    const Rect visible = canvas->viewportInCanvas();
    for (const auto& item : canvas->items().get()) {
        SCOPED_TRACE(item.udid);
        EXPECT_TRUE(visible.contains(item.frame()));
    }
    EXPECT_EQ(features, (std::vector<std::string>(4, "zoom")));

    // At the largest zoom only Zoom In is off; at the smallest only Zoom Out.
    canvas->set(DeviceCanvas::maxZoom, {0, 0}, false, true);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true}));
    canvas->set(DeviceCanvas::minZoom, {0, 0}, false, true);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, false}));
    features.clear();
    QTest::mouseClick(bar->zoomOutButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(canvas->zoom(), DeviceCanvas::minZoom);
    EXPECT_TRUE(features.empty());
    canvas->set(1, {0, 0}, false, true);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));

    // An empty canvas keeps Actual Size and Zoom to Fit.
    rig.model->removeFromCanvas("PHONE-A", false);
    rig.model->removeFromCanvas("PHONE-B", false);
    ASSERT_TRUE(canvas->isEmpty());
    EXPECT_TRUE(bar->actualSizeButton()->isEnabled());
    EXPECT_TRUE(bar->zoomToFitButton()->isEnabled());
    QTest::mouseClick(bar->zoomToFitButton(), Qt::LeftButton);
    QTest::mouseClick(bar->actualSizeButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(canvas->zoom(), 1);
}

TEST_F(CanvasBarsFixture, ArrangeTidiesTheCanvasShownNow) {
    // Two devices on top of each other.
    rig.place("PHONE-A", "Desk iPhone", {0, 0});
    rig.place("PHONE-B", "Lab iPhone", {10, 10});
    const auto canvas = rig.canvas();
    ASSERT_TRUE(canvas->item("PHONE-A")->frame().intersects(canvas->item("PHONE-B")->frame()));
    auto bar = sideBar(nullptr);
    QTest::mouseClick(bar->arrangeButton(), Qt::LeftButton);
    EXPECT_FALSE(canvas->item("PHONE-A")->frame().intersects(canvas->item("PHONE-B")->frame()));
    const Rect visible = canvas->viewportInCanvas();
    EXPECT_TRUE(visible.contains(canvas->item("PHONE-A")->frame()));
    EXPECT_TRUE(visible.contains(canvas->item("PHONE-B")->frame()));
    EXPECT_EQ(features, (std::vector<std::string>{"arrange_canvas"}));
}

TEST_F(CanvasBarsFixture, ThePlusMenuListsTheDevicesNotOnTheCanvasInUseOnesFirst) {
    const auto registry = rig.model->registry();
    rig.place("PHONE-ON", "Canvas iPhone", {0, 0}, false);
    registry->store(unlockedUSBPhone("PHONE-USB", "Desk iPhone"));
    auto away = readyUSBPhone("PHONE-AWAY", "Drawer iPhone", std::nullopt);
    registry->store(away);
    registry->store(barsSimulator("SIM-BOOTED", "Booted iPhone", SimulatorState::booted));
    registry->store(barsSimulator("SIM-10", "iPhone 10", SimulatorState::shutdown));
    registry->store(barsSimulator("SIM-9", "iPhone 9", SimulatorState::shutdown));
    ASSERT_FALSE(registry->device("PHONE-AWAY")->isConnected());

    std::weak_ptr<AppModel> weakModel = rig.model;
    CanvasBar bar(rig.model->canvas(), rig.model->registry(), [weakModel](const std::string& udid) {
        if (auto model = weakModel.lock()) model->addToCanvas(udid);
    });
    auto* add = bar.addMenu();
    ASSERT_TRUE(add);
    EXPECT_EQ(add->accessibleName(), "Add Device");
    EXPECT_EQ(add->toolTip(), "Add a device to the canvas");
    EXPECT_EQ(add->systemImage(), "plus");
    EXPECT_EQ(menuLines(add->menu()),
              (std::vector<std::string>{"[Active Devices]", "Desk iPhone", "Booted iPhone", "—",
                                        "Devices ▸ Drawer iPhone", "Simulators ▸ iPhone 9, iPhone 10"}));

    // Nothing in use: only the groups; a kind without devices has no submenu.
    registry->forget("PHONE-USB");
    registry->forget("SIM-BOOTED");
    registry->forget("PHONE-AWAY");
    EXPECT_EQ(menuLines(add->menu()), (std::vector<std::string>{"Simulators ▸ iPhone 9, iPhone 10"}));

    // Every device on the canvas: the one line, which can't be chosen.
    rig.canvas()->add("SIM-9", {120, 260}, 1, std::string("iPhone 9"));
    rig.canvas()->add("SIM-10", {120, 260}, 1, std::string("iPhone 10"));
    EXPECT_EQ(menuLines(add->menu()), (std::vector<std::string>{"(Every device is on the canvas)"}));
}
