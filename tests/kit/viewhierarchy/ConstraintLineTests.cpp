// The lines the 3D view window draws for a selected view's constraints: size
// lines with their labels, connectors between edges, centres and
// baselines, and the constraints that get no line.
#include "viewhierarchy/ConstraintLine.h"

#include <gtest/gtest.h>

#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {
namespace {

using A = LayoutConstraint::Attribute;
using R = LayoutConstraint::Relation;

// The arguments follow the layout formula: first attribute, relation, then multiplier × second
// attribute + constant. Without a second item the constraint is one against a plain constant, and
// notAnAttribute fills the unused place.
LayoutConstraint constraint(std::string id, std::string first, A firstAttribute, std::optional<std::string> second,
                            A secondAttribute, double constant, R relation = R::equal, double multiplier = 1) {
    LayoutConstraint c;
    c.id = std::move(id);
    c.className = "NSLayoutConstraint";
    c.firstItem = LayoutConstraint::Item{std::move(first), "UIView"};
    c.firstAttribute = firstAttribute;
    if (second) c.secondItem = LayoutConstraint::Item{*second, "UIView"};
    c.secondAttribute = secondAttribute;
    c.constant = constant;
    c.relation = relation;
    c.multiplier = multiplier;
    return c;
}

// A superview "0xs" (0, 0, 200 × 400) holding "0xv" (16, 100, 100 × 40) and
// "0xo" (150, 300, 40 × 80).
ViewHierarchySnapshot snapshotWith(std::vector<LayoutConstraint> list, std::vector<Property> viewProperties = {}) {
    std::vector<ViewNode> nodes(3);
    const std::vector<std::pair<std::string, Rect>> views{
        {"0xs", Rect(0, 0, 200, 400)}, {"0xv", Rect(16, 100, 100, 40)}, {"0xo", Rect(150, 300, 40, 80)}};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Ids equal positions in the list, so the tests can select "0xv" as 1 and refer to parents
        // and children by the same numbers.
        nodes[i].id = static_cast<std::int64_t>(i);
        nodes[i].objectID = views[i].first;
        nodes[i].className = "UIView";
        // The superview sits at the origin, so a view's frame on the screen and within its parent
        // are the same.
        nodes[i].frame = nodes[i].localFrame = views[i].second;
        if (i) {
            nodes[i].parent = 0;
            nodes[i].depth = 1;
            nodes[0].children.push_back(nodes[i].id);
        }
    }
    // Only "0xv" has margins. The last inset, 12, is the one on the right, which the trailing
    // margin in the position test depends on.
    nodes[1].layoutMargins = EdgeInsets{8, 10, 8, 12};
    if (!viewProperties.empty()) nodes[1].sections = {PropertySection{"UIView", std::move(viewProperties)}};
    std::map<std::string, LayoutConstraint> constraints;
    // The map is keyed and sorted by id, and a repeated id would replace the earlier constraint.
    // The tests use ascending ids, so their lines come out in the order listed.
    for (auto& c : list) constraints[c.id] = c;
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Phone", "App", std::nullopt,
                                 std::nullopt, {}, {200, 400}, 1, std::move(nodes), std::move(constraints), {}, {}, 0);
}

TEST(ConstraintLineTests, SizeLinesRunAlongTheViewWithTheirFormula) {
    auto snapshot = snapshotWith({constraint("0xa", "0xv", A::width, std::nullopt, A::notAnAttribute, 44),
                                  constraint("0xb", "0xv", A::height, "0xo", A::height, 10, R::equal, 0.5),
                                  constraint("0xc", "0xv", A::width, "0xv", A::height, 0, R::greaterThanOrEqual, 2.5),
                                  constraint("0xd", "0xv", A::height, "0xo", A::width, -3)});
    auto lines = snapshot.constraintLines(1);
    ASSERT_EQ(lines.size(), 4u);
    // A width line runs from the view's left edge, 16, to its right edge, 116, set 6 points below
    // its top at 100. The second flag marks a size line; the connectors in the next test have it
    // false.
    EXPECT_EQ(lines[0], (ConstraintLine{"0xa", {16, 106}, {116, 106}, "w = 44", true, true, std::nullopt}));
    // The name is worked out as seen from the selected view, which itself is called "self", so the
    // expected labels are built from the same call.
    const auto other = snapshot.name(*snapshot.constraints.at("0xb").secondItem, 1);
    EXPECT_NE(other, "self");
    EXPECT_EQ(lines[1].label, "h = " + other + ".height × 0.5 + 10");
    // A height line is set 6 points in from the left edge, 16 + 6 = 22, and runs from top to
    // bottom.
    EXPECT_EQ(lines[1].start, (Point{22, 100}));
    EXPECT_EQ(lines[1].end, (Point{22, 140}));
    EXPECT_EQ(lines[1].relatedFrame, Rect(150, 300, 40, 80));
    EXPECT_FALSE(lines[1].isHorizontal);
    // A constant of 0 is left out of the label. The last label likewise drops a multiplier of 1,
    // and shows a negative constant as a minus sign before its size.
    EXPECT_EQ(lines[2].label, "w ≥ self.height × 2.5");
    EXPECT_FALSE(lines[2].relatedFrame);  // an aspect ratio relates to nothing else
    EXPECT_EQ(lines[3].label, "h = " + other + ".width − 3");
}

