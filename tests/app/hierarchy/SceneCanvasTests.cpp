// The canvas wrapper and the camera handle: the wrapper hands the scene its
// callbacks and state on every update, the controller reaches the scene's
// camera while it exists and does nothing before or after.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <memory>

#include "SceneFixture.h"
#include "hierarchy/CanvasController.h"

using namespace tolvane;
using namespace tolvane::scenetest;

TEST(SceneCanvas, TheControllerDoesNothingWithoutAScene) {
    tolvane::testing::qtApplication();
    CanvasController controller;
    EXPECT_EQ(controller.view(), nullptr);
    controller.zoom(1.25);
    controller.zoomToFit();
    controller.zoomToSelection();
    controller.resetCamera(false);
    controller.turn(0.2, 0.1);

    auto shot = std::make_shared<const ViewHierarchySnapshot>(sceneSnapshotOf(sceneStackShapes()));
    HierarchyCanvas canvas;
    canvas.snapshot = shot.get();
    canvas.layout = HierarchyLayout(*shot, {});
    canvas.controller = &controller;
    std::unique_ptr<HierarchySceneView> scene(canvas.makeView());
    EXPECT_EQ(controller.view(), scene.get());
    scene->resize(200, 400);
    canvas.apply(*scene);

    controller.zoom(1.25);
    EXPECT_DOUBLE_EQ(scene->camera().zoom, 1.25);
    controller.turn(0.1, 2);
    EXPECT_DOUBLE_EQ(scene->camera().yaw, -0.62 + 0.1);
    EXPECT_DOUBLE_EQ(scene->camera().pitch, 1.45);
    controller.zoomToFit();
    EXPECT_EQ(scene->camera().zoom, 1);
    controller.resetCamera(false);
    EXPECT_EQ(scene->camera(), SceneCamera::front());
    // Camera operations move the picture over 0.35 seconds.
    EXPECT_TRUE(scene->isAnimating());
    EXPECT_TRUE(tolvane::testing::runEventsUntil([&] { return !scene->isAnimating(); }));
    controller.resetCamera(true);
    EXPECT_EQ(scene->camera(), SceneCamera::turned());
    EXPECT_TRUE(tolvane::testing::runEventsUntil([&] { return !scene->isAnimating(); }));

    // The controller never keeps the scene: once it goes, so does the handle.
    scene.reset();
    EXPECT_EQ(controller.view(), nullptr);
    controller.zoom(1.25);
}

TEST(SceneCanvas, CallbacksReplacedInTheWrapperTakeEffectAtTheNextEvent) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    std::vector<std::string> heard;
    rig.canvas.onEscape = [&] { heard.push_back("first"); };
    rig.apply();
    QTest::keyClick(&scene, Qt::Key_Escape);
    rig.canvas.onEscape = [&] { heard.push_back("second"); };
    QTest::keyClick(&scene, Qt::Key_Escape);  // not applied yet
    rig.apply();
    QTest::keyClick(&scene, Qt::Key_Escape);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "first", "second"}));
}

TEST(SceneCanvas, TheOutlinesHoverRestylesWithoutRebuildingOrCallingBack) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    int hoverCalls = 0;
    rig.canvas.onHover = [&](std::optional<std::int64_t>) { ++hoverCalls; };
    const auto serial = scene.planes().at(1).serial;
    rig.canvas.hovered = 1;
    rig.apply();
    EXPECT_EQ(scene.hovered(), 1);
    EXPECT_TRUE(scene.planes().at(1).highlight);
    EXPECT_EQ(scene.planes().at(1).serial, serial);
    EXPECT_EQ(hoverCalls, 0);
    EXPECT_FALSE(scene.tooltipShown());
}
