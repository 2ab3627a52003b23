#pragma once
// What the draw tool's finger follows: the call's SVG path, fitted into a
// screen rectangle when it comes with its own box, as strokes of evenly
// spaced screen points, one per subpath that has somewhere to go.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"

namespace tolvane::TolvaneTools {

// Points apart along a stroke: fine enough for curves to stay curves, and
// well under what a finger covers between two input steps.
inline constexpr double drawSpacing = 2;

// What a draw call gives: the path's SVG data, and its box with where on
// screen it goes (each the numbers of its list).
struct DrawPathArguments {
    std::optional<std::string> path;
    std::optional<std::vector<double>> viewBox;
    std::optional<std::vector<double>> frame;
    static DrawPathArguments read(const nlohmann::json& arguments);
};

// The strokes of the call's `path` (with `view_box` and `frame` when given),
// each with at least two points. Throws TolvaneError, before any device is
// involved, for a blank or malformed path, a malformed rectangle, one of
// `view_box` and `frame` without the other, and a path with nothing to draw.
std::vector<std::vector<Point>> drawStrokes(const DrawPathArguments& arguments);

}  // namespace tolvane::TolvaneTools
