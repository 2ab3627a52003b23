#pragma once
// Touch paths shared by the engines and the touch tools, so that every engine
// turns a gesture into the same touch moves.
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/NormalizedPoint.h"

namespace tolvane {

// The path spread over exactly `count` touch moves, or nothing when the path
// has fewer than two points or count is not positive. The moves leave out the
// first point (the finger is already there) and end on the last one. Each
// segment gets the same share of moves whatever its length: the spread
// follows the points' index, not the distance.
std::vector<NormalizedPoint> resampledPath(std::span<const NormalizedPoint> points, std::int64_t count);

// steps + 1 points from `from` to `to` (at least 3 steps): a straight run over
// the first third of the steps to the fraction `lead` (clamped into 0 … 1) of
// the way, then a cubic ease-in-out over the rest. The scroll and swipe
// tools keep the slow start short by passing min(0.5, 15 / distance in points).
std::vector<NormalizedPoint> easedPath(std::int64_t steps, NormalizedPoint from, NormalizedPoint to,
                                       double lead);

// Half the distance between the two fingers of a magnification at `scale`,
// side by side across the picture: 0.08 × scale of its width, clamped to
// 0.02 … 0.4.
double magnifyHalfSpread(double scale);
// The centre of a pinch from scale 1 to `scale` whose fingers stand
// magnifyHalfSpread either side of it, moved across just far enough that
// neither finger leaves the picture at the pinch's widest; unchanged where
// both stay on it already.
NormalizedPoint centreKeepingFingersIn(NormalizedPoint centre, double scale);

}  // namespace tolvane
