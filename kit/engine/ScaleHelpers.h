#pragma once
// Working out a screen's size in points from its size in pixels and from
// display descriptions, including a display shown zoomed (the pixel rules
// are foundation/PointSizes.h). The engines take their point scale from
// these.
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Geometry.h"
#include "foundation/PointSizes.h"

namespace tolvane {

// A size from a display description's value: [x, y, w, h], [[x, y], [w, h]]
// or [w, h] give (w, h); anything else (or no value) gives nothing.
std::optional<Size> sizeValue(const nlohmann::json* value);

}  // namespace tolvane
