#include "engine/GestureHelpers.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

// std::lerp is exact at both ends, so a path ends on its last point.
NormalizedPoint between(NormalizedPoint a, NormalizedPoint b, double t) {
    return {std::lerp(a.x, b.x, t), std::lerp(a.y, b.y, t)};
}

}  // namespace

std::vector<NormalizedPoint> resampledPath(std::span<const NormalizedPoint> points, std::int64_t count) {
    const auto c = static_cast<std::int64_t>(points.size());
    if (c < 2 || count <= 0) return {};
    std::vector<NormalizedPoint> moves;
    moves.reserve(static_cast<std::size_t>(count));
    const double lastIndex = static_cast<double>(c - 1);
    for (std::int64_t k = 1; k <= count; ++k) {
        const double x = static_cast<double>(k) / static_cast<double>(count) * lastIndex;
        const auto i = std::min(c - 2, static_cast<std::int64_t>(std::floor(x)));
        const auto at = static_cast<std::size_t>(i);
        moves.push_back(between(points[at], points[at + 1], x - static_cast<double>(i)));
    }
    return moves;
}

double magnifyHalfSpread(double scale) { return std::clamp(0.08 * scale, 0.02, 0.4); }

NormalizedPoint centreKeepingFingersIn(NormalizedPoint centre, double scale) {
    // The spread starts at scale 1 and ends at `scale`: the wider of the two.
    const double half = magnifyHalfSpread(std::max(1.0, scale));
    if (!std::isfinite(half) || !std::isfinite(centre.x)) return centre;
    return {std::clamp(centre.x, half, 1 - half), centre.y};
}

std::vector<NormalizedPoint> easedPath(std::int64_t steps, NormalizedPoint from, NormalizedPoint to,
                                       double lead) {
    std::int64_t n = steps;
    std::int64_t m = 1;
    if (n <= 3)
        n = 3;
    else
        m = n / 3;
    double g = lead;
    if (!(g > 0))
        g = 0;
    else if (g > 1)
        g = 1;

    std::vector<NormalizedPoint> path;
    path.reserve(static_cast<std::size_t>(n + 1));
    for (std::int64_t i = 0; i <= n; ++i) {
        double u;
        if (i <= m) {
            u = static_cast<double>(i) * g / static_cast<double>(m);
        } else {
            const double v = static_cast<double>(i - m) / static_cast<double>(n - m);
            const double w = v < 0.5 ? 4 * v * v * v : 1 - std::pow(2 - 2 * v, 3) / 2;
            u = g + w * (1 - g);
        }
        path.push_back(between(from, to, u));
    }
    return path;
}

}  // namespace tolvane
