#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "foundation/SVGPath.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;

namespace {

using Line = SVGPath::Line;
using Cubic = SVGPath::Cubic;

std::string svgRefusal(const std::string& path) {
    try {
        SVGPath::parse(path);
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), std::nullopt);
        return error.message();
    }
    return "(parsed)";
}

void expectNear(Point actual, Point expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

struct ParsedPath {
    std::string path;
    std::vector<SVGPath::Subpath> expected;
};

void expectParsed(std::span<const ParsedPath> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SVGPath::parse(c.path).subpaths, c.expected);
    }
}

Point svgEnd(const SVGPath::Segment& segment) {
    return std::visit([](const auto& s) { return s.end; }, segment);
}

}  // namespace

TEST(SVGPath, ReadsCommandsAbsoluteRelativeAndRepeated) {
    const ParsedPath cases[] = {
        {"M 10 10 20 20 30 30", {{{10, 10}, {Line{{20, 20}}, Line{{30, 30}}}, false}}},
        {"m 10 10 20 20", {{{10, 10}, {Line{{30, 30}}}, false}}},
        {"m10 10 l5 0 5 0", {{{10, 10}, {Line{{15, 10}}, Line{{20, 10}}}, false}}},
        {"M 10 10", {{{10, 10}, {}, false}}},
        {"M 1 1 M 2 2", {{{1, 1}, {}, false}, {{2, 2}, {}, false}}},
        {"M1 2H5h1V7v-2", {{{1, 2}, {Line{{5, 2}}, Line{{6, 2}}, Line{{6, 7}}, Line{{6, 5}}}, false}}},
        {"M 0 0 C 1 2 3 4 5 6", {{{0, 0}, {Cubic{{1, 2}, {3, 4}, {5, 6}}}, false}}},
        {"M 1 1 c 1 2 3 4 5 6", {{{1, 1}, {Cubic{{2, 3}, {4, 5}, {6, 7}}}, false}}},
        // S reflects the last cubic's second control point about the current point…
        {"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0",
         {{{0, 0}, {Cubic{{0, 10}, {10, 10}, {10, 0}}, Cubic{{10, -10}, {20, -10}, {20, 0}}}, false}}},
        // …and takes the current point after anything else.
        {"M 0 0 L 5 5 S 20 -10 20 0", {{{0, 0}, {Line{{5, 5}}, Cubic{{5, 5}, {20, -10}, {20, 0}}}, false}}},
        {"M 0 0 Q 3 6 6 0", {{{0, 0}, {Cubic{{2, 4}, {4, 4}, {6, 0}}}, false}}},
        {"M 0 0 Q 3 6 6 0 T 12 0", {{{0, 0}, {Cubic{{2, 4}, {4, 4}, {6, 0}}, Cubic{{8, -4}, {10, -4}, {12, 0}}}, false}}},
        {"M 0 0 t 6 0", {{{0, 0}, {Cubic{{0, 0}, {2, 0}, {6, 0}}}, false}}},
        // A quadratic's control point is not a cubic's.
        {"M 0 0 Q 3 6 6 0 S 12 0 12 0", {{{0, 0}, {Cubic{{2, 4}, {4, 4}, {6, 0}}, Cubic{{6, 0}, {12, 0}, {12, 0}}}, false}}},
        // Numbers run together, with exponents and several commas.
        {"M10-20L1.5.5", {{{10, -20}, {Line{{1.5, 0.5}}}, false}}},
        {"M1e2,3", {{{100, 3}, {}, false}}},
        {",, M 1,,2 \t\n", {{{1, 2}, {}, false}}},
        {"M+.5-1E-1", {{{0.5, -0.1}, {}, false}}},
        {"M 1e-400 0", {{{0, 0}, {}, false}}},
    };
    expectParsed(cases);
}

