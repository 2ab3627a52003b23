/*
 * Computes the layout in passes over the snapshot's nodes in index order. The first hands down
 * hiding, transparency and clipping from parent to child and settles each node's visible
 * rectangle; the second compares those rectangles to assign levels and bounds; the last, for
 * accessibility snapshots, collects the covered pieces. Later passes depend on the rectangles of
 * the first, and the first depends on parents preceding their children.
 */
#include "viewhierarchy/HierarchyLayout.h"

#include <algorithm>

namespace tolvane {

namespace {

bool hasArea(const Rect& rect) { return !rect.isNull() && rect.width() > 0.01 && rect.height() > 0.01; }

// Overlapping enough to stack: more than half a point each way.
bool stacks(const Rect& a, const Rect& b) {
    auto common = a.intersection(b);
    return !common.isNull() && common.width() > 0.5 && common.height() > 0.5;
}

}  // namespace

HierarchyLayout::HierarchyLayout(const ViewHierarchySnapshot& snapshot, const Options& options) {
    const auto count = snapshot.nodes.size();
    rects.assign(count, std::nullopt);
    levels.assign(count, -1);

    std::set<std::int64_t> inFocus;
    if (options.focus) {
        auto subtree = snapshot.subtree(*options.focus);
        inFocus.insert(subtree.begin(), subtree.end());
    }

    std::vector<bool> excluded(count, false), invisible(count, false);
    std::vector<std::optional<Rect>> clip(count);  // none: unbounded
    std::vector<std::optional<Rect>> placed(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& node = snapshot.nodes[i];
        const auto id = static_cast<std::int64_t>(i);
        // A parent counts only if its index is lower, since its inherited state must already be
        // computed; otherwise the node is treated as a root.
        const bool hasParent = node.parent && *node.parent >= 0 && static_cast<std::size_t>(*node.parent) < i;
        const auto parent = hasParent ? static_cast<std::size_t>(*node.parent) : 0;
        excluded[i] = options.hidden.count(id) || (hasParent && excluded[parent]);
        invisible[i] = node.isHidden || node.alpha <= 0.01 || (hasParent && invisible[parent]);
        // A clipping view limits its descendants, not itself, so its frame enters here through the
        // child. Nested clips narrow by intersection.
        if (hasParent) {
            clip[i] = clip[parent];
            if (snapshot.nodes[parent].clipsToBounds) {
                const auto& frame = snapshot.nodes[parent].frame;
                clip[i] = clip[i] ? clip[i]->intersection(frame) : frame;
            }
        }

        // Skipping starts only after the inherited state is stored, so ancestors outside the focus
        // still clip and hide the nodes inside it.
        if (options.focus && !inFocus.count(id)) continue;
        if (!hasArea(node.frame)) continue;
        if (invisible[i] && !options.showHiddenViews) continue;
        const Rect visible = options.showClippedContent || !clip[i] ? node.frame : node.frame.intersection(*clip[i]);
        if (!hasArea(visible)) continue;
        placed[i] = visible;
        // User-hidden nodes stay in placed but get no rectangle to draw. They still count for
        // levels and bounds, so hiding the middle of three stacked views leaves the top one at
        // level 2.
        if (excluded[i]) continue;
        rects[i] = visible;
        if (invisible[i]) faded.insert(id);
    }

    std::vector<std::pair<Rect, std::int64_t>> stack;
    for (std::size_t i = 0; i < count; ++i) {
        if (!placed[i]) continue;
        const auto& rect = *placed[i];
        std::int64_t level = 0;
        for (const auto& [earlier, earlierLevel] : stack) {
            // One pass finds the highest overlapped level plus one: overlaps at levels 0, 2 and 1
            // raise it to 1, then 3, and the last is skipped because it cannot raise it further.
            if (earlierLevel >= level && stacks(earlier, rect)) level = earlierLevel + 1;
        }
        stack.emplace_back(rect, level);
        maxLevel = std::max(maxLevel, level);
        bounds = bounds.isNull() ? rect : bounds.unionWith(rect);
        if (rects[i]) {
            levels[i] = level;
            shown.push_back(static_cast<std::int64_t>(i));
        }
    }

    if (snapshot.source != ViewHierarchySnapshot::Source::accessibility) return;
    std::vector<std::pair<std::int64_t, Rect>> frames;
    for (std::size_t i = 0; i < count; ++i) {
        if (hasArea(snapshot.nodes[i].frame)) frames.emplace_back(static_cast<std::int64_t>(i), snapshot.nodes[i].frame);
    }
    for (auto id : shown) {
        std::vector<Rect> covered;
        for (const auto& [other, frame] : frames) {
            // A higher index means drawn later, so a node's own descendants cut holes in it too.
            if (other <= id) continue;
            auto piece = rects[static_cast<std::size_t>(id)]->intersection(frame);
            if (!piece.isNull() && piece.width() >= 0.01 && piece.height() >= 0.01) covered.push_back(piece);
        }
        if (!covered.empty()) holes[id] = std::move(covered);
    }
}

}  // namespace tolvane
