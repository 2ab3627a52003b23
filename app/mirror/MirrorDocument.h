#pragma once
// The arithmetic of a mirror's scroll view: how large the scrolled device
// view is at a zoom, where the scroll stands when the device is centred, and
// the motion that carries the screen from its old place to its new one when
// the zoom changes.
//
//   const Size document = MirrorDocument::size(view->fittingSize(turns, 2.0), visible);
//   const Point origin = MirrorDocument::centredOrigin(document, visible);
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

struct MirrorDocument {
    // Fit (no size needed): the visible area. A fixed zoom: per axis the
    // larger of the needed size raised to whole points and the visible
    // area, so a small device stays centred in the window and a large one
    // scrolls.
    static Size size(std::optional<Size> needed, Size visible);
    // The scroll position that puts the document's middle in the visible
    // area's middle.
    static Point centredOrigin(Size document, Size visible);

    // A scale about the view's centre and a move: drawn with it, the screen
    // now at `current` covers `old` exactly.
    struct ZoomTransform {
        double scale = 1;
        Vector translation;
        bool operator==(const ZoomTransform&) const = default;
        // Where a point of the view is drawn.
        Point map(Point p, Point centre) const;
    };
    // None unless both rectangles have a width and they differ.
    static std::optional<ZoomTransform> zoomTransform(Rect old, Rect current, Rect bounds);
};

}  // namespace tolvane
