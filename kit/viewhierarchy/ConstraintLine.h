#pragma once
// One Auto Layout constraint of a selected view drawn in the 3D view window: a
// dimension line along the view for a width or height, or a connector
// between the two constrained edges, centres or baselines, with its label.
#include <optional>
#include <string>

#include "foundation/Geometry.h"

namespace tolvane {

struct ConstraintLine {
    std::string id;  // the constraint's
    Point start;     // on the second item, or the left or top end of a size line
    Point end;       // on the first item, or the right or bottom end
    std::string label;
    bool isHorizontal = false;
    bool isSize = false;
    std::optional<Rect> relatedFrame;  // the other item's frame

    bool operator==(const ConstraintLine&) const = default;
};

}  // namespace tolvane
