/*
 * Computes the scrolled document's size, its centred scroll position and the transform behind a
 * zoom's motion, from its arguments alone.
 */
#include "mirror/MirrorDocument.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

Size MirrorDocument::size(std::optional<Size> needed, Size visible) {
    if (!needed) return visible;
    return {std::max(std::ceil(needed->width), visible.width), std::max(std::ceil(needed->height), visible.height)};
}

Point MirrorDocument::centredOrigin(Size document, Size visible) {
    // A 400 by 900 document in a 400 by 600 area starts at (0, 150).
    return {std::max(0.0, (document.width - visible.width) / 2), std::max(0.0, (document.height - visible.height) / 2)};
}

Point MirrorDocument::ZoomTransform::map(Point p, Point centre) const {
    return {centre.x + scale * (p.x - centre.x) + translation.dx, centre.y + scale * (p.y - centre.y) + translation.dy};
}

std::optional<MirrorDocument::ZoomTransform> MirrorDocument::zoomTransform(Rect old, Rect current, Rect bounds) {
    if (!(old.size.width > 0) || !(current.size.width > 0) || old == current) return std::nullopt;
    const double s = old.size.width / current.size.width;
    const Point c = bounds.center();
    const Point n = current.center();
    const Point o = old.center();
    // Solves map(n) = o for the move. With widths 100 and 200, c.x 50, o.x 60 and n.x 80, the
    // scale is 0.5 and the move 10 - 15 = -5, so 80 is drawn at 50 + 15 - 5 = 60.
    return ZoomTransform{s, Vector{(o.x - c.x) - s * (n.x - c.x), (o.y - c.y) - s * (n.y - c.y)}};
}

}  // namespace tolvane
