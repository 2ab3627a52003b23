#pragma once
// What the exploded 3D view of a snapshot draws: each drawn view's rectangle
// and level, the faded ones, the bounds of the drawing and, for
// accessibility elements, the parts of each element that later ones cover.
// A view is lifted one level above every earlier view it overlaps, so views
// side by side share a level and the stack grows only where views cover
// each other.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "foundation/Geometry.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {

struct HierarchyLayout {
    struct Options {
        bool showHiddenViews = false;     // also draw hidden or transparent views, faded
        bool showClippedContent = false;  // whole frames, not what clipping ancestors leave
        std::optional<std::int64_t> focus;  // only this node and its descendants
        std::set<std::int64_t> hidden;      // hidden by the user, with their descendants
        bool operator==(const Options&) const = default;
    };

    std::vector<std::optional<Rect>> rects;  // per node: the rectangle drawn
    std::vector<std::int64_t> levels;        // per node: its level, -1 when not drawn
    std::int64_t maxLevel = 0;
    std::vector<std::int64_t> shown;  // drawn nodes in drawing order
    std::set<std::int64_t> faded;
    Rect bounds = Rect::null();
    std::map<std::int64_t, std::vector<Rect>> holes;

    HierarchyLayout() = default;
    HierarchyLayout(const ViewHierarchySnapshot& snapshot, const Options& options);
};

}  // namespace tolvane
