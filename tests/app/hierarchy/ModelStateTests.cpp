// The view-hierarchy window's model: its first state, the outline's rows
// with filter and expansion, the selection and what it reveals, the
// constraint lines, steps through the tree, focus, hiding, the range of
// levels across layout changes, and a new capture swapped in.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include "ModelSnapshots.h"
#include "QtTestSupport.h"
#include "hierarchy/HierarchyModel.h"

namespace tolvane {
namespace {

using testing::modelNodes;
using testing::modelShopNodes;
using testing::modelShopSnapshot;
using testing::modelSnapshot;
using Model = HierarchyInspectorModel;
using Row = HierarchyInspectorModel::Row;
using IDs = std::vector<std::int64_t>;

IDs modelRowIDs(const Model& model) {
    IDs ids;
    for (const auto& row : model.rows()) ids.push_back(row.id);
    return ids;
}

// A chain of nested views with one frame: each lies one level above its
// parent, so the stack has `count` levels.
ViewHierarchySnapshot modelStack(int count) {
    std::vector<testing::ModelNodeSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({"0xs" + std::to_string(i), "UIView",
                         i ? std::optional<std::int64_t>(i - 1) : std::nullopt, Rect(0, 0, 100, 200),
                         std::nullopt});
    return modelSnapshot(modelNodes(specs), {}, ViewHierarchySnapshot::Source::views, {100, 200});
}

// A tree in which node i has the children 2i + 1 and 2i + 2.
ViewHierarchySnapshot modelBinaryTree(int count, std::int64_t hiddenNode) {
    std::vector<testing::ModelNodeSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({"0xb" + std::to_string(i), "UIView",
                         i ? std::optional<std::int64_t>((i - 1) / 2) : std::nullopt, Rect(0, 0, 10, 10),
                         std::nullopt});
    auto nodes = modelNodes(specs);
    nodes[static_cast<std::size_t>(hiddenNode)].isHidden = true;
    return modelSnapshot(std::move(nodes));
}

TEST(ModelStateTest, FittedAndLargestSpacingFollowTheScreenAndTheStack) {
    struct Case {
        Size size;
        std::int64_t maxLevel;
        double fitted;
        double largest;
    };
    const std::vector<Case> cases{
        {{390, 844}, 10, 30, 90},   // t = 42.9: capped at 30
        {{390, 844}, 100, 6, 25},   // t = 4.29: the floor; 25.32 rounded
        {{390, 844}, 0, 24, 90},    // no levels above 0
        {{100, 50}, 7, 19, 51},     // t = 18.86 rounds up; a = 51.43
        {{390, 844}, 20, 21, 90},   // t = 21.45; a = 126.6 is capped
        {{1000, 100}, 400, 6, 12},  // a = 7.5 is below twice the fitted spacing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLevel);
        EXPECT_EQ(Model::fittedSpacing(c.size, c.maxLevel), c.fitted);
        EXPECT_EQ(Model::maximumSpacing(c.size, c.maxLevel), c.largest);
    }
}

TEST(ModelStateTest, AOneNodeSnapshotStartsWithOneLevelAndTheDefaultSpacing) {
    testing::qtApplication();
    Model model(
        modelSnapshot(modelNodes({{"0xa", "UIView", std::nullopt, Rect(0, 0, 390, 844), std::nullopt}})));
    EXPECT_EQ(model.layout().maxLevel, 0);
    EXPECT_EQ(model.levels(), (Model::LevelRange{0, 0}));
    EXPECT_EQ(model.spacing(), 24);
    EXPECT_EQ(model.spacingRange(), (Model::SpacingRange{0, 90}));
    EXPECT_EQ(model.rows(), (std::vector<Row>{{0, 0, false, false, true}}));
    EXPECT_TRUE(model.lines().empty());
    EXPECT_EQ(model.content(), CanvasContent::both);
    EXPECT_TRUE(model.is3D());
    EXPECT_TRUE(model.showConstraints());
    EXPECT_FALSE(model.selection());
}

TEST(ModelStateTest, TheOutlineOpensEveryVisibleParentOfSmallSnapshotsAndOneChainOfLargeOnes) {
    testing::qtApplication();
    // 400 nodes: every parent but the hidden one.
    const auto small = Model::defaultExpansion(modelBinaryTree(400, 1));
    EXPECT_EQ(small.size(), 199u);
    EXPECT_FALSE(small.contains(1));
    EXPECT_TRUE(small.contains(0) && small.contains(3) && small.contains(199));
    // 401 nodes: down the last visible child of each, around the hidden 6.
    EXPECT_EQ(Model::defaultExpansion(modelBinaryTree(401, 6)),
              (std::set<std::int64_t>{0, 2, 5, 12, 26, 54, 110}));
    // A chain deeper than 40 opens 40 nodes.
    std::set<std::int64_t> forty;
    for (std::int64_t i = 0; i < 40; ++i) forty.insert(i);
    EXPECT_EQ(Model::defaultExpansion(modelStack(401)), forty);
    // The model starts with it and its rows.
    Model model(modelBinaryTree(401, 6));
    EXPECT_EQ(model.expanded(), (std::set<std::int64_t>{0, 2, 5, 12, 26, 54, 110}));
    EXPECT_EQ(modelRowIDs(model).front(), 0);
    EXPECT_EQ(model.rows()[1], (Row{1, 1, true, false, true}));
}

TEST(ModelStateTest, RowsFollowTheExpansionAndTheFilterKeepsMatchesWithTheirAncestors) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    // The hidden view 7 starts closed, so its label is not listed.
    EXPECT_EQ(model.expanded(), (std::set<std::int64_t>{0, 1, 2, 5}));
    const std::vector<Row> before{{0, 0, true, true, true},   {1, 1, true, true, true},
                                  {2, 2, true, true, true},   {3, 3, false, false, true},
                                  {4, 3, false, false, true}, {5, 2, true, true, true},
                                  {6, 3, false, false, true}, {7, 2, true, false, true}};
    EXPECT_EQ(model.rows(), before);

