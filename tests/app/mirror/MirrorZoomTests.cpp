// The zoom of a device window and the scroll arithmetic around it: limits
// that end at exactly 2 and 0.25, the fitting scale told without waking
// observers while a fixed scale is set, the document size per zoom, and the
// motion that puts the new screen over the old one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirror/MirrorDocument.h"
#include "mirror/MirrorZoom.h"

using namespace tolvane;

TEST(MirrorZoom, ZoomingStopsAtTwiceAndAQuarter) {
    struct Case {
        std::optional<double> scale;
        double fitScale;
        bool canIn, canOut;
    };
    const std::vector<Case> cases{
        {2.0, 1, false, true}, {1.99, 1, true, true},   {0.25, 1, true, false},
        {0.26, 1, true, true}, {std::nullopt, 0.2, true, false}, {std::nullopt, 2.5, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale.value_or(-1)) + " fit " + std::to_string(c.fitScale));
        MirrorZoom zoom;
        zoom.setFitScale(c.fitScale);
        zoom.setScale(c.scale);
        EXPECT_EQ(zoom.canZoomIn(), c.canIn);
        EXPECT_EQ(zoom.canZoomOut(), c.canOut);
    }
}

TEST(MirrorZoom, TheFittingScaleAloneTellsObserversOnlyWhenALimitMoves) {
    MirrorZoom zoom(1.0);
    int told = 0;
    int zooms = 0;
    auto connection = zoom.changed.connect([&] { ++told; });
    zoom.onZoom = [&] { ++zooms; };
    zoom.setFitScale(0.1);  // a fixed scale is set: stored, limits unchanged
    EXPECT_EQ(zoom.fitScale(), 0.1);
    EXPECT_TRUE(zoom.canZoomOut());
    EXPECT_EQ(told, 0);

    zoom.setScale(std::nullopt);  // fit at 0.1
    EXPECT_EQ(zooms, 1);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(zoom.canZoomOut());
    zoom.setFitScale(0.2);  // still below the limit
    EXPECT_EQ(told, 1);
    zoom.setFitScale(0.8);
    EXPECT_EQ(told, 2);
    EXPECT_TRUE(zoom.canZoomOut());
    zoom.setScale(std::nullopt);  // the same again: asked, but nothing changed
    EXPECT_EQ(zooms, 2);
    EXPECT_EQ(told, 2);
}

TEST(MirrorDocument, AFixedZoomNeedsWholePointsAndAtLeastTheWindow) {
    EXPECT_EQ(MirrorDocument::size(std::nullopt, {400, 300}), (Size{400, 300}));
    EXPECT_EQ(MirrorDocument::size(Size{900.2, 100}, {400, 300}), (Size{901, 300}));
    EXPECT_EQ(MirrorDocument::size(Size{100, 1200}, {400, 300}), (Size{400, 1200}));
    EXPECT_EQ(MirrorDocument::centredOrigin({901, 300}, {400, 300}), (Point{250.5, 0}));
    EXPECT_EQ(MirrorDocument::centredOrigin({400, 300}, {400, 300}), (Point{0, 0}));
}

TEST(MirrorDocument, TheZoomMotionStartsWithTheNewScreenOverTheOld) {
    const Rect bounds(0, 0, 800, 600);
    const Rect old(350, 250, 100, 200);
    const Rect now(200, 100, 200, 400);
    const auto transform = MirrorDocument::zoomTransform(old, now, bounds);
    ASSERT_TRUE(transform);
    EXPECT_DOUBLE_EQ(transform->scale, 0.5);
    for (const auto& [from, to] : std::vector<std::pair<Point, Point>>{
             {{200, 100}, {350, 250}}, {{400, 500}, {450, 450}}, {{300, 300}, {400, 350}}}) {
        const Point mapped = transform->map(from, bounds.center());
        EXPECT_DOUBLE_EQ(mapped.x, to.x);
        EXPECT_DOUBLE_EQ(mapped.y, to.y);
    }
    EXPECT_FALSE(MirrorDocument::zoomTransform(now, now, bounds));
    EXPECT_FALSE(MirrorDocument::zoomTransform(Rect(), now, bounds));
    EXPECT_FALSE(MirrorDocument::zoomTransform(old, Rect(), bounds));
}
