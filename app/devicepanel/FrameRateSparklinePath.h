#pragma once
// The points of the frame-rate line: the last 30 seconds of samples drawn
// across a rectangle, the newest on its right edge. A mirror at or below
// 60 fps keeps a fixed scale, a faster one scales to its peak. Plain
// geometry, so that it is tested without a display.
//
//   auto points = FrameRateSparklinePath::points(session->fpsHistory().get(), box);
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane::FrameRateSparklinePath {

// Sample positions across the width: 60 samples taken every 0.5 seconds.
inline constexpr int positions = 60;
// The smallest value that touches the top edge.
inline constexpr int floorTop = 60;

// The line's points in order, oldest first; with fewer than 2 values, the
// bottom edge from its left end to its right end.
std::vector<Point> points(const std::vector<int>& values, const Rect& rect);

}  // namespace tolvane::FrameRateSparklinePath
