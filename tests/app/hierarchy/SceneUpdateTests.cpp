// What an update of the layered scene redraws: only a new snapshot, a new
// capture, a focus, a screen size or a change of the layout's geometry
// rebuilds the planes; everything else re-places or restyles the same
// planes. And how each plane is drawn: pictures, fills, backdrops, borders,
// highlights, fading, the order from back to front.
#include <gtest/gtest.h>

#include <chrono>
#include <numbers>

#include "SceneFixture.h"
#include "hierarchy/SceneColors.h"

using namespace tolvane;
using namespace tolvane::scenetest;

namespace {

// The serial of every plane: a rebuild gives each a new one.
std::map<std::int64_t, std::uint64_t> sceneSerials(const HierarchySceneView& scene) {
    std::map<std::int64_t, std::uint64_t> serials;
    for (const auto& [index, plane] : scene.planes()) serials[index] = plane.serial;
    return serials;
}

}  // namespace

TEST(SceneUpdate, AFirstUpdateBuildsThePlanesInTheTurnedPoseAndTheSameStateChangesNothing) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    EXPECT_EQ(scene.planes().size(), 3u);
    EXPECT_EQ(scene.camera(), SceneCamera::turned());
    EXPECT_EQ(scene.drawingOrder(), (std::vector<std::int64_t>{0, 1, 2}));
    // The content's extent, y upward: the screen here.
    EXPECT_EQ(scene.contentBounds(), Rect(0, 0, 100, 200));
    const auto& window = scene.planes().at(1);
    EXPECT_EQ(window.bounds, Rect(0, 0, 80, 80));
    EXPECT_EQ(window.position, (Point{50, 200 - 50}));
    EXPECT_EQ(window.depth, 24);

    const auto serials = sceneSerials(scene);
    scene.zoom(2, Point{10, 10});
    const auto camera = scene.camera();
    rig.apply();
    EXPECT_EQ(sceneSerials(scene), serials);
    EXPECT_EQ(scene.camera(), camera);
}

TEST(SceneUpdate, SelectionHoverContentLevelsAndSpacingKeepThePlanes) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    const auto serials = sceneSerials(scene);
    const double s = scene.fitScale() * scene.camera().zoom;

    rig.canvas.selection = 1;
    rig.apply();
    EXPECT_DOUBLE_EQ(scene.planes().at(1).borderWidth, 2 / s);
    ASSERT_TRUE(scene.planes().at(1).highlight);
    EXPECT_NEAR(scene.planes().at(1).highlight->alphaF(), 0.1, 1e-3);

    rig.canvas.hovered = 2;  // the outline hovers a row while the pointer is elsewhere
    rig.apply();
    EXPECT_EQ(scene.hovered(), 2);
    EXPECT_DOUBLE_EQ(scene.planes().at(2).borderWidth, 1.5 / s);
    EXPECT_NEAR(scene.planes().at(2).borderColor.alphaF(), 0.75, 1e-3);
    EXPECT_NEAR(scene.planes().at(2).highlight->alphaF(), 0.06, 1e-3);

    rig.canvas.content = CanvasContent::contents;
    rig.canvas.levels = {1, 1};
    rig.apply();
    EXPECT_TRUE(scene.planes().at(0).hidden);
    EXPECT_FALSE(scene.planes().at(1).hidden);

    rig.canvas.spacing = 60;
    rig.apply();
    EXPECT_EQ(scene.planes().at(1).depth, 60);
    EXPECT_EQ(scene.planes().at(0).depth, 0);

    rig.canvas.selection.reset();
    rig.canvas.hovered.reset();
    rig.apply();
    EXPECT_FALSE(scene.planes().at(1).highlight);
    EXPECT_EQ(scene.planes().at(1).borderWidth, 0);  // contents only: no outline
    EXPECT_EQ(sceneSerials(scene), serials);
}

