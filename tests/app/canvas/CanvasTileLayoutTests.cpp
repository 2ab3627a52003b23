// Where a tile puts its parts, and the board's dot lattice at several
// zooms and offsets.
#include <gtest/gtest.h>

#include "canvas/CanvasLayout.h"
#include "canvas/CanvasTileLayout.h"

using namespace tolvane;
namespace L = tolvane::CanvasTileLayout;

TEST(CanvasTileLayout, ThePartsOfATileSitInItsMargin) {
    const Rect bounds(0, 0, 256, 456);
    EXPECT_EQ(L::contentRect(bounds), Rect(28, 28, 200, 400));
    EXPECT_EQ(L::hitRect(bounds), Rect(24, 24, 208, 408));
    EXPECT_EQ(L::gripFrame(bounds), Rect(230, 430, 16, 16));
    // A 2.5-point line 5.25 points outside the content, radius 27.25.
    const auto ring = L::ring(L::contentRect(bounds), 22);
    EXPECT_EQ(ring.rect, Rect(22.75, 22.75, 210.5, 410.5));
    EXPECT_DOUBLE_EQ(ring.cornerWidth, 27.25);
    EXPECT_DOUBLE_EQ(ring.cornerHeight, 27.25);
    // A small content keeps its corners within half its side.
    const auto small = L::ring(Rect(0, 0, 20, 100), 22);
    EXPECT_DOUBLE_EQ(small.cornerWidth, 15.25);
    EXPECT_DOUBLE_EQ(small.cornerHeight, 27.25);
}

TEST(CanvasTileLayout, TheTagIsCentredInTheTopMarginAndNoWiderThanTheTileLessFour) {
    struct Case {
        double tileWidth;
        double labelWidth;
        Rect tag;
    };
    const Case cases[] = {
        {256, 60, {90, 3, 76, 20}},
        {256, 60.2, {90, 3, 77, 20}},   // the label's width up to a whole point
        {255, 60, {90, 3, 76, 20}},     // 89.5 rounds away from zero
        {100, 400, {2, 3, 96, 20}},     // a long name is cut to the tile
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.labelWidth);
        EXPECT_EQ(L::tagFrame(Rect(0, 0, c.tileWidth, 300), c.labelWidth), c.tag);
    }
    // Beside other tiles it keeps to its content and half the gap each side.
    EXPECT_EQ(L::tagFrame(Rect(0, 0, 100, 300), 400, 20), Rect(20, 3, 60, 20));
    EXPECT_EQ(L::tagFrame(Rect(0, 0, 256, 300), 60, 20), Rect(90, 3, 76, 20));
}

// However far the board is zoomed out, two tiles side by side with long
// names have tags that don't run into each other, though their margins
// overlap.
TEST(CanvasTileLayout, TheTagsOfTilesSideBySideNeverMeet) {
    for (const double zoom : {1.0, 0.5, 0.25, 0.1}) {
        SCOPED_TRACE(zoom);
        const double content = 390 * zoom;
        const double gap = CanvasLayout::gap.width * zoom;
        const Rect left(0, 0, content + 2 * L::margin, 300);
        const Rect right(left.maxX() - 2 * L::margin + gap, 0, left.width(), 300);
        const Rect leftTag = L::tagFrame(left, 1000, gap);
        const Rect rightTag = L::tagFrame(Rect(0, 0, right.width(), 300), 1000, gap);
        EXPECT_LE(leftTag.maxX(), right.minX() + rightTag.minX());
        EXPECT_GT(leftTag.width(), 0);
    }
    EXPECT_EQ(L::tagLabelFrame({76, 20}, 13), Rect(8, 4, 60, 13));
    EXPECT_EQ(L::tagLabelFrame({10, 20}, 14), Rect(8, 3, 0, 14));
}

TEST(CanvasTileLayout, TheGripsStrokesRunDiagonallyAcrossItsCorner) {
    const auto strokes = L::gripStrokes(Rect(0, 0, 16, 16));
    EXPECT_EQ(strokes[0].first, (Point{14, 3}));
    EXPECT_EQ(strokes[0].second, (Point{3, 14}));
    EXPECT_EQ(strokes[1].first, (Point{14, 7.5}));
    EXPECT_EQ(strokes[2].second, (Point{12, 14}));
}

TEST(CanvasTileLayout, TheDotsKeepTheirSpacingBetween18And72AndPassThroughTheOffset) {
    struct Case {
        double zoom;
        Point offset;
        Size bounds;
        L::Dots dots;
    };
    const Case cases[] = {
        // 40 at zoom 1; 8 at zoom 0.2 doubled twice; 80 at zoom 2 halved.
        {1, {0, 0}, {400, 300}, {40, 13, 10, {-40, -40}}},
        {0.2, {0, 0}, {400, 300}, {32, 15, 12, {-32, -32}}},
        {2, {0, 0}, {400, 300}, {40, 13, 10, {-40, -40}}},
        {0.45, {0, 0}, {100, 100}, {18, 8, 8, {-18, -18}}},
        {1.8, {0, 0}, {144, 72}, {72, 5, 4, {-72, -72}}},
        {1, {55, -15}, {400, 300}, {40, 13, 10, {-25, -15}}},
        {1, {-55, 120}, {400, 300}, {40, 13, 10, {-15, -40}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        const auto dots = L::dots(c.zoom, c.offset, c.bounds);
        ASSERT_TRUE(dots);
        EXPECT_DOUBLE_EQ(dots->spacing, c.dots.spacing);
        EXPECT_EQ(dots->columns, c.dots.columns);
        EXPECT_EQ(dots->rows, c.dots.rows);
        EXPECT_DOUBLE_EQ(dots->phase.x, c.dots.phase.x);
        EXPECT_DOUBLE_EQ(dots->phase.y, c.dots.phase.y);
    }
    EXPECT_EQ(L::dots(0, {}, {100, 100}), std::nullopt);
    EXPECT_EQ(L::dots(std::nan(""), {}, {100, 100}), std::nullopt);
}
