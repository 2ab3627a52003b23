// The canvas view's arithmetic: canvas and view points both ways at several
// zooms and offsets, tile frames with their margin, the viewport beside the
// controls, the eased view animation and what scrolls ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "canvas/CanvasViewGeometry.h"

using namespace tolvane;
namespace G = tolvane::CanvasViewGeometry;

namespace {

// The tolerance of 1e-9 absorbs rounding: a zoom such as 0.1 has no exact double, so mapped points
// can miss the table's values by a last bit.
void expectNear(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

void expectNear(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9);
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

}  // namespace

// A view point is the canvas point times the zoom, plus the offset. In the second row 10 × 0.5 +
// 100 = 105 and 20 × 0.5 + 50 = 60. Each row is also run backwards, so the two conversions must
// stay inverses of each other.
TEST(CanvasViewGeometry, CanvasAndViewPointsConvertBothWays) {
    struct Case {
        double zoom;
        Point offset;
        Point canvas;
        Point view;
    };
    const Case cases[] = {
        {1, {0, 0}, {10, 20}, {10, 20}},
        {0.5, {100, 50}, {10, 20}, {105, 60}},
        {2, {-30, 40}, {-5, 7.5}, {-40, 55}},
        {0.1, {300, -200}, {1000, 2000}, {400, 0}},
        {1.25, {0.5, 0.25}, {0, 0}, {0.5, 0.25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        expectNear(G::viewPoint(c.canvas, c.zoom, c.offset), c.view);
        expectNear(G::canvasPoint(c.view, c.zoom, c.offset), c.canvas);
    }
}

// The margin is 28 view points on each side and does not scale with the zoom. In the second row
// the left edge is -50 × 0.5 + 400 - 28 = 347 and the width 100 × 0.5 + 2 × 28 = 106.
TEST(CanvasViewGeometry, ATileCoversItsItemMappedAndGrownByItsMargin) {
    struct Case {
        Rect item;
        double zoom;
        Point offset;
        Rect tile;
    };
    const Case cases[] = {
        {{0, 0, 100, 200}, 1, {0, 0}, {-28, -28, 156, 256}},
        {{-50, 20, 100, 200}, 0.5, {400, 300}, {347, 282, 106, 156}},
        {{10, 10, 40, 80}, 2, {-10, 0}, {-18, -8, 136, 216}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        expectNear(G::tileRect(c.item, c.zoom, c.offset), c.tile);
    }
}

// Insets run top, left, bottom, right. In the third row the width is 800 - 20 - 40 - 6 = 734 and
// the height 600 - 10 - 30 - 5 = 555. Sides that would go negative stop at 0, and a viewport 100
// wide is unusable while 101 by 101 is usable.
TEST(CanvasViewGeometry, TheViewportLeavesOutTheSafeAreaAndTheBottomAndRightControls) {
    struct Case {
        Size bounds;
        G::Insets safe;
        G::Insets controls;
        Rect viewport;
        bool usable;
    };
    const Case cases[] = {
        {{800, 600}, {}, {}, {0, 0, 800, 600}, true},
        // The controls' top and left don't count.
        {{800, 600}, {}, {50, 60, 70, 80}, {0, 0, 720, 530}, true},
        {{800, 600}, {10, 20, 30, 40}, {0, 0, 5, 6}, {20, 10, 734, 555}, true},
        {{100, 600}, {}, {}, {0, 0, 100, 600}, false},
        {{101, 101}, {}, {}, {0, 0, 101, 101}, true},
        {{50, 40}, {}, {0, 0, 60, 60}, {0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds.width);
        const Rect viewport = G::viewport(c.bounds, c.safe, c.controls);
        EXPECT_EQ(viewport, c.viewport);
        EXPECT_EQ(G::isUsableViewport(viewport), c.usable);
    }
}

TEST(CanvasViewGeometry, TheViewAnimationEasesOutAndZoomsAtAnEvenPaceInRatio) {
    EXPECT_DOUBLE_EQ(G::easedProgress(0), 0);
    // Half of the 0.32 duration leaves 0.5 cubed, 0.125, still to go. Times past the end stay at
    // 1, so a late tick can't overshoot.
    EXPECT_DOUBLE_EQ(G::easedProgress(0.16), 1 - 0.125);
    EXPECT_DOUBLE_EQ(G::easedProgress(0.32), 1);
    EXPECT_DOUBLE_EQ(G::easedProgress(5), 1);
    // Halfway from 0.25 to 1 in ratio is 0.5, not the middle 0.625.
    EXPECT_NEAR(G::zoomBetween(0.25, 1, 0.5), 0.5, 1e-12);
    EXPECT_NEAR(G::zoomBetween(2, 0.1, 1), 0.1, 1e-12);
    EXPECT_NEAR(G::zoomBetween(2, 0.1, 0), 2, 1e-12);
    // Offsets move linearly, unlike the zoom: a quarter of the way from 100 to 0 is 75.
    expectNear(G::offsetBetween({0, 100}, {100, 0}, 0.25), {25, 75});
    expectNear(G::between({0, 0, 100, 100}, {100, 50, 300, 200}, 0.5), {50, 25, 200, 150});
}

TEST(CanvasViewGeometry, ScrollsZoomWithTheModifierAndPanWithout) {
    struct Case {
        const char* what;
        Vector delta;
        bool precise;
        bool zooms;
        bool momentum;
        G::ScrollAction action;
    };
    // Zoom factors are e to a hundredth of the scroll distance: 10 touchpad points give e^0.1, and
    // one wheel step back counts as -8 points, giving e^-0.08.
    const Case cases[] = {
        {"touchpad pan", {3, -4}, true, false, false, G::PanBy{{3, -4}}},
        {"wheel pan times 12", {0, 1}, false, false, false, G::PanBy{{0, 12}}},
        {"momentum still pans", {1, 2}, true, false, true, G::PanBy{{1, 2}}},
        {"touchpad zoom", {0, 10}, true, true, false, G::ZoomBy{std::exp(0.1)}},
        {"wheel zoom times 8", {0, -1}, false, true, false, G::ZoomBy{std::exp(-0.08)}},
        {"momentum never zooms", {0, 10}, true, true, true, std::monostate{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto action = G::scrollAction(c.delta, c.precise, c.zooms, c.momentum);
        // This has to stop the test on a mismatch, because std::get below throws when the expected
        // action holds another alternative.
        ASSERT_EQ(action.index(), c.action.index());
        if (const auto* zoom = std::get_if<G::ZoomBy>(&action))
            EXPECT_NEAR(zoom->factor, std::get<G::ZoomBy>(c.action).factor, 1e-12);
        else
            EXPECT_EQ(action, c.action);
    }
}

// No factor means the caller should fit the tiles; otherwise the factor is 1 / zoom, so 0.5 gives
// 2 and lands on 1. Zooms 0.005 either side of 1 still count as actual size, but 1.02 doesn't.
TEST(CanvasViewGeometry, ADoubleTapFitsAtActualSizeElseReturnsToIt) {
    EXPECT_EQ(G::smartMagnifyFactor(1), std::nullopt);
    EXPECT_EQ(G::smartMagnifyFactor(0.995), std::nullopt);
    EXPECT_EQ(G::smartMagnifyFactor(1.005), std::nullopt);
    EXPECT_TRUE(G::smartMagnifyFactor(1.02));
    // Dereferencing an empty optional is undefined, so the value is asserted first.
    ASSERT_TRUE(G::smartMagnifyFactor(0.5));
    EXPECT_DOUBLE_EQ(*G::smartMagnifyFactor(0.5), 2);
    EXPECT_DOUBLE_EQ(*G::smartMagnifyFactor(2), 0.5);
}