    QSignalSpy rowsChanged(&model, &Model::rowsChanged);
    model.setFilter("deep");
    EXPECT_EQ(model.rows(), (std::vector<Row>{{0, 0, true, true, false},
                                              {1, 1, true, true, false},
                                              {7, 2, true, true, false},
                                              {8, 3, false, true, true}}));
    EXPECT_EQ(model.expanded(), (std::set<std::int64_t>{0, 1, 2, 5}));  // filtering opens nothing for good
    model.setFilter("nothing like it");
    EXPECT_TRUE(model.rows().empty());
    model.setFilter(" \t ");
    EXPECT_EQ(model.rows(), before);
    model.setFilter("");
    EXPECT_EQ(model.rows(), before);
    // Blanks and the empty filter give the same rows: no change told.
    EXPECT_EQ(rowsChanged.count(), 3);

    model.toggle(7);
    EXPECT_EQ(modelRowIDs(model), (IDs{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    model.toggle(2);
    EXPECT_EQ(modelRowIDs(model), (IDs{0, 1, 2, 5, 6, 7, 8}));
    model.toggleSubtree(1);  // open: closes everything under it
    EXPECT_EQ(model.expanded(), (std::set<std::int64_t>{0}));
    EXPECT_EQ(modelRowIDs(model), (IDs{0, 1}));
    model.toggleSubtree(1);  // closed: opens everything under it, leaves included
    EXPECT_EQ(model.expanded(), (std::set<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(modelRowIDs(model), (IDs{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(model.rows()[3], (Row{3, 3, false, true, true}));
}

TEST(ModelStateTest, SelectingRevealsTheViewClearsTheHighlightAndRecomputesTheLines) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    QSignalSpy selectionChanged(&model, &Model::selectionChanged);
    model.setSelection(8);
    EXPECT_TRUE(model.expanded().contains(7));
    EXPECT_EQ(modelRowIDs(model).back(), 8);
    EXPECT_TRUE(model.lines().empty());  // nothing places the label

    model.setSelection(2);
    ASSERT_EQ(model.lines().size(), 2u);
    EXPECT_EQ(model.lines()[0].id, "0xc1");
    model.setHighlightedConstraint("0xc1");
    model.setSelection(2);  // the same again: nothing changes
    EXPECT_EQ(model.highlightedConstraint(), "0xc1");
    EXPECT_EQ(selectionChanged.count(), 2);
    model.setSelection(std::nullopt);
    EXPECT_FALSE(model.highlightedConstraint());
    EXPECT_TRUE(model.lines().empty());

    model.setSelection(2);
    QSignalSpy linesChanged(&model, &Model::linesChanged);
    model.setShowConstraints(false);
    EXPECT_TRUE(model.lines().empty());
    // Every write recomputes, also of the value it holds: lines that were
    // cleared behind its back come back.
    model.setShowConstraints(true);
    EXPECT_EQ(model.lines().size(), 2u);
    EXPECT_EQ(linesChanged.count(), 2);

    // A snapshot of accessibility elements never has lines.
    std::vector<LayoutConstraint> constraints;
    for (const auto& [id, constraint] : modelShopSnapshot().constraints) constraints.push_back(constraint);
    Model elements(
        modelSnapshot(modelShopNodes(), constraints, ViewHierarchySnapshot::Source::accessibility));
    elements.setSelection(2);
    EXPECT_TRUE(elements.lines().empty());
}

TEST(ModelStateTest, EqualWritesTellNobody) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    model.setHovered(3);
    QSignalSpy hovered(&model, &Model::hoveredChanged);
    QSignalSpy spacing(&model, &Model::spacingChanged);
    QSignalSpy levels(&model, &Model::levelsChanged);
    QSignalSpy options(&model, &Model::optionsChanged);
    QSignalSpy expanded(&model, &Model::expandedChanged);
    QSignalSpy content(&model, &Model::contentChanged);
    model.setHovered(3);
    model.setSpacing(model.spacing());
    model.setLevels(model.levels());
    model.setOptions(model.options());
    model.setExpanded(model.expanded());
    model.setContent(CanvasContent::both);
    model.reveal(3);  // its ancestors are open already
    for (const auto* spy : {&hovered, &spacing, &levels, &options, &expanded, &content})
        EXPECT_EQ(spy->count(), 0);
}

TEST(ModelStateTest, StepsMoveThroughTheTreeWithoutWrappingAround) {
    testing::qtApplication();
    struct Case {
        std::optional<std::int64_t> from;
        HierarchyStep step;
        std::optional<std::int64_t> to;
    };
    const std::vector<Case> cases{
        {std::nullopt, HierarchyStep::nextSibling, 0},  // nothing selected: the first root
        {42, HierarchyStep::parent, 0},                 // no such node: the first root
        {3, HierarchyStep::parent, 2},
        {0, HierarchyStep::parent, 0},
        {2, HierarchyStep::firstChild, 3},
        {3, HierarchyStep::firstChild, 3},  // a leaf
        {3, HierarchyStep::nextSibling, 4},
        {4, HierarchyStep::nextSibling, 4},  // the last child
        {5, HierarchyStep::previousSibling, 2},
        {2, HierarchyStep::previousSibling, 2},
        {0, HierarchyStep::nextSibling, 0},  // the only root
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.from) + " " + std::to_string(static_cast<int>(c.step)));
        Model model(modelShopSnapshot());
        model.setSelection(c.from);
        model.step(c.step);
        EXPECT_EQ(model.selection(), c.to);
    }
    // A first child of a closed row opens it; a leaf is not opened.
    Model model(modelShopSnapshot());
    model.setSelection(7);
    model.toggle(7);
    model.toggle(7);
    ASSERT_FALSE(model.expanded().contains(7));
    model.step(HierarchyStep::firstChild);
    EXPECT_EQ(model.selection(), 8);
    EXPECT_TRUE(model.expanded().contains(7));
    model.step(HierarchyStep::firstChild);
    EXPECT_FALSE(model.expanded().contains(8));
}

TEST(ModelStateTest, HidingMovesASelectionInsideTheHiddenSubtreeToItsParent) {
    testing::qtApplication();
    struct Case {
        std::int64_t selected;
        std::int64_t hidden;
        std::optional<std::int64_t> after;
    };
    const std::vector<Case> cases{
        {3, 3, 2},             // the selected view itself
        {3, 2, 1},             // one of its ancestors
        {3, 5, 3},             // an unrelated view
        {0, 0, std::nullopt},  // a root has no parent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden);
        Model model(modelShopSnapshot());
        model.setSelection(c.selected);
        model.hide(c.hidden);
        EXPECT_EQ(model.selection(), c.after);
        EXPECT_TRUE(model.options().hidden.contains(c.hidden));
        EXPECT_TRUE(model.isHiddenByUser(c.hidden));
        EXPECT_EQ(model.layout().levels[static_cast<std::size_t>(c.hidden)], -1);
    }
    Model model(modelShopSnapshot());
    model.hide(2);
    EXPECT_TRUE(model.isHiddenByUser(4));
    EXPECT_FALSE(model.isHiddenByUser(5));
    EXPECT_FALSE(model.isHiddenByUser(42));
    // An id that names no node, selected and hidden: the selection ends.
    model.setSelection(42);
    model.hide(42);
    EXPECT_FALSE(model.selection());
}

TEST(ModelStateTest, FocusShowsOneSubtreeAndShowAllViewsEndsIt) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    model.hide(1);  // an ancestor of the focus
    model.hide(3);  // inside the focused subtree
    model.toggle(2);
    model.setSpacing(11);
    model.focus(2);
    EXPECT_EQ(model.options().focus, 2);
    EXPECT_EQ(model.options().hidden, (std::set<std::int64_t>{1}));
    EXPECT_EQ(model.selection(), 2);
    EXPECT_TRUE(model.expanded().contains(2));
    EXPECT_EQ(model.levels(), (Model::LevelRange{0, std::max<std::int64_t>(model.layout().maxLevel, 0)}));
    EXPECT_EQ(model.spacing(), Model::fittedSpacing({358, 88}, model.layout().maxLevel));
    EXPECT_EQ(model.spacingRange().upper, Model::maximumSpacing({358, 88}, model.layout().maxLevel));

    model.showAllViews();
    EXPECT_FALSE(model.options().focus);
    EXPECT_EQ(model.spacing(), Model::fittedSpacing({390, 844}, model.layout().maxLevel));
    // Without a focus nothing changes.
    model.setSpacing(13);
    model.setLevels({0, 0});
    model.showAllViews();
    EXPECT_EQ(model.spacing(), 13);
    EXPECT_EQ(model.levels(), (Model::LevelRange{0, 0}));

    // A focus on an id that names no node still focuses, on the screen's size.
    model.focus(42);
    EXPECT_EQ(model.options().focus, 42);
    EXPECT_EQ(model.selection(), 42);
    EXPECT_EQ(model.spacing(), Model::fittedSpacing({390, 844}, model.layout().maxLevel));
}

TEST(ModelStateTest, TheLevelsShownFollowTheStackWhenTheOptionsChangeIt) {
    testing::qtApplication();
    struct Case {
        Model::LevelRange before;
        Model::LevelRange after;
    };
    // Showing the subtree of the fourth view alone leaves the levels 0 to 3
    // of 0 to 6.
    const std::vector<Case> cases{
        {{0, 6}, {0, 3}},  // the whole stack stays the whole stack
        {{2, 5}, {2, 3}},  // a partial range is cut down
        {{4, 5}, {3, 3}},
        {{1, 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        Model model(modelStack(7));
        ASSERT_EQ(model.layout().maxLevel, 6);
        model.setLevels(c.before);
        const double spacing = model.spacing();
        auto options = model.options();
        options.focus = 3;
        model.setOptions(options);
        ASSERT_EQ(model.layout().maxLevel, 3);
        EXPECT_EQ(model.levels(), c.after);
        EXPECT_EQ(model.spacing(), spacing);
        options.focus.reset();
        model.setOptions(options);
        // The whole stack again, or the partial range as it was cut.
        EXPECT_EQ(model.levels(), (c.before.upper == 6 ? Model::LevelRange{0, 6} : c.after));
    }
}

TEST(ModelStateTest, ANewCaptureKeepsTheSelectedViewAndTheOpenRowsByAddress) {
    testing::qtApplication();
    Model model(modelShopSnapshot());
    model.focus(1);
    model.hide(5);
    model.setSelection(8);
    model.setShowHiddenViews(true);
    model.setFilter("Price");
    model.setHovered(3);
    model.setSpacing(4);

    // The same screen with a view inserted first: every id moves by one.
    auto nodes = modelShopNodes();
    nodes.insert(nodes.begin() + 1, ViewNode{});
    nodes[1].objectID = "0xnew";
    nodes[1].className = "UIView";
    nodes[1].parent = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto& node = nodes[i];
        node.id = static_cast<std::int64_t>(i);
        if (i >= 2 && node.parent && *node.parent >= 1) node.parent = *node.parent + 1;
        for (auto& child : node.children) child += 1;
    }
    nodes[0].children = {1, 2};
    model.replaceSnapshot(modelSnapshot(nodes));
    EXPECT_EQ(model.selection(), 9);
    EXPECT_FALSE(model.options().focus);
    EXPECT_TRUE(model.options().hidden.empty());
    EXPECT_TRUE(model.options().showHiddenViews);
    EXPECT_EQ(model.filter(), "Price");
    EXPECT_EQ(model.hovered(), 3);
    EXPECT_EQ(model.spacing(), 4);              // never grows
    EXPECT_TRUE(model.expanded().contains(8));  // the hidden view 7, opened by the selection, moved to 8
    EXPECT_EQ(model.levels(), (Model::LevelRange{0, std::max<std::int64_t>(model.layout().maxLevel, 0)}));

    // A wide spacing is cut down to what the new layout allows.
    model.setSpacing(500);
    model.replaceSnapshot(modelShopSnapshot());
    EXPECT_EQ(model.spacing(), model.spacingRange().upper);
    EXPECT_EQ(model.selection(), 8);

    // A selected view that is gone leaves nothing selected.
    model.setSelection(2);
    model.setHighlightedConstraint("0xc1");
    auto without = modelShopNodes();
    without[2].objectID = "0xother";
    model.replaceSnapshot(modelSnapshot(without));
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(model.highlightedConstraint());
    EXPECT_TRUE(model.lines().empty());
}

}  // namespace
}  // namespace tolvane
