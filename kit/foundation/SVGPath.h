#pragma once
// SVG path data (the text of a <path> element's `d` attribute) as subpaths of
// straight lines and cubic Bézier curves: parsed, fitted onto a rectangle of
// the screen, and sampled into evenly spaced points for a finger to follow.
//
// Parsing refuses, besides malformed data, what no drawing needs and what
// would only cost memory and time: a text above maxTextBytes, more than
// maxSegments segments, and numbers beyond ±maxMagnitude (so that relative
// coordinates can never add up to infinity). Sampling is bounded as well: a
// path's polylines hold at most maxPolylinePoints points (curves past that
// budget are cut to their least number of points) and its strokes at most
// maxSamples, the spacing widening to fit; a path too long to measure gives
// each stroke only its ends. Far more than any drawing that fits a screen
// and the draw tool's time uses.
#include <cstddef>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane {

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    bool operator==(const AffineTransform&) const = default;
};

struct SVGPath {
    static constexpr std::size_t maxTextBytes = 1'000'000;
    static constexpr std::size_t maxSegments = 100'000;
    static constexpr double maxMagnitude = 1e9;
    static constexpr std::size_t maxPolylinePoints = 2'000'000;
    static constexpr std::size_t maxSamples = 1'000'000;

    struct Line {
        Point end;
        bool operator==(const Line&) const = default;
    };
    struct Cubic {
        Point control1;
        Point control2;
        Point end;
        bool operator==(const Cubic&) const = default;
    };
    using Segment = std::variant<Line, Cubic>;

    struct Subpath {
        Point start;
        std::vector<Segment> segments;  // the first begins at start, each later one where the last ended
        bool closed = false;
        bool operator==(const Subpath&) const = default;

        // The subpath as points: its start, each line's end, and about one
        // point per unit of a cubic's control polygon (2 to 4096 of them).
        std::vector<Point> polyline() const;
    };

    std::vector<Subpath> subpaths;
    bool operator==(const SVGPath&) const = default;

    // Throws TolvaneError with a message for the agent; no partial path.
    static SVGPath parse(std::string_view text);

    // Maps `viewBox` into `frame`: scaled uniformly to the largest size that
    // fits, centred.
    static AffineTransform fit(const Rect& viewBox, const Rect& frame);
    SVGPath applying(const AffineTransform& transform) const;

    // One stroke per subpath: its polyline at even `spacing`. A subpath with
    // segments gives at least two points, one without gives its start.
    std::vector<std::vector<Point>> strokes(double spacing) const;

    // Sum of the straight distances between consecutive points.
    static double length(const std::vector<Point>& points);

    // A polyline at even spacing: the first point, one every `spacing` of
    // travelled distance, and the last unless it lies within 1 % of
    // `spacing` of the last one emitted.
    static std::vector<Point> resampled(const std::vector<Point>& polyline, double spacing);

    // The cubic segments that draw an elliptical arc (rotation in degrees);
    // none when the end is the start, a line when a radius is 0.
    static std::vector<Segment> arc(Point from, Point to, Point radii, double rotation, bool largeArc, bool sweep);
};

}  // namespace tolvane
