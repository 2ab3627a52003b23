#include "foundation/PointSizes.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

double longSide(Size s) {
    return std::max(s.width, s.height);
}
double shortSide(Size s) {
    return std::min(s.width, s.height);
}
bool isPositive(Size s) {
    return s.width > 0 && s.height > 0;
}

// The aspect ratio of `reference` taken in the orientation of `shape`, and
// whether `shape`'s own ratio agrees with it within 2 %.
bool sameAspect(Size shape, Size reference) {
    const double q = shape.width > shape.height ? longSide(reference) / shortSide(reference)
                                                : shortSide(reference) / longSide(reference);
    return std::fabs((shape.width / shape.height) / q - 1) < 0.02;
}

}  // namespace

std::optional<Size> orientedPointSize(Size pixels, std::optional<Size> points) {
    if (!points || !isPositive(pixels) || !isPositive(*points)) return std::nullopt;
    if (!sameAspect(*points, pixels)) return std::nullopt;
    if (pixels.width > pixels.height) return Size{longSide(*points), shortSide(*points)};
    return Size{shortSide(*points), longSide(*points)};
}

std::optional<Size> zoomedPointSize(Size bounds, double pointScale, Size nativeSize) {
    if (!isPositive(bounds) || !(pointScale > 0) || !isPositive(nativeSize)) return std::nullopt;
    const double r = std::round(pointScale);
    if (r < 1) return std::nullopt;
    if (!sameAspect(bounds, nativeSize)) return std::nullopt;
    const Size zoomed{bounds.width / r, bounds.height / r};
    if (shortSide(bounds) > shortSide(nativeSize) && longSide(bounds) > longSide(nativeSize)) return zoomed;
    // Compared with the native size in points at the unrounded scale.
    if (std::fabs(longSide(zoomed) / (longSide(nativeSize) / pointScale) - 1) > 0.05) return zoomed;
    return std::nullopt;
}

}  // namespace tolvane
