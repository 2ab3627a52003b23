#pragma once
// The canvas view's arithmetic, free of widgets: where a canvas point is
// shown at the zoom and offset on screen, the tile rectangles that follow,
// the viewport left beside the canvas screen's controls, the eased steps of
// a view animation, and what a wheel or touchpad scroll does to the view.
//
//   CanvasViewGeometry::tileRect(item.frame(), shownZoom, shownOffset)
#include <optional>
#include <variant>

#include "foundation/Geometry.h"

namespace tolvane::CanvasViewGeometry {

// Room a tile keeps around its device for the name tag, the selection ring
// and the resize grip.
inline constexpr double tileMargin = 28;
// How long a view animation runs, in seconds.
inline constexpr double animationDuration = 0.32;
// The least viewport, in both directions, worth deciding the view for.
inline constexpr double leastViewport = 100;

// Canvas points at zoom 1 ⇄ view points: a canvas point p is shown at
// offset + zoom × p.
Point viewPoint(Point canvas, double zoom, Point offset);
Point canvasPoint(Point view, double zoom, Point offset);
Rect viewRect(const Rect& canvas, double zoom, Point offset);
// The view frame of a tile whose item covers `canvasFrame`: mapped, then
// grown by the margin on every side.
Rect tileRect(const Rect& canvasFrame, double zoom, Point offset);

// Room taken around the view; the control insets' top and left are not used.
struct Insets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const Insets&) const = default;
};
// The part of the view the tiles are fitted into: the bounds less the safe
// area and the controls at the bottom and the right, never negative.
Rect viewport(Size bounds, Insets safeArea, Insets controls);
// Whether a viewport is large enough to fit the canvas into.
bool isUsableViewport(const Rect& viewport);

// A frame on its way from `from` to `to`, `t` (0 … 1) of the way.
Rect between(const Rect& from, const Rect& to, double t);
// The cubic ease-out of a view animation `elapsed` seconds after its start
// (1 from its end on).
double easedProgress(double elapsed);
// The zoom `eased` of the way from one zoom to another, at an even pace in
// ratio; the offset the same way, straight.
double zoomBetween(double from, double to, double eased);
Point offsetBetween(Point from, Point to, double eased);

// What a scroll over the canvas asks for: a zoom by a factor about the
// pointer, a pan by a vector, or nothing.
struct ZoomBy {
    double factor = 1;
    bool operator==(const ZoomBy&) const = default;
};
struct PanBy {
    Vector by;
    bool operator==(const PanBy&) const = default;
};
using ScrollAction = std::variant<std::monostate, ZoomBy, PanBy>;
// `delta` is the scrolling delta in points (right and down positive);
// `precise` a touchpad's deltas, false for a notched wheel; `zooms` the
// zoom modifier held; `momentum` an event of the motion after the fingers
// lifted.
ScrollAction scrollAction(Vector delta, bool precise, bool zooms, bool momentum);

// A two-finger double tap: fit at (about) actual size, else back to actual
// size about the pointer, by this factor.
std::optional<double> smartMagnifyFactor(double zoom);

}  // namespace tolvane::CanvasViewGeometry
