#pragma once
// Where a canvas tile puts its parts, free of widgets: the device's
// content inside the tile's margin, the area that takes clicks, the
// selection ring just outside the content, the name tag centred in the top
// margin and the resize grip beyond the bottom-right corner; and the
// lattice of the board's dots, whose spacing stays between 18 and 72
// points at any zoom.
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "foundation/Geometry.h"

namespace tolvane::CanvasTileLayout {

inline constexpr double margin = 28;
inline constexpr double cornerRadius = 22;
inline constexpr double ringLineWidth = 2.5;
inline constexpr double tagHeight = 20;
inline constexpr double gripSide = 16;

// The tile's bounds less its margin.
Rect contentRect(const Rect& bounds);
// Where the tile answers clicks besides its tag and grip: the content
// grown by 4 points.
Rect hitRect(const Rect& bounds);
// The selection ring's rounded rectangle about a content rectangle.
struct Ring {
    Rect rect;
    double cornerWidth = 0;
    double cornerHeight = 0;
    bool operator==(const Ring&) const = default;
};
Ring ring(const Rect& content, double cornerRadius, double lineWidth = ringLineWidth);
// The name tag for a label `labelWidth` points wide, centred in the top
// margin and never wider than the tile less 4 points, nor than its content
// and the gap `besideGap` to the tiles beside it less 4: tiles' margins
// overlap once the board is zoomed out (the gap shrinks, the margin
// doesn't), and each tag then keeps to its half of the gap, clear of the
// next one's, its label cut with "…".
Rect tagFrame(const Rect& bounds, double labelWidth,
              double besideGap = std::numeric_limits<double>::infinity());
// The label inside a tag of `size`, for a label `labelHeight` high.
Rect tagLabelFrame(Size size, double labelHeight);
Rect gripFrame(const Rect& bounds);
// The grip's three diagonal strokes, each from its upper right to its lower
// left, inside the grip's bounds.
std::array<std::pair<Point, Point>, 3> gripStrokes(const Rect& gripBounds);

// The board's dots: one every `spacing` points in both directions,
// `columns` × `rows` of them starting at `phase` (at most one spacing left
// of and above the view), so that the lattice passes through the offset.
struct Dots {
    double spacing = 0;
    int columns = 0;
    int rows = 0;
    Point phase;
    bool operator==(const Dots&) const = default;
};
// None when the zoom gives no usable spacing.
std::optional<Dots> dots(double zoom, Point offset, Size bounds);
double dotSpacing(double zoom);

}  // namespace tolvane::CanvasTileLayout
