// The scene's camera: its fit scale, eye distance and perspective, the
// projection of a plane's point to the pixel where it is painted, the way
// back that hit testing takes, and the camera operations' limits.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <cmath>
#include <numbers>

#include "SceneFixture.h"
#include "hierarchy/SceneCamera.h"

using namespace tolvane;
using namespace tolvane::scenetest;

namespace {

SceneGeometry sceneCameraGeometry(Size view, Rect content, double depth = 0) {
    SceneGeometry geometry;
    geometry.view = view;
    geometry.contentBounds = content;
    geometry.depth = depth;
    return geometry;
}

}  // namespace

TEST(SceneCamera, TheFrontViewFitsTheContentWithoutPerspective) {
    const auto geometry = sceneCameraGeometry({224, 1000}, Rect(0, 0, 100, 100));
    const auto front = SceneCamera::front();
    // The tighter dimension is the width: 224 / (100 × 1.12).
    EXPECT_DOUBLE_EQ(sceneFitScale(front, geometry), 2);
    EXPECT_EQ(sceneCameraTransform(front, geometry).m[2][3], 0);

    const SceneProjection projection(front, geometry);
    // The content's corners land 1/1.12 of the view's width apart, centred.
    const auto left = projection.project({0, 0}, 0), right = projection.project({100, 100}, 30);
    ASSERT_TRUE(left && right);
    EXPECT_NEAR(left->x, 112 - 100, 1e-9);
    EXPECT_NEAR(left->y, 500 - 100, 1e-9);
    EXPECT_NEAR(right->x, 112 + 100, 1e-9);  // depth changes nothing seen from the front
    EXPECT_NEAR(right->y, 500 + 100, 1e-9);
}

TEST(SceneCamera, PerspectiveGrowsWithTheLargerAngleUpToFullStrength) {
    const auto geometry = sceneCameraGeometry({500, 500}, Rect(0, 0, 100, 100));
    const double full = 1 / sceneEyeDistance(geometry);
    // Turned only, a point's distance from the eye changes with its x;
    // tilted only, with its y: by the sine of the angle times the strength.
    const struct {
        double yaw, pitch, strength;
    } cases[] = {{0.1, 0, 0.5}, {0.2, 0, 1}, {0.7, 0, 1}, {0, -0.1, 0.5}, {0, 0.05, 0.25}, {0, 1.4, 1}};
    for (const auto& c : cases) {
        const SceneCamera camera{c.yaw, c.pitch, 1, {}};
        const auto& m = sceneCameraTransform(camera, geometry).m;
        EXPECT_NEAR(m[0][3], std::sin(c.yaw) * c.strength * full, 1e-15) << c.yaw << ", " << c.pitch;
        EXPECT_NEAR(m[1][3], -std::sin(c.pitch) * std::cos(c.yaw) * c.strength * full, 1e-15)
            << c.yaw << ", " << c.pitch;
    }
}

TEST(SceneCamera, EyeDistanceFollowsTheContentAndTheStacksDepth) {
    EXPECT_DOUBLE_EQ(sceneEyeDistance(sceneCameraGeometry({300, 300}, Rect(0, 0, 100, 100))), 640);
    EXPECT_DOUBLE_EQ(sceneEyeDistance(sceneCameraGeometry({300, 300}, Rect(0, 0, 100, 100), 10 * 100)), 1500);
    EXPECT_DOUBLE_EQ(sceneEyeDistance(sceneCameraGeometry({300, 300}, Rect(0, 0, 400, 300))), 1280);
}

TEST(SceneCamera, TheFitScaleHasAFloorForEmptyViewsAndACeilingForTinyContent) {
    const SceneCamera turned;
    EXPECT_EQ(sceneFitScale(turned, sceneCameraGeometry({0, 300}, Rect(0, 0, 100, 100))), 1);
    EXPECT_EQ(sceneFitScale(turned, sceneCameraGeometry({300, 300}, Rect(0, 0, 0, 100))), 1);
    EXPECT_EQ(sceneFitScale(turned, sceneCameraGeometry({3000, 3000}, Rect(0, 0, 1, 1))), 8);
    EXPECT_EQ(sceneFitScale(SceneCamera::front(), sceneCameraGeometry({3000, 3000}, Rect(0, 0, 1, 1))), 8);
    // Turned, the stack's depth takes room too: it fits smaller than flat.
    const auto deep = sceneCameraGeometry({400, 400}, Rect(0, 0, 100, 100), 240);
    EXPECT_LT(sceneFitScale(turned, deep),
              sceneFitScale(turned, sceneCameraGeometry({400, 400}, Rect(0, 0, 100, 100))));
}

TEST(SceneCamera, UnprojectingFindsThePointThatWasProjectedOnEachPlane) {
    const auto geometry = sceneCameraGeometry({640, 480}, Rect(-20, 40, 300, 500), 10 * 24);
    for (const SceneCamera camera :
         {SceneCamera::turned(), SceneCamera{0.4, -0.9, 2.5, {30, -12}}, SceneCamera{3.0, 0.1, 0.5, {}}}) {
        const SceneProjection projection(camera, geometry);
        for (const Point scene : {Point{0, 0}, Point{250, 520}, Point{-20, 40}, Point{130, 290}})
            for (const double depth : {0.0, 48.0, 240.0}) {
                const auto seen = projection.project(scene, depth);
                ASSERT_TRUE(seen);
                const auto back = projection.unproject(*seen, depth);
                ASSERT_TRUE(back);
                EXPECT_NEAR(back->x, scene.x, 1e-6);
                EXPECT_NEAR(back->y, scene.y, 1e-6);
            }
    }
}

