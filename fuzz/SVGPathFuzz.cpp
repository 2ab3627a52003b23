// SVG path data an agent hands the draw tool: parsed into subpaths, or
// refused with a message; a parsed path fits a frame and samples into a
// bounded number of finite points, one stroke per subpath.
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <variant>

#include "foundation/SVGPath.h"
#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Infinity and NaN both fail here, and one bad coordinate is enough to fail the point.
bool isFinitePoint(tolvane::Point p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    // Declared outside the try so the checks below can use it. Only a TolvaneError counts as a
    // refusal; any other exception leaves the function and ends the run.
    SVGPath path;
    try {
        path = SVGPath::parse(fuzz::text(data, size));
    } catch (const TolvaneError& error) {
        fuzz::check(!error.message().empty() && !error.code(), "a refusal says why and carries no code");
        return 0;
    }
    fuzz::check(!path.subpaths.empty(), "a parsed path has a subpath");
    // Summed over all subpaths, because the limit is checked against the whole path.
    std::size_t segments = 0;
    for (const auto& subpath : path.subpaths) {
        fuzz::check(isFinitePoint(subpath.start), "subpaths start at finite points");
        segments += subpath.segments.size();
        for (const auto& segment : subpath.segments) {
            const bool allFinite = std::visit(
                [](const auto& s) {
                    // A cubic's control points need the check too; every other segment kind is
                    // checked by its end point alone. The decay strips the const reference that
                    // the visitor receives.
                    if constexpr (std::is_same_v<std::decay_t<decltype(s)>, SVGPath::Cubic>)
                        return isFinitePoint(s.control1) && isFinitePoint(s.control2) && isFinitePoint(s.end);
                    else
                        return isFinitePoint(s.end);
                },
                segment);
            fuzz::check(allFinite, "segments have finite points");
        }
    }
    fuzz::check(segments <= SVGPath::maxSegments, "segments stay within the limit");

    const auto onScreen = path.applying(SVGPath::fit({-50, -50, 100, 100}, {0, 0, 390, 844}));
    // The cast gives both pointers one type, which the braced list needs: path isn't const,
    // onScreen is. Sampling is checked before and after the transform, since scaling changes the
    // coordinates being sampled.
    for (const SVGPath* drawn : {static_cast<const SVGPath*>(&path), &onScreen}) {
        const auto strokes = drawn->strokes(2);
        fuzz::check(strokes.size() == drawn->subpaths.size(), "one stroke per subpath");
        std::size_t points = 0;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            // At least 1 even for a bare start point, so the size check comes before front() is
            // read.
            const auto least = drawn->subpaths[i].segments.empty() ? 1u : 2u;
            fuzz::check(strokes[i].size() >= least, "a stroke with segments has two points, one without has one");
            fuzz::check(strokes[i].front() == drawn->subpaths[i].start, "a stroke begins at its subpath's start");
            for (const auto& p : strokes[i]) fuzz::check(isFinitePoint(p), "samples are finite");
            points += strokes[i].size();
        }
        // The total is per drawn path, with two points of allowance for each stroke: three strokes
        // may give up to maxSamples + 6.
        fuzz::check(points <= SVGPath::maxSamples + 2 * strokes.size(), "sampling stays bounded");
    }
    return 0;
}
