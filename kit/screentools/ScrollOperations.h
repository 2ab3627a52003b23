#pragma once
// The scroll operations that scroll and scroll_to share: one flick, a
// distance in settling strokes, and where the on-screen keyboard begins, so
// strokes stay above it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

struct PointArguments;

// The steps of a stroke that slows to a stop before the finger lifts.
inline constexpr int settlingSteps = 30;

// The slowed path from `from` to `to` on a screen of that size in points:
// settlingSteps + 1 points whose steady start is at most 15 points long, so
// a scroll view follows at once and the content stops where the finger does.
std::vector<NormalizedPoint> settlingStroke(NormalizedPoint from, NormalizedPoint to, Size screen);

// One quick flick in `direction` ("up" shows what lies above: the finger
// moves down) around the given x/y, else the middle above the keyboard.
void flickScroll(const std::string& direction, const PointArguments& point,
                 const std::shared_ptr<DeviceEngine>& engine);

// Scrolls the content `distance` points in `direction` in strokes that
// slow to a stop before lifting, from the given x/y where there is one; the
// number of strokes made. Throws the no-room and unknown-size refusals.
int scrollStrokes(const std::string& direction, double distance, const PointArguments& point,
                  const std::shared_ptr<DeviceEngine>& engine, Size screen);

// The top edge of the on-screen keyboard as a fraction of the screen's
// height; none when no keyboard shows or it can't be told. Never fails, but
// passes a cancellation on.
std::optional<double> keyboardTop(const std::shared_ptr<DeviceEngine>& engine, Size screen);

}  // namespace TolvaneTools
}  // namespace tolvane
