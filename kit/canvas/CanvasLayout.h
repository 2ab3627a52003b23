#pragma once
// Where device tiles go on a canvas: rows for arranging them, the order a
// person reads them in, and a free spot for a new tile among the others.
// Pure geometry in canvas points, y growing downward.
#include <cstddef>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane::CanvasLayout {

// 64 points between neighbours in a row, 96 between rows.
inline constexpr Size gap{64, 96};

// The factor that makes `size` fit inside `viewport`; 1 when any side is
// not above zero.
double fitScale(Size size, Size viewport);

// One rectangle per size, in input order, laid out in centred rows with the
// number of rows that shows the whole arrangement largest in `viewport`.
std::vector<Rect> arrange(const std::vector<Size>& sizes, Size viewport);

// The indices of `rects` in reading order: rows top to bottom, each left to
// right.
std::vector<std::size_t> readingOrder(const std::vector<Rect>& rects);

// A free rectangle of `size` beside `existing`, preferring spots that keep
// the whole canvas large in `viewport`.
Rect place(Size size, const std::vector<Rect>& existing, Size viewport);

// The free rectangle of `size` whose centre is nearest to `near`.
Rect place(Size size, const std::vector<Rect>& existing, Point near);

// `rect` keeps at least the gap (less half a point) from every one of `existing`.
bool isFree(const Rect& rect, const std::vector<Rect>& existing);

}  // namespace tolvane::CanvasLayout