TEST(SceneUpdate, WhatRebuildsThePlanesAndWhatThatDoesToTheCamera) {
    const Uuid id = Uuid::random();
    const auto shapes = sceneStackShapes();
    SceneRig rig(sceneSnapshotOf(shapes, {100, 200}, id));
    auto& scene = *rig.scene;
    scene.turn(0.3, 0.1);
    scene.zoom(2, Point{30, 40});
    rig.settle();
    const auto moved = scene.camera();

    // A new capture of the same snapshot keeps the camera.
    auto serials = sceneSerials(scene);
    const auto recaptured = std::make_shared<const ViewHierarchySnapshot>(
        sceneSnapshotOf(shapes, {100, 200}, id, Clock::WallTime(std::chrono::seconds(60))));
    rig.canvas.snapshot = recaptured.get();
    rig.apply();
    EXPECT_NE(sceneSerials(scene), serials);
    EXPECT_EQ(scene.camera(), moved);

    // So does a change of the layout's geometry.
    serials = sceneSerials(scene);
    HierarchyLayout::Options hiding;
    hiding.hidden = {2};
    rig.canvas.layout = HierarchyLayout(*rig.canvas.snapshot, hiding);
    rig.apply();
    EXPECT_EQ(scene.planes().size(), 2u);
    EXPECT_EQ(scene.camera(), moved);
    rig.canvas.layout = rig.layout;
    rig.apply();

    // A focus resets zoom and pan but keeps the angles.
    serials = sceneSerials(scene);
    rig.canvas.focus = 1;
    rig.canvas.layout = HierarchyLayout(*rig.canvas.snapshot, HierarchyLayout::Options{false, false, 1, {}});
    rig.apply();
    EXPECT_NE(sceneSerials(scene), serials);
    EXPECT_EQ(scene.camera(), (SceneCamera{moved.yaw, moved.pitch, 1, {}}));
    EXPECT_EQ(scene.planes().size(), 1u);
    EXPECT_EQ(scene.contentBounds(), Rect(10, 110, 80, 80));

    // So does another screen size.
    scene.zoom(3, Point{30, 40});
    const auto taller = std::make_shared<const ViewHierarchySnapshot>(
        sceneSnapshotOf(shapes, {100, 300}, id, Clock::WallTime(std::chrono::seconds(60))));
    rig.canvas.snapshot = taller.get();
    rig.apply();
    EXPECT_EQ(scene.camera(), (SceneCamera{moved.yaw, moved.pitch, 1, {}}));

    // Another snapshot puts the camera back in the turned pose.
    const auto another = std::make_shared<const ViewHierarchySnapshot>(sceneSnapshotOf(shapes));
    rig.canvas.snapshot = another.get();
    rig.canvas.focus.reset();
    rig.canvas.layout = rig.layout;
    rig.apply();
    EXPECT_EQ(scene.camera(), SceneCamera::turned());
}

TEST(SceneUpdate, PlanesDrawPicturesFillsAndOutlinesByContentMode) {
    auto shapes = sceneStackShapes();
    shapes.push_back(sceneShape(Rect(30, 130, 10, 10), 2));  // gives the blue view a child
    shapes.push_back(sceneShape(Rect(60, 20, 20, 20), 1, nullptr, sceneBlue, 4));
    shapes.back().ambiguous = true;
    SceneRig rig(sceneSnapshotOf(shapes));
    auto& scene = *rig.scene;
    const auto& planes = scene.planes();
    const double s = scene.fitScale();

    // Both: pictures, a fill only for a childless view without a picture.
    EXPECT_TRUE(planes.at(0).showsPicture);
    EXPECT_FALSE(planes.at(0).fill);
    EXPECT_FALSE(planes.at(2).fill);  // it has a child now
    ASSERT_TRUE(planes.at(4).fill);
    EXPECT_EQ(*planes.at(4).fill, QColor(0, 0, 255));
    EXPECT_EQ(planes.at(4).cornerRadius, 4);
    EXPECT_DOUBLE_EQ(planes.at(0).borderWidth, 1 / s);
    EXPECT_EQ(planes.at(0).borderColor, SceneColors::wireframe());
    EXPECT_EQ(planes.at(4).borderColor, SceneColors::purple());

    rig.canvas.content = CanvasContent::wireframes;
    rig.apply();
    for (const auto& [index, plane] : planes) {
        EXPECT_FALSE(plane.showsPicture) << index;
        EXPECT_FALSE(plane.fill) << index;
        EXPECT_TRUE(plane.backdropHidden) << index;
        EXPECT_DOUBLE_EQ(plane.borderWidth, 1 / s) << index;
    }

    rig.canvas.content = CanvasContent::contents;
    rig.apply();
    EXPECT_TRUE(planes.at(0).showsPicture);
    EXPECT_EQ(planes.at(0).borderWidth, 0);
    // An ambiguous view's outline gives way to the selection's.
    rig.canvas.selection = 4;
    rig.apply();
    EXPECT_EQ(planes.at(4).borderColor, SceneColors::accent());
}

TEST(SceneUpdate, APlaneShowsTheDrawnPartOfItsPictureWithItsHolesCutOut) {
    auto shapes = sceneStackShapes();
    shapes[1].background = sceneBlue;
    SceneRig rig(sceneSnapshotOf(shapes));
    // The view is drawn only where it lies inside (20, 30, 40, 20) of its
    // frame (10, 10, 80, 80); of it, a small part and a large one lie on
    // other planes.
    HierarchyLayout layout = rig.layout;
    layout.rects[1] = Rect(20, 30, 40, 20);
    layout.holes[1] = {Rect(20, 30, 10, 10), Rect(30, 30, 40, 20), Rect(0, 0, 5, 5)};
    rig.canvas.layout = layout;
    rig.apply();
    const auto& plane = rig.scene->planes().at(1);
    EXPECT_EQ(plane.bounds, Rect(0, 0, 40, 20));
    // x from 10/80, width 40/80; y upward: 1 − 20/80 − 20/80.
    EXPECT_EQ(plane.contentsRect, Rect(0.125, 0.5, 0.5, 0.25));
    EXPECT_TRUE(plane.masked);
    // Every hole inside the rectangle is cut out; only the small one is
    // filled with the view's background; the one outside it is neither.
    EXPECT_EQ(plane.cutOut, (std::vector<Rect>{Rect(0, 10, 10, 10), Rect(10, 0, 30, 20)}));
    EXPECT_EQ(plane.backdrop, (std::vector<Rect>{Rect(0, 10, 10, 10)}));
    EXPECT_EQ(plane.backdropColor, QColor(0, 0, 255));

    // Painted: the cut-out part shows what lies behind, the backdrop blue.
    rig.scene->resetCamera(false);
    rig.settle();
    const QImage painted = rig.scene->grab().toImage();
    EXPECT_EQ(painted.pixelColor(rig.seen(1, {25, 35}).toPoint()), QColor(0, 0, 255));
    EXPECT_EQ(painted.pixelColor(rig.seen(1, {50, 40}).toPoint()), QColor(255, 0, 0));
}

