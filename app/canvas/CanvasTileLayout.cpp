#include "canvas/CanvasTileLayout.h"

#include <algorithm>
#include <cmath>

namespace tolvane::CanvasTileLayout {

Rect contentRect(const Rect& bounds) { return bounds.insetBy(margin, margin); }

Rect hitRect(const Rect& bounds) { return bounds.insetBy(margin - 4, margin - 4); }

Ring ring(const Rect& content, double radius, double lineWidth) {
    const double pad = lineWidth / 2 + 4;
    const Rect rect = content.insetBy(-pad, -pad);
    const double r = radius + pad;
    return {rect, std::min(rect.width() / 2, r), std::min(rect.height() / 2, r)};
}

Rect tagFrame(const Rect& bounds, double labelWidth, double besideGap) {
    const double room = std::min(bounds.width(), contentRect(bounds).width() + besideGap) - 4;
    const double width = std::max(0.0, std::min(std::ceil(labelWidth) + 16, room));
    const double x = std::round(bounds.midX() - width / 2);
    return Rect(x, 3, width, tagHeight);
}

Rect tagLabelFrame(Size size, double labelHeight) {
    const double y = std::round((size.height - labelHeight) / 2);
    return Rect(8, y, std::max(0.0, size.width - 16), labelHeight);
}

Rect gripFrame(const Rect& bounds) {
    const Rect content = contentRect(bounds);
    return Rect(content.maxX() + 2, content.maxY() + 2, gripSide, gripSide);
}

std::array<std::pair<Point, Point>, 3> gripStrokes(const Rect& b) {
    std::array<std::pair<Point, Point>, 3> strokes;
    const std::array<double, 3> ks{3, 7.5, 12};
    for (std::size_t i = 0; i < ks.size(); ++i)
        strokes[i] = {Point{b.maxX() - 2, b.minY() + ks[i]}, Point{b.minX() + ks[i], b.maxY() - 2}};
    return strokes;
}

double dotSpacing(double zoom) {
    double s = zoom * 40;
    if (!(s > 0) || !std::isfinite(s)) return 0;
    while (s < 18) s *= 2;
    while (s > 72) s /= 2;
    return s;
}

std::optional<Dots> dots(double zoom, Point offset, Size bounds) {
    const double s = dotSpacing(zoom);
    if (s <= 0) return std::nullopt;
    const auto phase = [s](double o) {
        double p = std::fmod(o, s);
        if (p < 0) p += s;
        return p - s;
    };
    Dots d;
    d.spacing = s;
    d.columns = int(std::floor(std::max(0.0, bounds.width) / s)) + 3;
    d.rows = int(std::floor(std::max(0.0, bounds.height) / s)) + 3;
    d.phase = {phase(offset.x), phase(offset.y)};
    return d;
}

}  // namespace tolvane::CanvasTileLayout