// A connector starts at the second item's edge and ends at the first item's. Across the other axis
// it is placed in the middle of the stretch the two views share.
TEST(ConstraintLineTests, PositionLinesConnectTheConstrainedEdges) {
    auto snapshot = snapshotWith(
        {constraint("0xa", "0xv", A::leading, "0xs", A::leading, 16),
         constraint("0xb", "0xv", A::top, "0xs", A::topMargin, 8, R::greaterThanOrEqual),
         constraint("0xc", "0xo", A::leftMargin, "0xv", A::trailingMargin, -4, R::lessThanOrEqual),
         constraint("0xd", "0xv", A::lastBaseline, "0xs", A::centerY, 0),
         constraint("0xe", "0xv", A::firstBaseline, "0xs", A::bottom, 0)});
    auto lines = snapshot.constraintLines(1);
    ASSERT_EQ(lines.size(), 5u);
    // From the superview's left edge to the view's, halfway down their overlap.
    EXPECT_EQ(lines[0], (ConstraintLine{"0xa", {0, 120}, {16, 120}, "16", true, false, Rect(0, 0, 200, 400)}));
    EXPECT_EQ(lines[1].label, "≥ 8");
    EXPECT_EQ(lines[1].start, (Point{66, 0}));  // the superview has no margins: its top
    // Shared width is 16 to 116, which puts the line at 66.
    EXPECT_EQ(lines[1].end, (Point{66, 100}));
    // No vertical overlap between the two: the selected view's middle.
    EXPECT_EQ(lines[2].label, "≤ 4");
    EXPECT_EQ(lines[2].start, (Point{104, 120}));  // 116 − 12
    EXPECT_EQ(lines[2].end, (Point{150, 120}));
    // Without baseline properties both baselines sit on the bottom edge.
    EXPECT_EQ(lines[3].end, (Point{66, 140}));
    EXPECT_EQ(lines[4].end, (Point{66, 140}));

    // The same two baseline constraints again, now with offsets on the selected view, one given as
    // a number and one as an integer.
    auto withBaselines = snapshotWith({constraint("0xd", "0xv", A::lastBaseline, "0xs", A::centerY, 0),
                                       constraint("0xe", "0xv", A::firstBaseline, "0xs", A::bottom, 0)},
                                      {{"lastBaselineOffsetFromBottom", PropertyValue::number(6)},
                                       {"firstBaselineOffsetFromTop", PropertyValue::integer(30)}});
    auto baselines = withBaselines.constraintLines(1);
    ASSERT_EQ(baselines.size(), 2u);
    // The last baseline is measured up from the bottom, 140 − 6 = 134, and the first one down from
    // the top, 100 + 30 = 130.
    EXPECT_EQ(baselines[0].end, (Point{66, 134}));
    EXPECT_EQ(baselines[1].end, (Point{66, 130}));
}

// All six constraints go into one snapshot, so a single line drawn for any of them fails the first
// check.
TEST(ConstraintLineTests, SomeConstraintsGetNoLine) {
    auto inactive = constraint("0xa", "0xv", A::width, std::nullopt, A::notAnAttribute, 10);
    inactive.isActive = false;
    auto autoresizing = constraint("0xb", "0xv", A::height, std::nullopt, A::notAnAttribute, 10);
    // These two are told apart by class name alone; otherwise they are ordinary height constraints
    // like those that do get a size line.
    autoresizing.className = "NSAutoresizingMaskLayoutConstraint";
    auto contentSize = constraint("0xc", "0xv", A::height, std::nullopt, A::notAnAttribute, 10);
    contentSize.className = "NSContentSizeLayoutConstraint";
    // Concerns another view entirely, so it has nothing to show while "0xv" is selected.
    auto elsewhere = constraint("0xd", "0xo", A::width, std::nullopt, A::notAnAttribute, 10);
    // A width is not a place, so there is no edge for the connector to start from.
    auto toSize = constraint("0xe", "0xv", A::leading, "0xs", A::width, 0);
    // A size can stand against a constant alone, but a position needs a second item to connect to.
    auto alone = constraint("0xf", "0xv", A::top, std::nullopt, A::notAnAttribute, 0);
    auto snapshot = snapshotWith({inactive, autoresizing, contentSize, elsewhere, toSize, alone});
    EXPECT_TRUE(snapshot.constraintLines(1).empty());
    // The snapshot has nodes 0 to 2, so −1 and 3 fall just outside on either side and give an
    // empty list.
    EXPECT_TRUE(snapshot.constraintLines(-1).empty());
    EXPECT_TRUE(snapshot.constraintLines(3).empty());
}

}  // namespace
}  // namespace tolvane