TEST(SVGPath, ClosingReturnsToTheStartAndLaterDrawingContinuesFromIt) {
    const ParsedPath cases[] = {
        {"M 0 0 L 10 0 L 10 10 Z", {{{0, 0}, {Line{{10, 0}}, Line{{10, 10}}, Line{{0, 0}}}, true}}},
        {"M 0 0 L 10 0 L 0 0 Z", {{{0, 0}, {Line{{10, 0}}, Line{{0, 0}}}, true}}},
        {"M 0 0 L 10 0 z z", {{{0, 0}, {Line{{10, 0}}, Line{{0, 0}}}, true}}},
        {"M 0 0 L 10 0 Z L 5 5", {{{0, 0}, {Line{{10, 0}}, Line{{0, 0}}}, true}, {{0, 0}, {Line{{5, 5}}}, false}}},
        // Relative commands after Z start from the subpath's start.
        {"M 2 2 l 10 0 z l 1 1", {{{2, 2}, {Line{{12, 2}}, Line{{2, 2}}}, true}, {{2, 2}, {Line{{3, 3}}}, false}}},
        {"M 3 3 Z", {{{3, 3}, {}, true}}},
    };
    expectParsed(cases);
}

TEST(SVGPath, RefusesMalformedPathsWithTheirReason) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"M 0 0 Z 5", "Unexpected \u201C5\u201D in the path"},
        {"M 0 0 L 1 1 #", "Unexpected \u201C#\u201D in the path"},
        {"L 1 2", "The path must start with M (a moveto)"},
        {"5 5", "The path must start with M (a moveto)"},
        {"# M 1 1", "The path must start with M (a moveto)"},
        {"Z", "The path must start with M (a moveto)"},
        {"M 1 2 X", "\u201CX\u201D isn't an SVG path command (M L H V C S Q T A Z)"},
        {"M 1 2 \u00E9", "\u201C\u00E9\u201D isn't an SVG path command (M L H V C S Q T A Z)"},
        {"M 1", "The path ends where a number should be"},
        {"M", "The path ends where a number should be"},
        {"M 0 0 A 5 5 0 2 0 10 10", "An arc's flags are 0 or 1"},
        {"M 0 0 A 5 5 0 1", "An arc's flags are 0 or 1"},
        {",,,", "The path is empty: start it with M x y"},
        {"", "The path is empty: start it with M x y"},
        {"M 1e 2", "Expected a number in the path, found \u201Ce\u201D"},
        {"M . 2", "Expected a number in the path, found \u201C.\u201D"},
        {"M 1 -", "Expected a number in the path, found \u201C-\u201D"},
        {"M 1 ", "The path ends where a number should be"},
        {"M 1 - 2", "Expected a number in the path, found \u201C-\u201D"},
        {"M 1e400 2", "Expected a number in the path, found \u201C1\u201D"},
        // A digit with a combining mark is one character, and not a digit.
        {"M 1\u0301 2", "Expected a number in the path, found \u201C1\u0301\u201D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svgRefusal(c.path), c.message);
    }
}

TEST(SVGPath, LimitsAreRefusedAtTheirEdge) {
    // Numbers up to the limit either way are fine; beyond it they are refused.
    EXPECT_EQ(SVGPath::parse("M 1e9 -1000000000").subpaths.front().start, (Point{1e9, -1e9}));
    EXPECT_EQ(svgRefusal("M 1000000000.5 0"),
              "The number \u201C1000000000.5\u201D in the path is out of range: numbers in a path are at most "
              "1000000000 either way");

    std::string segments = "M0 0";
    for (std::size_t i = 0; i < SVGPath::maxSegments; ++i) segments += i % 2 ? "H1" : "H0";
    EXPECT_EQ(SVGPath::parse(segments).subpaths.front().segments.size(), SVGPath::maxSegments);
    EXPECT_EQ(svgRefusal(segments + "H1"), "The path has more than 100000 segments: draw it in several calls");
    // A closing line counts too.
    EXPECT_EQ(svgRefusal(segments + "Z"), "The path has more than 100000 segments: draw it in several calls");

    std::string longest = "M0 0" + std::string(SVGPath::maxTextBytes - 4, ' ');
    EXPECT_EQ(SVGPath::parse(longest).subpaths.size(), 1u);
    EXPECT_EQ(svgRefusal(longest + " "), "The path is longer than 1000000 bytes: draw it in several calls");
}