TEST(SceneUpdate, TurningTheStacksBackToTheEyeReversesTheDrawingOrderOnce) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    const std::vector<std::int64_t> front{0, 1, 2};
    EXPECT_EQ(scene.drawingOrder(), front);
    scene.resetCamera(false);
    scene.turn(std::numbers::pi * 0.4, 0);
    EXPECT_EQ(scene.drawingOrder(), front);
    EXPECT_TRUE(scene.facingFront());
    scene.turn(std::numbers::pi * 0.2, 0);
    EXPECT_FALSE(scene.facingFront());
    EXPECT_EQ(scene.drawingOrder(), (std::vector<std::int64_t>{2, 1, 0}));
    scene.turn(std::numbers::pi * 0.3, 0);
    EXPECT_EQ(scene.drawingOrder(), (std::vector<std::int64_t>{2, 1, 0}));
    scene.turn(std::numbers::pi * 0.7, 0);
    EXPECT_EQ(scene.drawingOrder(), front);
    rig.settle();
}

TEST(SceneUpdate, FadedViewsAreDrawnAtAThirdAndAHoveredViewMissingFromTheLayoutLosesItsHover) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    auto& scene = *rig.scene;
    HierarchyLayout layout = rig.layout;
    layout.faded = {2};
    rig.canvas.layout = layout;
    rig.apply();
    EXPECT_EQ(scene.planes().at(2).opacity, 0.3);
    EXPECT_EQ(scene.planes().at(1).opacity, 1);

    std::vector<std::optional<std::int64_t>> hovers;
    rig.canvas.onHover = [&](std::optional<std::int64_t> index) { hovers.push_back(index); };
    rig.apply();
    scene.hover(2, Point{50, 50});
    HierarchyLayout::Options hiding;
    hiding.hidden = {2};
    rig.canvas.layout = HierarchyLayout(*rig.snapshot, hiding);
    rig.apply();
    EXPECT_FALSE(scene.hovered());
    EXPECT_FALSE(scene.tooltipShown());
    EXPECT_EQ(hovers, (std::vector<std::optional<std::int64_t>>{2, std::nullopt}));
}

TEST(SceneUpdate, ALayoutThatDoesNotFitItsSnapshotDrawsOnlyWhatItCanName) {
    SceneRig rig(sceneSnapshotOf(sceneStackShapes()));
    HierarchyLayout layout = rig.layout;
    layout.shown.push_back(7);  // beyond the nodes
    layout.shown.push_back(-1);
    layout.rects.resize(2);  // one rectangle short
    rig.canvas.layout = layout;
    rig.canvas.selection = 7;
    rig.apply();
    EXPECT_EQ(rig.scene->planes().size(), 2u);
    EXPECT_FALSE(rig.scene->node(Point{100, 200}) == 7);
    rig.scene->grab();

    // Without a snapshot nothing is drawn and nothing is hit.
    rig.canvas.snapshot = nullptr;
    rig.apply();
    EXPECT_TRUE(rig.scene->planes().empty());
    EXPECT_FALSE(rig.scene->node(Point{100, 200}));
}

TEST(SceneUpdate, TheSceneDrawsItsOwnCopyOfTheSnapshotOnceTheModelsIsGone) {
    tolvane::testing::qtApplication();
    HierarchySceneView scene;
    scene.resize(300, 400);
    HierarchyCanvas canvas;
    {
        const auto shot = sceneSnapshotOf(sceneStackShapes());
        canvas.snapshot = &shot;
        canvas.layout = HierarchyLayout(shot, {});
        canvas.levels = {0, canvas.layout.maxLevel};
        canvas.apply(scene);
        canvas.snapshot = nullptr;
    }
    scene.resetCamera(false);
    ASSERT_TRUE(tolvane::testing::runEventsUntil([&] { return !scene.isAnimating(); }));
    const QImage painted = scene.grab().toImage();
    const auto centre = scene.projection().project({50, 200 - 150}, 24);
    ASSERT_TRUE(centre);
    EXPECT_EQ(painted.pixelColor(scene.qtPoint(*centre).toPoint()), QColor(0, 0, 255));
    EXPECT_EQ(scene.node(*centre), 2);
    scene.hover(2, *centre);
    EXPECT_TRUE(scene.tooltipText().startsWith(QStringLiteral("UIView")));
}
