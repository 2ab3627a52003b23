// The frameless geometry of a mirrored device: point sizes from pixels, the
// fitted and zoomed screen inside its margins, the size a zoomed device
// needs, and where on the device a point of the view lands through the
// picture's quarter turns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mirror/ScreenGeometry.h"

using namespace tolvane;

namespace {

ScreenGeometry phone(Size pixels, std::optional<double> pointScale = std::nullopt) {
    return ScreenGeometry{ScreenGeometry::Kind{}, pixels, pointScale, 0};
}

std::string text(Rect r) {
    return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + " " + std::to_string(r.size.width) + "x" +
           std::to_string(r.size.height);
}

}  // namespace

TEST(ScreenGeometry, PointSizesComeFromThePixelsAndTheKindOfDevice) {
    ScreenGeometry::Kind tv;
    tv.largeScreen = tv.television = true;
    ScreenGeometry::Kind tablet;
    tablet.tablet = true;
    struct Case {
        std::string name;
        ScreenGeometry::Kind kind;
        Size pixels;
        std::optional<double> pointScale;
        std::optional<std::int64_t> turns;  // drawn for; the interface shows none
        Size points;
    };
    const std::vector<Case> cases{
        {"a large phone divides by 3", {}, {1206, 2622}, std::nullopt, 0, {402, 874}},
        {"1170 wide still divides by 3", {}, {1170, 2532}, std::nullopt, 0, {390, 844}},
        {"750 wide divides by 2", {}, {750, 1334}, std::nullopt, 0, {375, 667}},
        {"the device's point scale wins", {}, {1170, 2532}, 2.0, 0, {585, 1266}},
        {"a point scale of zero is ignored", {}, {750, 1334}, 0.0, 0, {375, 667}},
        {"a 4K television halves", tv, {3840, 2160}, std::nullopt, 0, {1920, 1080}},
        {"a 1080p television stays", tv, {1920, 1080}, std::nullopt, 0, {1920, 1080}},
        {"a tablet halves", tablet, {2048, 2732}, std::nullopt, 0, {1024, 1366}},
        {"no picture yet: a phone's fallback", {}, {0, 0}, std::nullopt, 0, {402, 874}},
        {"no picture yet: a tablet's fallback", tablet, {0, 0}, std::nullopt, 0, {820, 1180}},
        {"odd turns swap, the divisor doesn't change", {}, {1206, 2622}, std::nullopt, 1, {874, 402}},
        {"even turns don't swap", {}, {1206, 2622}, std::nullopt, 2, {402, 874}},
        {"drawn for no turns: upright", {}, {1206, 2622}, std::nullopt, std::nullopt, {402, 874}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScreenGeometry geometry{c.kind, c.pixels, c.pointScale, 0};
        EXPECT_EQ(geometry.screenPointSize(c.turns), c.points);
    }
}

TEST(ScreenGeometry, TheFramelessScreenIsFittedInsideItsMarginsOrDrawnAtTheZoomAndCentred) {
    ScreenGeometry::Kind watch;
    watch.watch = true;
    struct Case {
        std::string name;
        ScreenGeometry geometry;
        std::optional<double> zoom;
        Rect bounds;
        Rect screen;
    };
    const std::vector<Case> cases{
        // base 120: bezel 8, pad 36, 48×48 left for a square picture.
        {"a small view leaves 48 points", phone({100, 100}), std::nullopt, {0, 0, 120, 120}, {36, 36, 48, 48}},
        // base 1000: bezel 22 (capped), pad 50; 900×1900 left; the picture fills the height.
        {"a tall phone fills the height", phone({1206, 2622}), std::nullopt, {0, 0, 1000, 2000}, {63, 50, 874, 1900}},
        {"the bezel is at least 8", phone({100, 100}), std::nullopt, {0, 0, 200, 300}, {36, 86, 128, 128}},
        // exactly 10 points left: nothing is drawn.
        {"ten points left is no room", phone({100, 100}), std::nullopt, {0, 0, 82, 82}, {}},
        {"eleven points is room", phone({100, 100}), std::nullopt, {0, 0, 83, 83}, {36, 36, 11, 11}},
        {"a zoom draws points times the zoom", phone({1206, 2622}), 0.5, {0, 0, 500, 500}, {150, 32, 201, 437}},
        {"a zoom centres halves away from zero", phone({100, 100}, 1.0), 1.0, {0, 0, 101, 101}, {1, 1, 100, 100}},
        // A watch of 396×484 pixels at 2 a point is 198×242 points; fitted
        // into a big view it is drawn at most 1.5 times that.
        {"a watch is at most one and a half times its size", ScreenGeometry{watch, {396, 484}, 2.0, 0}, std::nullopt,
         {0, 0, 2000, 2000}, {852, 819, 297, 363}},
        {"a watch at a zoom isn't limited", ScreenGeometry{watch, {396, 484}, 2.0, 0}, 3.0, {0, 0, 2000, 2000},
         {703, 637, 594, 726}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect screen = c.geometry.unframedScreenRect(0, c.zoom, c.bounds);
        EXPECT_EQ(screen, c.screen) << text(screen);
    }
}

TEST(ScreenGeometry, AZoomedDeviceNeedsItsPointsTimesTheZoomAndRoomForItsBezel) {
    const auto geometry = phone({1206, 2622});
    EXPECT_EQ(geometry.fittingSize(0, 1.0), (Size{502, 974}));
    EXPECT_EQ(geometry.fittingSize(0, 2.0), (Size{904, 1848}));
    EXPECT_EQ(geometry.fittingSize(1, 1.0), (Size{974, 502}));
    // At that size the zoomed screen is drawn clear of the edges.
    const Size needed = geometry.fittingSize(0, 2.0);
    const Rect screen = geometry.unframedScreenRect(0, 2.0, Rect(Point{}, needed));
    EXPECT_GE(screen.minX(), 28 + 22);
    EXPECT_GE(screen.minY(), 28 + 22);
}

TEST(ScreenGeometry, TheBezelGrowsWithTheViewBetweenEightAndTwentyTwoPoints) {
    EXPECT_EQ(ScreenGeometry::bezelPadding(200), 8);
    EXPECT_EQ(ScreenGeometry::bezelPadding(400), 10);
    EXPECT_EQ(ScreenGeometry::bezelPadding(1000), 22);
    const auto geometry = phone({1206, 2622});
    const Rect bounds(0, 0, 1000, 2000);
    const Rect screen = geometry.unframedScreenRect(0, std::nullopt, bounds);
    EXPECT_EQ(geometry.unframedBodySize(screen, 0, std::nullopt, bounds), (Size{874 + 44, 1900 + 44}));
    EXPECT_EQ(geometry.unframedBodySize(Rect(), 0, std::nullopt, bounds), (Size{}));
    // A shake moves 4 % of the body, 6 to 16 points.
    EXPECT_EQ(ScreenGeometry::shakeAmplitude(0), 6);
    EXPECT_EQ(ScreenGeometry::shakeAmplitude(250), 10);
    EXPECT_EQ(ScreenGeometry::shakeAmplitude(918), 16);
}

TEST(ScreenGeometry, PictureTurnsAreTheDrawnTurnsLessTheInterfacesModuloFour) {
    auto geometry = phone({100, 200});
    geometry.orientationTurns = 1;
    EXPECT_EQ(geometry.pictureTurns(1), 0);
    EXPECT_EQ(geometry.pictureTurns(2), 1);
    EXPECT_EQ(geometry.pictureTurns(0), 3);
    EXPECT_EQ(geometry.pictureTurns(-2), 1);
    EXPECT_EQ(geometry.pictureTurns(std::nullopt), 0);
    geometry.orientationTurns.reset();
    EXPECT_EQ(geometry.pictureTurns(3), 0);
    // A foldable simulator's panel picture stands at turns of its own: the
    // inner panel held with its chassis at 3 is upright, whatever the
    // interface says, and so are the layout's sizes.
    geometry.orientationTurns = 0;
    geometry.pictureBaseTurns = 3;
    EXPECT_EQ(geometry.pictureTurns(3), 0);
    EXPECT_EQ(geometry.pictureTurns(0), 1);
    EXPECT_EQ(geometry.viewPixels(3), (Size{100, 200}));
}

// A click on the drawn screen lands on the device where the picture shows
// it: with the picture turned a quarter clockwise, the view's top left is
// the device's bottom left.
TEST(ScreenGeometry, AClickBecomesAPositionOnTheDeviceThroughTheQuarterTurns) {
    const Rect screen(100, 50, 200, 400);
    struct Case {
        Point at;
        std::int64_t turns;
        std::optional<NormalizedPoint> unclamped;
        NormalizedPoint clamped;
    };
    const std::vector<Case> cases{
        {{100, 50}, 0, NormalizedPoint{0, 0}, {0, 0}},
        {{150, 150}, 0, NormalizedPoint{0.25, 0.25}, {0.25, 0.25}},
        {{150, 150}, 1, NormalizedPoint{0.25, 0.75}, {0.25, 0.75}},
        {{150, 150}, 2, NormalizedPoint{0.75, 0.75}, {0.75, 0.75}},
        {{150, 150}, 3, NormalizedPoint{0.75, 0.25}, {0.75, 0.25}},
        {{100, 50}, 1, NormalizedPoint{0, 1}, {0, 1}},
        {{100, 50}, 3, NormalizedPoint{1, 0}, {1, 0}},
        {{-5, 50}, 5, std::nullopt, {0, 1}},  // turns taken modulo 4
        // The right and bottom edges are off the screen, but a drag there is at 1.
        {{300, 250}, 0, std::nullopt, {1, 0.5}},
        {{200, 450}, 0, std::nullopt, {0.5, 1}},
        {{400, 600}, 0, std::nullopt, {1, 1}},
        {{400, 600}, 1, std::nullopt, {1, 0}},
        {{0, 0}, 2, std::nullopt, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y) + " turns " + std::to_string(c.turns));
        EXPECT_EQ(ScreenGeometry::screenPoint(c.at, screen, c.turns, false), c.unclamped);
        EXPECT_EQ(ScreenGeometry::screenPoint(c.at, screen, c.turns, true), c.clamped);
    }
    // Nothing drawn: no position at all.
    EXPECT_EQ(ScreenGeometry::screenPoint({0, 0}, Rect(), 0, true), std::nullopt);
}

TEST(ScreenGeometry, APressJustBelowOrAboveTheScreenTouchesThatEdge) {
    const Rect screen(100, 50, 200, 400);  // bottom at 450
    struct Case {
        Point at;
        std::int64_t turns;
        std::optional<NormalizedPoint> point;
    };
    const std::vector<Case> cases{
        {{150, 460}, 0, NormalizedPoint{0.25, 1}},
        {{150, 474}, 0, NormalizedPoint{0.25, 1}},
        {{150, 475}, 0, std::nullopt},  // 25 below
        {{150, 450}, 0, std::nullopt},  // on the edge: that is the screen's own row
        {{99, 460}, 0, std::nullopt},
        {{300, 460}, 0, NormalizedPoint{1, 1}},
        {{150, 460}, 1, NormalizedPoint{1, 0.75}},
        {{150, 460}, 2, NormalizedPoint{0.75, 0}},
        {{150, 460}, 3, NormalizedPoint{0, 0.25}},
        // The top bezel's strip, as the bottom's.
        {{150, 40}, 0, NormalizedPoint{0.25, 0}},
        {{150, 26}, 0, NormalizedPoint{0.25, 0}},
        {{150, 25}, 0, std::nullopt},  // 25 above
        {{150, 50}, 0, std::nullopt},  // the screen's own top row
        {{301, 40}, 0, std::nullopt},
        {{150, 40}, 1, NormalizedPoint{0, 0.75}},
        {{150, 40}, 2, NormalizedPoint{0.75, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y) + " turns " + std::to_string(c.turns));
        EXPECT_EQ(ScreenGeometry::edgePoint(c.at, screen, c.turns), c.point);
        // Where the bezel above moves the view, only the bottom's strip.
        EXPECT_EQ(ScreenGeometry::edgePoint(c.at, screen, c.turns, false),
                  c.at.y > 450 ? c.point : std::nullopt);
    }
}