TEST(SVGPath, ArcsBecomeCubicsOfAtMostAQuarterTurn) {
    // No segment when the end is the start; a line with a zero radius.
    EXPECT_TRUE(SVGPath::parse("M 5 5 A 10 10 0 0 1 5 5").subpaths.front().segments.empty());
    EXPECT_EQ(SVGPath::parse("M 0 0 A 0 10 0 0 1 20 0").subpaths.front().segments,
              (std::vector<SVGPath::Segment>{Line{{20, 0}}}));
    // Too thin to work out: a line, as with a zero radius.
    EXPECT_EQ(SVGPath::parse("M 0 0 A 1e-300 1e9 0 0 1 20 0").subpaths.front().segments,
              (std::vector<SVGPath::Segment>{Line{{20, 0}}}));
    // Flags need no separators: 1 and 1, then x 10 and y 20.
    EXPECT_EQ(svgEnd(SVGPath::parse("M 0 0 A 5 5 0 1110 20").subpaths.front().segments.back()), (Point{10, 20}));

    struct Case {
        std::string path;
        std::size_t pieces;
        Point end;
        Point passes;  // a point the arc passes through
    };
    const double k = 4.0 / 3 * std::tan(std::numbers::pi / 8);
    const double diagonal = 10 * std::sqrt(0.5);
    const Case cases[] = {
        {"M 0 0 A 10 10 0 0 1 20 0", 2, {20, 0}, {10, -10}},               // half circle, clockwise on screen
        {"M 0 0 A 10 10 0 0 0 20 0", 2, {20, 0}, {10, 10}},                // the other way round
        {"M 5 5 a 10 10 0 0 1 20 0", 2, {25, 5}, {15, -5}},                // only the end is relative
        {"M 10 0 A 10 10 0 0 1 0 10", 1, {0, 10}, {diagonal, diagonal}},   // quarter turn
        {"M 10 0 A 10 10 0 1 1 0 10", 3, {0, 10}, {20, 10}},               // three quarters round (10, 10)
        {"M 0 0 A 1 1 0 0 1 20 0", 2, {20, 0}, {10, -10}},                 // radii scaled up to reach the end
        {"M 0 0 A 1e-200 1e-200 0 0 1 20 0", 2, {20, 0}, {10, -10}},       // even from far below the distance
        {"M 0 0 A 2 1 0 0 1 20 0", 2, {20, 0}, {10, -5}},                  // keeping their ratio
        {"M 0 0 A 20 10 90 0 1 20 0", 2, {20, 0}, {10, -20}},              // turned: the long axis upright
        {"M 0 0 A -10 -10 0 0 1 20 0", 2, {20, 0}, {10, -10}},             // negative radii count as positive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto subpath = SVGPath::parse(c.path).subpaths.front();
        ASSERT_EQ(subpath.segments.size(), c.pieces);
        for (const auto& segment : subpath.segments) EXPECT_TRUE(std::holds_alternative<Cubic>(segment));
        EXPECT_EQ(svgEnd(subpath.segments.back()), c.end);
        double nearest = INFINITY;
        for (const auto& p : subpath.polyline())
            nearest = std::min(nearest, std::hypot(p.x - c.passes.x, p.y - c.passes.y));
        EXPECT_LT(nearest, 0.6);
    }
    // A quarter circle from (10, 0) round the origin to (0, 10) uses the classic control points.
    const auto quarter = std::get<Cubic>(SVGPath::parse("M 10 0 A 10 10 0 0 1 0 10").subpaths.front().segments.front());
    expectNear(quarter.control1, {10, 10 * k});
    expectNear(quarter.control2, {10 * k, 10});
    EXPECT_EQ(quarter.end, (Point{0, 10}));
}

TEST(SVGPath, FitsTheBoxUniformlyAndCentred) {
    struct Case {
        Rect box;
        Rect frame;
        AffineTransform expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {0, 0, 200, 100}, {1, 0, 0, 1, 50, 0}},
        {{0, 0, 100, 100}, {0, 100, 200, 100}, {1, 0, 0, 1, 50, 100}},
        {{10, 20, 10, 20}, {0, 0, 100, 100}, {5, 0, 0, 5, 25 - 50, -100}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SVGPath::fit(c.box, c.frame), c.expected);
    }
    const auto moved = SVGPath::parse("M 0 0 C 1 1 2 2 3 3 Z").applying({2, 0, 0, 2, 10, 20});
    EXPECT_EQ(moved.subpaths,
              (std::vector<SVGPath::Subpath>{{{10, 20}, {Cubic{{12, 22}, {14, 24}, {16, 26}}, Line{{10, 20}}}, true}}));
}

