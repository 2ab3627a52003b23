/*
 * Checks rectangle arithmetic by exact results: a rectangle with a negative size is read by the
 * area it covers, null is kept apart from merely empty, and points, vectors and rectangles pass
 * through JSON as nested arrays. The inputs are whole numbers, halves and quarters, which a double
 * holds exactly, so plain equality works without a tolerance.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/Geometry.h"
#include "foundation/Json.h"

using namespace tolvane;
using nlohmann::json;

TEST(Geometry, StandardizedRectanglesAndEdges) {
    // The size runs back from the origin: x covers 10 - 4 = 6 to 10 and y covers 20 - 6 = 14 to
    // 20, with the middle at (8, 17).
    const Rect flipped(10, 20, -4, -6);
    EXPECT_EQ(flipped.standardized(), Rect(6, 14, 4, 6));
    EXPECT_EQ(flipped.minX(), 6);
    EXPECT_EQ(flipped.maxY(), 20);
    EXPECT_EQ(flipped.width(), 4);
    EXPECT_EQ(flipped.center(), (Point{8, 17}));

    const Rect r(0, 0, 10, 10);
    EXPECT_TRUE(r.contains({0, 0}));    // min edges inside
    EXPECT_FALSE(r.contains({10, 5}));  // max edges outside
    EXPECT_FALSE(r.contains({5, 10}));
    EXPECT_TRUE(flipped.contains({6, 14}));
    EXPECT_FALSE(Rect(5, 5, 0, 10).contains({5, 5}));  // nothing is inside an empty rectangle
    EXPECT_FALSE(Rect::null().contains({0, 0}));

    EXPECT_TRUE(r.contains(r));                        // edges may touch
    EXPECT_TRUE(r.contains(Rect(10, 10, -4, -4)));     // standardized first
    EXPECT_TRUE(r.contains(Rect(2, 2, 0, 0)));
    EXPECT_FALSE(r.contains(Rect(-0.5, 0, 5, 5)));
    // The height just fits, 6 + 4 = 10, but the width ends at 6 + 5 = 11, past the edge.
    EXPECT_FALSE(r.contains(Rect(6, 6, 5, 4)));
    EXPECT_FALSE(r.contains(Rect::null()));
    EXPECT_FALSE(Rect::null().contains(r));
}

TEST(Geometry, IntersectionUnionAndInsets) {
    struct Case {
        Rect a, b, intersection;
    };
    const std::vector<Case> cases = {
        {Rect(0, 0, 10, 10), Rect(5, 5, 10, 10), Rect(5, 5, 5, 5)},
        {Rect(0, 0, 10, 10), Rect(20, 0, 5, 5), Rect::null()},       // apart
        {Rect(0, 0, 10, 10), Rect(10, 0, 5, 5), Rect(10, 0, 0, 5)},   // touching edges
        {Rect(10, 10, -10, -10), Rect(2, 2, 2, 2), Rect(2, 2, 2, 2)}, // negative sizes
        {Rect(0, 0, 10, 10), Rect::null(), Rect::null()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b).isNull(), c.intersection.isNull());
        if (!c.intersection.isNull()) {
            EXPECT_EQ(c.a.intersection(c.b), c.intersection);
        }
        // A pair that only touches still intersects: its shared rectangle has width 0, which is
        // empty but not null.
        EXPECT_EQ(c.a.intersects(c.b), !c.intersection.isNull());
    }

    EXPECT_EQ(Rect(0, 0, 1, 1).unionWith(Rect(5, 5, -1, -1)), Rect(0, 0, 5, 5));
    EXPECT_EQ(Rect::null().unionWith(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    // An inset is taken from both sides: 10 - 2 * 2 = 6 wide and 10 - 2 * 3 = 4 high.
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-1, -1), Rect(-1, -1, 12, 12));
    // The width would be 10 - 2 * 6 = -2; the answer is null, not a flipped rectangle.
    EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());  // inset past its middle
    EXPECT_EQ(Rect(0, 0, 10, 10).offsetBy(5, -5), Rect(5, -5, 10, 10));
    EXPECT_TRUE(Rect::null().offsetBy(1, 1).isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_TRUE(Rect(0, 0, 0, 5).isEmpty());
}

TEST(Geometry, JsonIsNestedPairs) {
    const Rect r(1.5, 2, 3, 4.25);
    const json j = r;
    EXPECT_EQ(writeJson(j), "[[1.5,2.0],[3.0,4.25]]");
    EXPECT_EQ(j.get<Rect>(), r);
    EXPECT_EQ(json::parse("[[1,2],[3,4]]").get<Rect>(), Rect(1, 2, 3, 4));  // whole numbers read too
    EXPECT_EQ(json(Point{-1, 0.5}).get<Point>(), (Point{-1, 0.5}));
    EXPECT_EQ(json(Vector{3, 4}), json::parse("[3.0,4.0]"));
    EXPECT_THROW(json::parse("[[1,2]]").get<Rect>(), json::exception);
    EXPECT_THROW(json::parse(R"({"x":1,"y":2})").get<Point>(), json::exception);
}
