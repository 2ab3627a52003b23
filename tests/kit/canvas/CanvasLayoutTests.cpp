/*
 * Checks the layout arithmetic on plain rectangles, with no canvas or stored state. The functions
 * build on the same spacing: 64 between neighbours in a row and 96 between rows. Most tests run a
 * table of inputs and compare the results exactly, which works because the expected coordinates
 * are whole numbers. Arranging, reading order, the test for free space and the placing of a single
 * tile are covered in turn.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "canvas/CanvasLayout.h"

using namespace tolvane;

namespace {

struct ArrangeCase {
    std::string what;
    std::vector<Size> sizes;
    Size viewport;
    std::vector<Rect> expected;
};

// The row count with the largest fitScale wins. Three squares in 300 × 500 give 428 × 100 in one
// row (0.70), 264 × 296 in two (1.14) and 100 × 492 in three (1.02), so two rows are expected. The
// lone upper tile is centred over the 264 below it, at (264 − 100) / 2 = 82.
TEST(CanvasLayout, ArrangesInTheRowCountThatShowsTilesLargest) {
    const std::vector<ArrangeCase> cases = {
        {"nothing", {}, {1600, 1000}, {}},
        {"one tile sits at the origin", {{300, 600}}, {1600, 1000}, {Rect(0, 0, 300, 600)}},
        {"two tall tiles fit best side by side", {{300, 600}, {300, 600}}, {1600, 1000},
         {Rect(0, 0, 300, 600), Rect(364, 0, 300, 600)}},
        {"three squares in a narrow view: one over two, centred", {{100, 100}, {100, 100}, {100, 100}}, {300, 500},
         {Rect(82, 0, 100, 100), Rect(0, 196, 100, 100), Rect(164, 196, 100, 100)}},
        {"a view with no height always gives one row", {{100, 100}, {100, 100}}, {300, 0},
         {Rect(0, 0, 100, 100), Rect(164, 0, 100, 100)}},
        {"tiles of a row share its top edge", {{100, 50}, {100, 200}}, {1600, 1000},
         {Rect(0, 0, 100, 50), Rect(164, 0, 100, 200)}},
        {"each row starts 96 below the tallest tile of the row above",
         {{100, 50}, {100, 200}, {100, 100}}, {300, 2000},
         {Rect(0, 0, 100, 50), Rect(0, 146, 100, 200), Rect(0, 442, 100, 100)}},
    };
    for (const auto& c : cases) EXPECT_EQ(CanvasLayout::arrange(c.sizes, c.viewport), c.expected) << c.what;
}

TEST(CanvasLayout, FitScaleIsOneForAnyEmptySide) {
    // The smaller of 1000 / 200 = 5 and 300 / 100 = 3, so that both sides fit.
    EXPECT_DOUBLE_EQ(CanvasLayout::fitScale({200, 100}, {1000, 300}), 3);
    EXPECT_DOUBLE_EQ(CanvasLayout::fitScale({0, 100}, {1000, 300}), 1);
    EXPECT_DOUBLE_EQ(CanvasLayout::fitScale({200, 100}, {1000, 0}), 1);
    EXPECT_DOUBLE_EQ(CanvasLayout::fitScale({200, -1}, {1000, 300}), 1);
}

struct ReadingCase {
    std::string what;
    std::vector<Rect> rects;
    // Indexes into rects, in the order they are read.
    std::vector<std::size_t> expected;
};

// For tiles 100 high, an offset of 50 leaves half the height shared and makes one row; at 51 only
// 49 are shared and the higher tile comes first, although it lies further right.
TEST(CanvasLayout, ReadsRowsTopToBottomEachLeftToRight) {
    const std::vector<ReadingCase> cases = {
        {"half the height overlapping reads as one row, left first", {Rect(200, 0, 100, 100), Rect(0, 50, 100, 100)},
         {1, 0}},
        {"less overlap: the higher one first", {Rect(200, 0, 100, 100), Rect(0, 51, 100, 100)}, {0, 1}},
        {"two rows of two", {Rect(300, 500, 10, 10), Rect(0, 0, 10, 10), Rect(0, 500, 10, 10), Rect(300, 2, 10, 10)},
         {1, 3, 2, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(CanvasLayout::readingOrder(c.rects), c.expected) << c.what;
}

// Gaps of 64 and 96 pass, while 63 and 95 fall short even of the 63.5 and 95.5 that the tolerance
// allows.
TEST(CanvasLayout, FreeMeansAGapLessHalfAPointFromEveryTile) {
    const std::vector<Rect> tile{Rect(0, 0, 100, 100)};
    EXPECT_TRUE(CanvasLayout::isFree(Rect(164, 0, 100, 100), tile));
    EXPECT_FALSE(CanvasLayout::isFree(Rect(163, 0, 100, 100), tile));
    EXPECT_TRUE(CanvasLayout::isFree(Rect(0, 196, 100, 100), tile));
    EXPECT_FALSE(CanvasLayout::isFree(Rect(0, 195, 100, 100), tile));
    EXPECT_TRUE(CanvasLayout::isFree(Rect(0, 0, 100, 100), {}));
}

// The third argument selects the rule: a Size is the view to fill well, a Point is the spot to
// stay near. With no other tile the new one is centred on the origin.
TEST(CanvasLayout, PlacesANewTileBesideTheOthers) {
    EXPECT_EQ(CanvasLayout::place({470, 980}, {}, Size{1000, 700}), Rect(-235, -490, 470, 980));
    // Beside a phone the end of its row keeps the canvas wide and low.
    EXPECT_EQ(CanvasLayout::place({470, 980}, {Rect(-235, -490, 470, 980)}, Size{2000, 1400}),
              Rect(299, -490, 470, 980));
}

// The point is where the new tile's centre should go. For (50, 95) the spot below has its centre
// at y = 246, 151 away, and the spots at the sides are 164 away, so below wins. At (1000, 1000)
// nothing is in the way and the tile is centred there.
TEST(CanvasLayout, PlacesNearAPointOnTheNearestFreeSpot) {
    const std::vector<Rect> tile{Rect(0, 0, 100, 100)};
    struct Case {
        Point near;
        Rect expected;
    };
    // A drop inside the tile goes to the nearest side, one gap away.
    const std::vector<Case> cases = {
        {{90, 50}, Rect(164, 0, 100, 100)},
        {{10, 50}, Rect(-164, 0, 100, 100)},
        {{50, 95}, Rect(0, 196, 100, 100)},
        {{50, 5}, Rect(0, -196, 100, 100)},
        {{1000, 1000}, Rect(950, 950, 100, 100)},
    };
    for (const auto& c : cases) {
        const auto placed = CanvasLayout::place({100, 100}, tile, c.near);
        EXPECT_EQ(placed, c.expected) << c.near.x << "," << c.near.y;
        EXPECT_TRUE(CanvasLayout::isFree(placed, tile));
    }
    EXPECT_EQ(CanvasLayout::place({100, 100}, {}, Point{5, 5}), Rect(-45, -45, 100, 100));
}

}  // namespace
