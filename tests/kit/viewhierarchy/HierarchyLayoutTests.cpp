// The exploded view's layout: levels from overlaps, what is drawn, faded or
// clipped, focus and user-hidden nodes, bounds and the holes of elements.
#include "viewhierarchy/HierarchyLayout.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Options = HierarchyLayout::Options;

// One view in short form. Its position in the list becomes its id, which is why the expectations
// below can use plain indexes.
struct Spec {
    Rect frame;
    // Index of the parent in the same list, or nothing for a root. A parent has to stand before
    // its children, because snapshotOf looks it up among the nodes already built.
    std::optional<std::int64_t> parent;
    bool hidden = false;
    double alpha = 1;
    bool clips = false;
};

ViewHierarchySnapshot snapshotOf(const std::vector<Spec>& specs,
                                 ViewHierarchySnapshot::Source source = ViewHierarchySnapshot::Source::views) {
    std::vector<ViewNode> nodes;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        ViewNode node;
        node.id = static_cast<std::int64_t>(i);
        node.className = "UIView";
        // Both frames get the same rectangle, so specs are written in one shared coordinate space:
        // a child at (10, 10) in a parent at (10, 10) lies on the parent's corner, not 10 points
        // further in.
        node.frame = node.localFrame = specs[i].frame;
        node.parent = specs[i].parent;
        node.isHidden = specs[i].hidden;
        node.alpha = specs[i].alpha;
        node.clipsToBounds = specs[i].clips;
        if (node.parent) {
            // The parent's depth is already final here since parents come first. The index isn't
            // checked, so a spec naming itself or a later entry as parent would read past the end
            // of the vector.
            node.depth = nodes[*node.parent].depth + 1;
            nodes[*node.parent].children.push_back(node.id);
        }
        nodes.push_back(node);
    }
    return ViewHierarchySnapshot(Uuid::random(), source, "Phone", "App", std::nullopt, std::nullopt, {}, {100, 200}, 1,
                                 std::move(nodes), {}, {}, {}, 0);
}

TEST(HierarchyLayoutTests, EmptySnapshotPlacesNothing) {
    HierarchyLayout layout(snapshotOf({}), {});
    EXPECT_TRUE(layout.rects.empty());
    EXPECT_TRUE(layout.shown.empty());
    EXPECT_EQ(layout.maxLevel, 0);
    EXPECT_TRUE(layout.bounds.isNull());
    EXPECT_TRUE(layout.holes.empty());
}

TEST(HierarchyLayoutTests, LevelsGrowOnlyWhereViewsCoverEachOther) {
    // Traced in order: the first three cover each other and get 0, 1 and 2. Node 3 lies over that
    // stack and gets 3. Node 4 meets node 3 only along x = 50, which is no overlap, so it also
    // gets 3. Node 5 starts at 99.6 while the stack ends at 100; an overlap of 0.4 point doesn't
    // count and it stays at 0, as does node 6, which lies apart.
    auto snapshot = snapshotOf({{Rect(0, 0, 100, 100), std::nullopt},
                                {Rect(0, 0, 100, 100), 0},
                                {Rect(0, 0, 100, 100), 1},
                                {Rect(0, 0, 50, 20), 0},        // over the stack: level 3
                                {Rect(50, 0, 50, 20), 0},       // touches the one before along an edge
                                {Rect(99.6, 50, 10, 10), 0},    // overlaps the stack by 0.4 point
                                {Rect(200, 0, 10, 10), std::nullopt}});
    HierarchyLayout layout(snapshot, {});
    EXPECT_EQ(layout.levels, (std::vector<std::int64_t>{0, 1, 2, 3, 3, 0, 0}));
    EXPECT_EQ(layout.maxLevel, 3);
    // The right edge comes from node 6, at 200 + 10, and the height from the stack.
    EXPECT_EQ(layout.bounds, Rect(0, 0, 210, 100));
    EXPECT_EQ(layout.shown.size(), 7u);
    EXPECT_TRUE(layout.holes.empty());  // real views have none
}

TEST(HierarchyLayoutTests, UserHiddenNodesStillPushOthersUp) {
    // Without hiding, these four equal frames would get levels 0 to 3. Hiding node 1 takes its
    // child 2 along, and both report -1, yet node 3 stays at 3 instead of dropping to 1. Levels,
    // the top level and the bounds thus hold still while the user hides and shows nodes.
    auto snapshot = snapshotOf({{Rect(0, 0, 100, 100), std::nullopt},
                                {Rect(0, 0, 100, 100), 0},
                                {Rect(0, 0, 100, 100), 1},
                                {Rect(0, 0, 100, 100), 0}});
    HierarchyLayout plain(snapshot, {});
    Options options;
    options.hidden = {1};
    HierarchyLayout layout(snapshot, options);
    EXPECT_EQ(layout.levels, (std::vector<std::int64_t>{0, -1, -1, 3}));
    EXPECT_EQ(layout.levels[3], plain.levels[3]);
    EXPECT_EQ(layout.maxLevel, plain.maxLevel);
    EXPECT_EQ(layout.bounds, plain.bounds);
    EXPECT_EQ(layout.shown, (std::vector<std::int64_t>{0, 3}));
    EXPECT_FALSE(layout.rects[2]);
}

