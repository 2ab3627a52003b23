#pragma once
// A screen's size in points from its size in pixels, including a display
// shown zoomed.
#include <optional>

#include "foundation/Geometry.h"

namespace tolvane {

// The candidate point size turned like the pixel size, when its aspect ratio
// agrees with the pixels' within 2 %; otherwise (or without a candidate, or
// with a side that is not positive) nothing.
std::optional<Size> orientedPointSize(Size pixels, std::optional<Size> points);

// The point size a display shows when it runs zoomed: the bounds divided by
// the rounded scale, when the bounds have the native aspect ratio and are
// either larger than the native size on both sides or more than 5 % away
// from the native size in points. Nothing when the display is not zoomed.
std::optional<Size> zoomedPointSize(Size bounds, double pointScale, Size nativeSize);

}  // namespace tolvane
