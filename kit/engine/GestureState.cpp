#include "engine/GestureState.h"

#include <algorithm>
#include <utility>

namespace tolvane {

std::optional<NormalizedPoint> liveScrollStep(std::optional<ScrollAnchor>& anchor, NormalizedPoint at,
                                              Vector delta, ScrollPhase phase) {
    switch (phase) {
        case ScrollPhase::began: {
            const NormalizedPoint start{std::clamp(at.x, 0.08, 0.92), std::clamp(at.y, 0.08, 0.92)};
            anchor = ScrollAnchor{start, Vector{0, 0}};
            return start;
        }
        case ScrollPhase::changed:
            if (!anchor) return std::nullopt;
            anchor->delta.dx += delta.dx;
            anchor->delta.dy += delta.dy;
            return NormalizedPoint{anchor->start.x + anchor->delta.dx, anchor->start.y + anchor->delta.dy};
        case ScrollPhase::ended: {
            if (!anchor) return std::nullopt;
            const auto ended = *std::exchange(anchor, std::nullopt);
            return NormalizedPoint{ended.start.x + ended.delta.dx, ended.start.y + ended.delta.dy};
        }
    }
    return std::nullopt;
}

std::optional<MagnifyState> liveMagnifyStep(std::optional<MagnifyState>& state, ScrollPhase phase,
                                            NormalizedPoint center, double factor, double radius) {
    switch (phase) {
        case ScrollPhase::began:
            state = MagnifyState{center, 1, radius};
            return state;
        case ScrollPhase::changed:
            if (!state) return std::nullopt;
            state->scale *= factor;
            return state;
        case ScrollPhase::ended:
            return std::exchange(state, std::nullopt);
    }
    return std::nullopt;
}

}  // namespace tolvane
