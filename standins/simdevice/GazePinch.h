#pragma once
// What a headset's looks and pinches mean on its display. The eye sits one
// unit behind the display's middle, which spans -1 to 1 across and its
// width over its aspect ratio from top to bottom (up is +y, ahead is -z); a
// look is a direction from the eye. A pinch is a touch where the user looks
// when the fingers close; while they stay closed, moving the hand drags that
// touch (2.24 units of hand across the display's height take it from edge to
// edge), and opening them lifts it.
#include <optional>
#include <vector>

#include "VirtualDevice.h"
#include "foundation/Geometry.h"

namespace tolvane::simdevice {

// Where a look meets the display, as fractions of it (0...1, top left
// first); nothing for a look that doesn't go ahead or passes beside it.
std::optional<Point> lookedAt(const GazeInput& gaze, double aspect);

class PinchFollower {
public:
    struct Step {
        std::vector<DigitizerInput> touches;  // what the message does on the display
        std::optional<Point> point;           // where the user looks (pinched: the touch), as fractions
    };
    // One message; `aspect` is the display's width over its height.
    Step follow(const GazeInput& gaze, double aspect);

private:
    bool pinched_ = false;
    std::optional<Point> start_;  // where the pinch went down; nothing: it missed the display
};

}  // namespace tolvane::simdevice
