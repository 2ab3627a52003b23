/*
 * Turns a draw call's arguments into strokes in a fixed order: parse the path, check both
 * rectangles, fit the path into the frame, then sample it. Sampling comes after fitting, so the
 * spacing is measured on screen and not in the path's own units.
 */
#include "screentools/DrawStrokes.h"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/SVGPath.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolHelpers.h"

namespace tolvane::TolvaneTools {

DrawPathArguments DrawPathArguments::read(const nlohmann::json& arguments) {
    return {stringArgument("path", arguments), numbersArgument("view_box", arguments),
            numbersArgument("frame", arguments)};
}

std::vector<std::vector<Point>> drawStrokes(const DrawPathArguments& arguments) {
    const auto& text = arguments.path;
    // A missing path and one of nothing but whitespace get the same answer.
    if (!text || text::trimmed(*text).empty()) {
        throw TolvaneError("Missing required argument: path (SVG path data, e.g. \"M 100 300 L 200 300\")");
    }
    SVGPath path = SVGPath::parse(*text);

    const std::optional<Rect> viewBox = rectFrom("view_box", arguments.viewBox);
    const std::optional<Rect> frame = rectFrom("frame", arguments.frame);
    if (viewBox.has_value() != frame.has_value()) {
        throw TolvaneError("view_box and frame go together: the path's box, and where on screen it's drawn");
    }
    // The check above makes frame present whenever viewBox is, so both can be dereferenced.
    // Without either, the path's numbers are taken as screen points already.
    if (viewBox) path = path.applying(SVGPath::fit(*viewBox, *frame));

    // A lone moveto is a point, not a stroke: a finger can't follow it.
    std::vector<std::vector<Point>> strokes;
    for (auto& stroke : path.strokes(drawSpacing)) {
        if (stroke.size() > 1) strokes.push_back(std::move(stroke));
    }
    if (strokes.empty()) throw TolvaneError("The path has nothing to draw: follow M x y with lines or curves");
    return strokes;
}

}  // namespace tolvane::TolvaneTools
