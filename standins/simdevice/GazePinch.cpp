/*
 * Turns a run of gaze messages into touches on the display. PinchFollower compares each message's
 * pinch with the one before to choose a down, a move or an up, and lookedAt supplies the point
 * while no pinch is held. The start point kept between messages anchors a whole drag, so messages
 * must arrive in order.
 */
#include "GazePinch.h"

#include <algorithm>
#include <cmath>

namespace tolvane::simdevice {

namespace {

// Hand travel, in units, that sweeps a touch across the display's height
// (and across its width times the aspect ratio).
constexpr double handReach = 2.24;

bool isFinite(const float (&v)[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

std::optional<Point> lookedAt(const GazeInput& gaze, double aspect) {
    // Written as negated comparisons so that a NaN aspect is refused too.
    if (!isFinite(gaze.look) || !(gaze.look[2] < 0) || !(aspect > 0)) return std::nullopt;
    // Along the look to the plane one unit ahead.
    const double reach = -1.0 / gaze.look[2];
    const double across = gaze.look[0] * reach, up = gaze.look[1] * reach;
    // At aspect 2, a look of (0, 0.5, -1) gives y = (1 - 0.5 * 2) / 2 = 0, the top edge.
    const Point fraction{(across + 1) / 2, (1 - up * aspect) / 2};
    if (!(fraction.x >= 0 && fraction.x <= 1 && fraction.y >= 0 && fraction.y <= 1)) return std::nullopt;
    return fraction;
}

PinchFollower::Step PinchFollower::follow(const GazeInput& gaze, double aspect) {
    Step step;
    auto touch = [&](int eventType, Point at) {
        DigitizerInput input;
        input.x = std::clamp(at.x, 0.0, 1.0);
        input.y = std::clamp(at.y, 0.0, 1.0);
        input.eventType = eventType;
        step.touches.push_back(input);
    };
    const bool wasPinched = pinched_;
    pinched_ = gaze.pinched;
    if (!wasPinched) {
        step.point = lookedAt(gaze, aspect);
        if (gaze.pinched) {
            start_ = step.point;
            if (start_) touch(0, *start_);
        }
        return step;
    }
    // A pinch that began off the display sends no touches until it opens, even if the look moves
    // onto it.
    if (!start_) {
        if (!gaze.pinched) step.point = lookedAt(gaze, aspect);
        return step;
    }
    Point at = *start_;
    // The hand's offset is added to the start, not to the last point: 1.12 up moves the touch half
    // the height.
    if (isFinite(gaze.hand)) at = {start_->x + gaze.hand[0] / (handReach * aspect), start_->y - gaze.hand[1] / handReach};
    touch(gaze.pinched ? 1 : 2, at);
    step.point = Point{std::clamp(at.x, 0.0, 1.0), std::clamp(at.y, 0.0, 1.0)};
    if (!gaze.pinched) start_.reset();
    return step;
}

}  // namespace tolvane::simdevice