TEST(SceneCamera, UnprojectingGivesNothingForAPlaneSeenEdgeOnOrAScaleOfNothing) {
    const auto geometry = sceneCameraGeometry({640, 480}, Rect(0, 0, 100, 100));
    // Turned a quarter round, every plane is seen edge on.
    const SceneProjection edgeOn(SceneCamera{std::numbers::pi / 2, 0, 1, {}}, geometry);
    EXPECT_FALSE(edgeOn.unproject({320, 240}, 0));
    const SceneProjection nothing(SceneCamera{0, 0, 0, {}}, geometry);
    EXPECT_FALSE(nothing.unproject({320, 240}, 0));
}

// The plane painted under the camera covers the pixels the projection
// gives for its points, turned as well as from the front.
TEST(SceneCamera, APlanesPointIsPaintedAtThePixelItsProjectionGives) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()), QSize(300, 400));
    for (const bool turned : {false, true}) {
        rig.scene->resetCamera(turned);
        rig.settle();
        const QImage painted = rig.scene->grab().toImage();
        const struct {
            std::int64_t node;
            Point at;
            QColor color;
        } probes[] = {{2, {50, 150}, QColor(0, 0, 255)},  // the blue fill
                      {1, {80, 50}, QColor(0, 255, 0)},   // the green half of the picture
                      {1, {20, 50}, QColor(255, 0, 0)},   // its clear half shows the window
                      {0, {50, 100}, QColor(255, 0, 0)}};
        for (const auto& probe : probes) {
            const QPoint pixel = rig.seen(probe.node, probe.at).toPoint();
            ASSERT_TRUE(painted.rect().contains(pixel)) << turned;
            const QColor got = painted.pixelColor(pixel);
            EXPECT_NEAR(got.red(), probe.color.red(), 40) << turned << " node " << probe.node;
            EXPECT_NEAR(got.green(), probe.color.green(), 40) << turned << " node " << probe.node;
            EXPECT_NEAR(got.blue(), probe.color.blue(), 40) << turned << " node " << probe.node;
        }
    }
}

TEST(SceneCamera, OperationsKeepZoomAndPitchWithinTheirBounds) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    for (int i = 0; i < 30; ++i) scene.zoom(1.25, true);
    EXPECT_EQ(scene.camera().zoom, 40);
    scene.zoom(1.25, true);
    EXPECT_EQ(scene.camera().zoom, 40);
    for (int i = 0; i < 40; ++i) scene.zoom(0.8, true);
    EXPECT_EQ(scene.camera().zoom, 0.2);
    // A pinch at the bound changes nothing, pan included.
    const auto before = scene.camera();
    scene.zoom(0.5, Point{10, 10});
    EXPECT_EQ(scene.camera(), before);

    scene.resetCamera(false);
    scene.turn(0, -1.40);
    scene.turn(0, -std::numbers::pi / 18);
    EXPECT_DOUBLE_EQ(scene.camera().pitch, -1.45);
    scene.turn(10, 0);
    EXPECT_DOUBLE_EQ(scene.camera().yaw, 10);  // yaw has no bounds
    rig.settle();
}

TEST(SceneCamera, ZoomToSelectionFramesTheSelectedViewFromTheFront) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()), QSize(300, 400));
    auto& scene = *rig.scene;
    scene.zoomToSelection();  // nothing selected
    EXPECT_EQ(scene.camera(), SceneCamera::turned());

    rig.canvas.selection = 2;
    rig.apply();
    scene.zoomToSelection();
    rig.settle();
    EXPECT_EQ(scene.camera().yaw, 0);
    EXPECT_EQ(scene.camera().pitch, 0);
    // The view's centre comes to the middle and its larger side fills 70 per cent.
    const QPointF centre = rig.seen(2, {50, 150});
    EXPECT_NEAR(centre.x(), 150, 1e-6);
    EXPECT_NEAR(centre.y(), 200, 1e-6);
    const QPointF left = rig.seen(2, {20, 150}), right = rig.seen(2, {80, 150});
    EXPECT_NEAR(right.x() - left.x(), 300 * 0.7, 1e-6);

    // A view without width is not framed.
    auto shapes = sceneStackShapes();
    shapes[2].frame = Rect(20, 120, 0, 60);
    SceneRig flat(sceneSnapshotOf(shapes));
    flat.canvas.selection = 2;
    flat.apply();
    flat.scene->zoomToSelection();
    EXPECT_EQ(flat.scene->camera(), SceneCamera::turned());
}

TEST(SceneCamera, ZoomingAboutAPointKeepsTheContentUnderIt) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()), QSize(300, 400));
    auto& scene = *rig.scene;
    const Point pointer{70, 260};
    const auto before = scene.unproject(pointer, 24);
    ASSERT_TRUE(before);
    scene.zoom(1.7, pointer);
    EXPECT_DOUBLE_EQ(scene.camera().zoom, 1.7);
    const auto after = scene.unproject(pointer, 24);
    ASSERT_TRUE(after);
    EXPECT_NEAR(after->x, before->x, 1e-9);
    EXPECT_NEAR(after->y, before->y, 1e-9);
}