TEST(HierarchyLayoutTests, FocusLeavesOtherNodesOutEntirely) {
    // Unlike a hidden node, one outside the focus has no part in the levels: the root gets -1 and
    // node 1 starts again at 0, where it would be at 1 with the root below it. The bounds shrink
    // from the root's 300 by 300 to node 1's frame as well.
    auto snapshot = snapshotOf({{Rect(0, 0, 300, 300), std::nullopt},
                                {Rect(10, 10, 50, 50), 0},
                                {Rect(10, 10, 20, 20), 1}});
    Options options;
    options.focus = 1;
    HierarchyLayout layout(snapshot, options);
    EXPECT_EQ(layout.levels, (std::vector<std::int64_t>{-1, 0, 1}));
    EXPECT_EQ(layout.bounds, Rect(10, 10, 50, 50));
    // No node has id 9. An unknown focus shows nothing; it doesn't fall back to the whole tree.
    options.focus = 9;
    HierarchyLayout nothing(snapshot, options);
    EXPECT_TRUE(nothing.shown.empty());
    EXPECT_TRUE(nothing.bounds.isNull());
}

TEST(HierarchyLayoutTests, HiddenAndTransparentViewsAreFadedOnlyWhenAskedFor) {
    // An alpha of 0.005 already counts as transparent, though it isn't zero. Node 2 is opaque and
    // not hidden itself but goes with its transparent parent, so by default just the root is left.
    auto snapshot = snapshotOf({{Rect(0, 0, 100, 100), std::nullopt},
                                {Rect(0, 0, 50, 50), 0, false, 0.005},
                                {Rect(0, 0, 20, 20), 1},
                                {Rect(50, 50, 20, 20), 0, true}});
    HierarchyLayout plain(snapshot, {});
    EXPECT_EQ(plain.shown, (std::vector<std::int64_t>{0}));
    Options options;
    options.showHiddenViews = true;
    HierarchyLayout all(snapshot, options);
    EXPECT_EQ(all.shown, (std::vector<std::int64_t>{0, 1, 2, 3}));
    // Node 2 is faded through its parent, so being faded is inherited just as being left out is.
    EXPECT_EQ(all.faded, (std::set<std::int64_t>{1, 2, 3}));
}

TEST(HierarchyLayoutTests, ClippingParentsCutTheirChildren) {
    // Node 2 spans x from 50 to 150 and its parent ends at 100, so a width of 50 remains. Node 3
    // starts at 200, wholly outside the parent, and loses its rectangle altogether instead of
    // keeping an empty one.
    auto snapshot = snapshotOf({{Rect(-50, -50, 500, 500), std::nullopt, false, 1, true},  // a root is never clipped
                                {Rect(0, 0, 100, 100), 0, false, 1, true},
                                {Rect(50, 0, 100, 40), 1},
                                {Rect(200, 200, 10, 10), 1}});
    HierarchyLayout clipped(snapshot, {});
    EXPECT_EQ(clipped.rects[0], Rect(-50, -50, 500, 500));
    EXPECT_EQ(clipped.rects[2], Rect(50, 0, 50, 40));
    EXPECT_FALSE(clipped.rects[3]);
    Options options;
    // With this option the frames come through uncut, and node 3 has a rectangle again.
    options.showClippedContent = true;
    HierarchyLayout whole(snapshot, options);
    EXPECT_EQ(whole.rects[2], Rect(50, 0, 100, 40));
    EXPECT_EQ(whole.rects[3], Rect(200, 200, 10, 10));
}

TEST(HierarchyLayoutTests, AccessibilityElementsHaveHolesWhereLaterOnesCoverThem) {
    // Nodes 1 and 2 share a frame, and node 3 has no area. The root gets a hole for both 1 and 2,
    // with equal rectangles kept twice, and none for node 3. Node 1 gets one for node 2, which
    // comes after it.
    auto snapshot = snapshotOf({{Rect(0, 0, 100, 200), std::nullopt},
                                {Rect(0, 0, 100, 50), 0},
                                {Rect(0, 0, 100, 50), 0},
                                {Rect(0, 0, 0, 0), 0}},
                               ViewHierarchySnapshot::Source::accessibility);
    HierarchyLayout layout(snapshot, {});
    EXPECT_EQ(layout.holes.at(0), (std::vector<Rect>{Rect(0, 0, 100, 50), Rect(0, 0, 100, 50)}));
    EXPECT_EQ(layout.holes.at(1), (std::vector<Rect>{Rect(0, 0, 100, 50)}));
    // Node 2 has nothing but the empty node 3 after it. A node without holes has no entry in the
    // map, so readers have to look it up with that in mind.
    EXPECT_FALSE(layout.holes.count(2));
}

}  // namespace
}  // namespace tolvane
