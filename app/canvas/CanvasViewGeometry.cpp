/*
 * Pure functions without state, which convert between canvas and view coordinates, blend frames,
 * zooms and offsets for animations, and turn scroll input into a zoom or a pan.
 */
#include "canvas/CanvasViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace tolvane::CanvasViewGeometry {

// At zoom 0.5 and offset (100, 40), canvas point (200, 100) shows at (200, 90). canvasPoint undoes
// this and needs a zoom other than 0.
Point viewPoint(Point canvas, double zoom, Point offset) {
    return {offset.x + zoom * canvas.x, offset.y + zoom * canvas.y};
}

Point canvasPoint(Point view, double zoom, Point offset) {
    return {(view.x - offset.x) / zoom, (view.y - offset.y) / zoom};
}

Rect viewRect(const Rect& canvas, double zoom, Point offset) {
    const Point origin = viewPoint({canvas.minX(), canvas.minY()}, zoom, offset);
    return Rect(origin.x, origin.y, zoom * canvas.width(), zoom * canvas.height());
}

Rect tileRect(const Rect& canvasFrame, double zoom, Point offset) {
    // The margin is added after mapping, so it doesn't scale: a 400-wide item at zoom 0.5 gives a
    // tile 200 + 56 = 256 wide.
    return viewRect(canvasFrame, zoom, offset).insetBy(-tileMargin, -tileMargin);
}

Rect viewport(Size bounds, Insets safeArea, Insets controls) {
    const double width = bounds.width - safeArea.left - safeArea.right - controls.right;
    const double height = bounds.height - safeArea.top - safeArea.bottom - controls.bottom;
    return Rect(safeArea.left, safeArea.top, std::max(0.0, width), std::max(0.0, height));
}

bool isUsableViewport(const Rect& viewport) {
    // Strictly greater: a side of exactly 100 is not enough.
    return viewport.width() > leastViewport && viewport.height() > leastViewport;
}

Rect between(const Rect& from, const Rect& to, double t) {
    const auto step = [t](double a, double b) { return a + (b - a) * t; };
    return Rect(step(from.minX(), to.minX()), step(from.minY(), to.minY()), step(from.width(), to.width()),
                step(from.height(), to.height()));
}

double easedProgress(double elapsed) {
    const double p = std::clamp(elapsed / animationDuration, 0.0, 1.0);
    // Halfway through, at 0.16 seconds, this gives 1 - 0.5³ = 0.875.
    return 1 - std::pow(1 - p, 3);
}

double zoomBetween(double from, double to, double eased) {
    // From 1 to 4, halfway is 2, not 2.5. Both zooms must be above 0 for the logarithm.
    return std::exp(std::log(from) + (std::log(to) - std::log(from)) * eased);
}

Point offsetBetween(Point from, Point to, double eased) {
    return {from.x + (to.x - from.x) * eased, from.y + (to.y - from.y) * eased};
}

ScrollAction scrollAction(Vector delta, bool precise, bool zooms, bool momentum) {
    if (zooms) {
        if (momentum) return std::monostate{};
        const double d = precise ? delta.dy : delta.dy * 8;
        // The exponential makes opposite scrolls cancel out. A precise delta of 10 zooms by about
        // 1.105, a wheel's by about 2.23.
        return ZoomBy{std::exp(d * 0.01)};
    }
    const double wheel = precise ? 1 : 12;
    return PanBy{{delta.dx * wheel, delta.dy * wheel}};
}

std::optional<double> smartMagnifyFactor(double zoom) {
    if (std::fabs(zoom - 1) <= 0.01) return std::nullopt;
    // At zoom 2 the factor is 0.5, which lands on 1 exactly.
    return 1 / zoom;
}

}  // namespace tolvane::CanvasViewGeometry
