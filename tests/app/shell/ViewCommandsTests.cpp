// The View menu: the mirror's zoom steps, the zoom items acting on the
// focused mirror or else the focused canvas, their enabled states following
// the zoom's limits as they change, and "Show Device Frame".
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>

#include "MenuFixture.h"
#include "canvas/DeviceCanvas.h"
#include "mirror/MirrorZoom.h"
#include "shell/ViewCommands.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(ViewCommandsZoomSteps, StepsFromTheCurrentScale) {
    struct Case {
        double current, in, out;
    };
    const std::vector<Case> cases{
        {0.6, 0.67, 0.5},      // between steps, as a fitted mirror may be
        {0.33, 0.5, 0.25},     // on a step: the neighbours
        {0.9995, 1.25, 0.75},  // within 0.001 of 1: counts as 1
        {0.995, 1.0, 0.75},
        {0.2, 0.25, 0.25},     // below the first step
        {2.0, 2.0, 1.5},       // past the last
        {3.0, 2.0, 2.0},
        {0.25, 0.33, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ViewCommands::zoomedIn(c.current), c.in) << c.current;
        EXPECT_DOUBLE_EQ(ViewCommands::zoomedOut(c.current), c.out) << c.current;
    }
}

namespace {

struct ViewCommandsFixture : MenuFixture {
    ViewCommands* commands = nullptr;
    std::shared_ptr<MirrorZoom> zoom = std::make_shared<MirrorZoom>();
    std::shared_ptr<DeviceCanvas> canvas;

    void SetUp() override {
        MenuFixture::SetUp();
        canvas = std::make_shared<DeviceCanvas>(defaults, "canvas.test", "test", "Canvas");
        canvas->setViewport({0, 0, 800, 600});
        commands = new ViewCommands(
            {model->showDeviceFrame(), [model = model](bool on) { model->setShowDeviceFrame(on); }},
            window.get());
        commands->addItems(window->menuBar()->addMenu("&View"));
    }
    void publish(std::shared_ptr<MirrorZoom> mirror, std::shared_ptr<DeviceCanvas> shownCanvas) {
        FocusedValues values;
        values.mirrorZoom = std::move(mirror);
        values.deviceCanvas = std::move(shownCanvas);
        view->publish(values);
    }
    std::vector<bool> enabled() {
        return {commands->zoomIn()->isEnabled(), commands->zoomOut()->isEnabled(), commands->actualSize()->isEnabled(),
                commands->zoomToFit()->isEnabled()};
    }
};

}  // namespace

TEST_F(ViewCommandsFixture, TheFocusedMirrorZoomsByStepsAndItsLimitsShowAtOnce) {
    showFocused();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));

    zoom->setFitScale(0.6);
    publish(zoom, nullptr);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
    commands->zoomIn()->trigger();
    EXPECT_EQ(zoom->scale(), 0.67);
    commands->zoomToFit()->trigger();
    EXPECT_EQ(zoom->scale(), std::nullopt);  // fit again: steps start from the fitting scale
    commands->zoomOut()->trigger();
    EXPECT_EQ(zoom->scale(), 0.5);

    // The keys, as a person presses them.
    QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(zoom->scale(), 0.67);
    QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(zoom->scale(), 1.0);

    // At the top the item and its key do nothing, without the menu being shown.
    zoom->setScale(2.0);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true}));
    QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(zoom->scale(), 2.0);
    zoom->setScale(0.25);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, true}));
    zoom->setScale(0.2);  // set elsewhere
    EXPECT_FALSE(commands->zoomOut()->isEnabled());
    commands->zoomIn()->trigger();
    EXPECT_EQ(zoom->scale(), 0.25);

    // Focus elsewhere: nothing to zoom.
    focusNothing();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(ViewCommandsFixture, ACanvasZoomsWhenNoMirrorIsFocusedAndAMirrorDecidesBesideIt) {
    showFocused();
    publish(nullptr, canvas);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
    const double before = canvas->zoom();
    commands->zoomIn()->trigger();
    EXPECT_GT(canvas->zoom(), before);
    commands->actualSize()->trigger();
    EXPECT_EQ(canvas->zoom(), 1.0);
    while (canvas->canZoomIn().get()) canvas->zoomIn();
    EXPECT_FALSE(commands->zoomIn()->isEnabled());  // the canvas's own limit, told as it changed

    // Both focused: the mirror's limits and the mirror gets the action.
    zoom->setScale(1.0);
    publish(zoom, canvas);
    EXPECT_TRUE(commands->zoomIn()->isEnabled());
    const double canvasZoom = canvas->zoom();
    commands->zoomOut()->trigger();
    EXPECT_EQ(zoom->scale(), 0.75);
    EXPECT_EQ(canvas->zoom(), canvasZoom);
    commands->actualSize()->trigger();
    EXPECT_EQ(zoom->scale(), 1.0);
    EXPECT_EQ(canvas->zoom(), canvasZoom);
}

TEST_F(ViewCommandsFixture, ShowDeviceFrameIsTheModelsSettingWhateverIsFocused) {
    ASSERT_TRUE(model->showDeviceFrame().get());
    EXPECT_TRUE(commands->showDeviceFrame()->isChecked());
    EXPECT_TRUE(commands->showDeviceFrame()->isEnabled());
    commands->showDeviceFrame()->trigger();
    EXPECT_FALSE(model->showDeviceFrame().get());
    EXPECT_EQ(defaults->boolean("showDeviceFrame"), false);
    commands->showDeviceFrame()->trigger();
    EXPECT_TRUE(model->showDeviceFrame().get());
    // A change made elsewhere shows in the menu.
    model->setShowDeviceFrame(false);
    EXPECT_FALSE(commands->showDeviceFrame()->isChecked());
}
