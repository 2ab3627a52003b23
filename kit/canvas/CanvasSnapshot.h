#pragma once
// Several device screens composed into one labelled picture, laid out in the
// canvas's rows, with where each screen landed so that a pixel of the
// picture maps back to a point on that device's screen.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Geometry.h"
#include "media/RGBAImage.h"

namespace tolvane::CanvasSnapshot {

struct Shot {
    std::string name;                         // drawn above the screen
    std::shared_ptr<const RGBAImage> image;   // any pixel size; shared, not copied
    Size points;                              // the screen in screen points
};

struct Placement {
    std::string name;
    Rect rect;  // whole pixels of the composed picture, top-left origin
    double pixelsPerPoint = 1;
    bool operator==(const Placement&) const = default;
};

struct Composed {
    RGBAImage image;  // opaque
    std::vector<Placement> placements;  // one per shot, in shot order
};

// Nothing for no shots or when the picture cannot be made.
std::optional<Composed> compose(const std::vector<Shot>& shots, double maxWidth);

}  // namespace tolvane::CanvasSnapshot
