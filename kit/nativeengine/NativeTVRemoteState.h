#pragma once
// What a real Apple TV's engine keeps between the remote's actions: the
// queue that runs them one after another, when a click last found no
// accessibility tree, and the live touch and scroll that become presses.
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"
#include "foundation/Task.h"

namespace tolvane {

struct NativeTVRemoteState {
    // The last queued remote action; the next one waits for it.
    Task<> chain;
    // Media time at which a click last found no tree.
    std::optional<double> treeMissedAt;
    // Where the current live touch began.
    std::optional<NormalizedPoint> touchStart;
    // Scroll movement not yet turned into arrow presses.
    Vector scroll{0, 0};
};

}  // namespace tolvane
