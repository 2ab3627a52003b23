#pragma once
// The scroll operations that scroll and scroll_to share: one flick, a
// distance in settling strokes, and where the on-screen keyboard begins, so
// strokes stay above it.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"

namespace tolvane {

class DeviceEngine;

namespace TolvaneTools {

// One quick flick in `direction` ("up" shows what lies above: the finger
// moves down) around the arguments' x/y, else the middle above the keyboard.
void flickScroll(const std::string& direction, const nlohmann::json& arguments,
                 const std::shared_ptr<DeviceEngine>& engine);

// Scrolls the content `distance` points in `direction` in strokes that
// slow to a stop before lifting; the number of strokes made. Throws the
// no-room and unknown-size refusals.
int scrollStrokes(const std::string& direction, double distance, const nlohmann::json& arguments,
                  const std::shared_ptr<DeviceEngine>& engine, Size screen);

// The top edge of the on-screen keyboard as a fraction of the screen's
// height; none when no keyboard shows or it can't be told. Never throws.
std::optional<double> keyboardTop(const std::shared_ptr<DeviceEngine>& engine, Size screen);

}  // namespace TolvaneTools
}  // namespace tolvane
