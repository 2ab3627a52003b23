#pragma once
// Where a slider stands and where its thumb is: the position read from the
// slider's accessibility value, and the point on its track for a position,
// so that a drag can start on the thumb and end where the position is wanted.
#include <optional>
#include <string>

#include "foundation/Geometry.h"

namespace tolvane::TolvaneTools {

// The position 0 … 1 a slider's value text gives: "50%" and "50,5%" as
// percentages (clamped into the range), "0.25" and "0,25" as fractions that
// lie in it; none for anything else ("5", "50 %", "3 of 10", no value).
std::optional<double> sliderPosition(const std::optional<std::string>& value);

// The thumb's point for a position 0 … 1 in a slider's frame. A slider at
// least as wide as tall runs left to right, a taller one bottom to top; the
// ends of the track lie in from the frame's ends by the thumb's half (at most
// 16 points, at most half the slider's thickness), and a track is at least
// 1 point long.
Point thumbPoint(const Rect& frame, double position);

// Where a drag that puts the thumb at a position ends: the thumb's point,
// except for the two ends of the range, where the finger goes on to the end
// of the frame. A slider holds its thumb at an end however far past it the
// finger goes, while the thumb's centre stops short of the frame by its own
// half, which differs from slider to slider: a drag that stopped where a
// 32-point thumb's centre would leaves a smaller thumb short of the end.
Point thumbDragEnd(const Rect& frame, double position);

}  // namespace tolvane::TolvaneTools