TEST(SVGPath, StrokesAreEvenlySpacedAlongEachSubpath) {
    struct Case {
        std::string path;
        std::vector<std::vector<Point>> expected;
    };
    const Case cases[] = {
        {"M 10 10", {{{10, 10}}}},
        {"M 5 5 L 5 5", {{{5, 5}, {5, 5}}}},
        {"M 0 0 L 5 0", {{{0, 0}, {2, 0}, {4, 0}, {5, 0}}}},
        {"M 0 0 L 4 0", {{{0, 0}, {2, 0}, {4, 0}}}},
        // The distance left at a corner carries into the next piece.
        {"M 0 0 L 3 0 L 3 3", {{{0, 0}, {2, 0}, {3, 1}, {3, 3}}}},
        // The last point is kept only when more than 1 % of the spacing away.
        {"M 0 0 L 4.01 0", {{{0, 0}, {2, 0}, {4, 0}}}},
        {"M 0 0 L 4.03 0", {{{0, 0}, {2, 0}, {4, 0}, {4.03, 0}}}},
        {"M 0 0 L 1 0 M 9 9 M 0 5 L 0 9", {{{0, 0}, {1, 0}}, {{9, 9}}, {{0, 5}, {0, 7}, {0, 9}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto strokes = SVGPath::parse(c.path).strokes(2);
        ASSERT_EQ(strokes.size(), c.expected.size());
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            ASSERT_EQ(strokes[i].size(), c.expected[i].size()) << "stroke " << i;
            for (std::size_t j = 0; j < strokes[i].size(); ++j) expectNear(strokes[i][j], c.expected[i][j]);
        }
    }
    EXPECT_EQ(SVGPath::length({}), 0);
    EXPECT_EQ(SVGPath::length({{1, 1}}), 0);
    EXPECT_EQ(SVGPath::length({{0, 0}, {3, 4}, {3, 0}}), 9);

    // A curve is sampled along the curve: a half circle of radius 10 is about 31.4 long.
    const auto half = SVGPath::parse("M 0 0 A 10 10 0 0 1 20 0").strokes(2).front();
    EXPECT_NEAR(SVGPath::length(half), 10 * std::numbers::pi, 0.1);
    for (std::size_t i = 1; i + 1 < half.size(); ++i)
        EXPECT_NEAR(std::hypot(half[i].x - half[i - 1].x, half[i].y - half[i - 1].y), 2, 0.05);
}

TEST(SVGPath, SamplingStaysBoundedForPathsNoScreenHolds) {
    // A line a billion units long at a spacing of 2 would be 500 million points.
    const auto huge = SVGPath::parse("M 0 0 L 1e9 0 L 1e9 1e9").strokes(2);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_LE(huge.front().size(), SVGPath::maxSamples + 2);
    EXPECT_EQ(huge.front().back(), (Point{1e9, 1e9}));
    EXPECT_NEAR(SVGPath::length(huge.front()), 2e9, 2000);

    // Curves far beyond the screen share one budget of polyline points.
    std::string curves = "M 0 0";
    for (int i = 0; i < 2000; ++i) curves += " c 1e6 1e6 -1e6 1e6 0 1";
    const auto path = SVGPath::parse(curves);
    EXPECT_LE(path.subpaths.front().polyline().size(), SVGPath::maxPolylinePoints + 2 * 2000 + 1);
    EXPECT_LE(path.strokes(2).front().size(), SVGPath::maxSamples + 2);

    // Scaled past what a double holds: each stroke is only its ends.
    const auto infinite = SVGPath::parse("M 0 0 L 1e9 0 M 0 0 L 0 1e9").applying({1e308, 0, 0, 1e308, 0, 0});
    const auto strokes = infinite.strokes(2);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0].size(), 2u);
    EXPECT_EQ(strokes[1].size(), 2u);
}
