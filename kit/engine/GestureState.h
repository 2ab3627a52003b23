#pragma once
// What a live scroll or magnification from the mirror keeps between its
// phases, so that every engine turns the phases into the same fingers: the
// one finger a scroll drags, and the centre and scale of the two fingers a
// magnification spreads. Each engine holds the state under its own lock and
// sends the touches itself.
#include <optional>

#include "engine/InputEvents.h"
#include "foundation/Geometry.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

// Where a scroll's finger went down and how far the scroll has moved it since.
struct ScrollAnchor {
    NormalizedPoint start;
    Vector delta;
};

// The two fingers of a magnification: their centre, the scale reached, and
// how far apart they stand at scale 1 (in points; 0 where the engine
// spreads them by the scale alone).
struct MagnifyState {
    NormalizedPoint center;
    double scale = 1;
    double radius = 0;
};

// One phase of a scroll as the place of its finger: where it goes down for
// began (the point kept 0.08 … 0.92 of the picture, away from the edges
// where the device's own edge gestures start), moved by every delta so far
// for changed, and where those took it for ended, which forgets the scroll.
// None for a change or an end with no scroll begun.
std::optional<NormalizedPoint> liveScrollStep(std::optional<ScrollAnchor>& anchor, NormalizedPoint at,
                                              Vector delta, ScrollPhase phase);

// One phase of a magnification as the state its fingers stand by: scale 1
// at `center` with `radius` for began, the scale multiplied by `factor` for
// changed, and the last state for ended, which forgets it. None for a
// change or an end with no magnification begun.
std::optional<MagnifyState> liveMagnifyStep(std::optional<MagnifyState>& state, ScrollPhase phase,
                                            NormalizedPoint center, double factor, double radius = 0);

}  // namespace tolvane
