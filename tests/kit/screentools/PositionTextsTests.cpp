#include "screentools/PositionTexts.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using Node = AccessibilityTree::Node;

Node wordedNode(std::string type, std::optional<Rect> frame, std::int64_t depth = 1) {
    Node node;
    node.type = std::move(type);
    node.frame = frame;
    node.depth = depth;
    return node;
}

// An app's tree of that size and interface turns (labelled, so not a panel
// tree), its nodes after the application node, indexes filled in.
AccessibilityTree appTree(Size size, std::optional<std::int64_t> turns, std::vector<Node> nodes = {},
                          bool isFull = true) {
    AccessibilityTree tree;
    Node app = wordedNode("Application", Rect(0, 0, size.width, size.height), 0);
    app.label = "Maps";
    app.pid = 42;
    tree.nodes.push_back(app);
    for (auto& node : nodes) tree.nodes.push_back(std::move(node));
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    tree.displayTurns = turns;
    tree.isFull = isFull;
    return tree;
}

TEST(PositionTexts, CoordinatesFramesAndNodes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, std::string>> coordinates = {
        {120.0, "120"}, {-3, "-3"}, {-0.0, "0"}, {12.5, "12.5"}, {0.25, "0.2"}, {-7.75, "-7.8"},
        {999999999.5, "999999999.5"}, {1e9, "?"}, {-1e9, "?"}, {nan, "?"},
        {std::numeric_limits<double>::infinity(), "?"},
    };
    for (const auto& [value, text] : coordinates) EXPECT_EQ(formatCoordinate(value), text) << value;

    EXPECT_EQ(formatFrame(Rect(10, 20, 100, 44)), "10,20 100×44");
    EXPECT_EQ(formatFrame(Rect(0.5, -2, 1e10, 3)), "0.5,-2 ?×3");
    EXPECT_EQ(nodeFrameText(wordedNode("Button", Rect(10, 20, 100, 44))), "Button frame 10,20 100×44");
    EXPECT_EQ(nodeFrameText(wordedNode("Cell", std::nullopt)), "Cell (no frame)");
    EXPECT_EQ(turnText(3), "270°");
    EXPECT_EQ(turnText(std::nullopt), "?");
}

TEST(PositionTexts, TreeAndMirrorNotes) {
    EXPECT_EQ(coordinateSpaceNote(appTree({390, 844}, 0)), "a 390×844 tree (interface 0°, full)");
    EXPECT_EQ(coordinateSpaceNote(appTree({390, 844}, std::nullopt, {}, false)), "a 390×844 tree (interface ?, quick)");
    AccessibilityTree panel = appTree({390, 844}, 1);
    panel.nodes[0].label.reset();
    EXPECT_EQ(coordinateSpaceNote(panel), "a 390×844 tree (interface 90°, full, panel coordinates)");
    EXPECT_EQ(coordinateSpaceNote(AccessibilityTree()), "a ? tree (interface ?, quick)");

    EXPECT_EQ(mirrorSizeNote(0, 390, 844), "the mirror's 390×844 pt (interface 0°)");
    EXPECT_EQ(mirrorSizeNote(std::nullopt, 0, 0), "the mirror's 0×0 pt (interface ?)");
}

TEST(PositionTexts, NearestEdgeWithinSixtyPoints) {
    struct Case {
        double x, y, width, height;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {0.5, 1 - 12.0 / 844, 390, 844, "nearest edge: bottom, 12 pt"},
        {60.0 / 390, 0.5, 390, 844, std::nullopt},
        {59.5 / 390, 0.5, 390, 844, "nearest edge: left, 60 pt"},
        {0, 0, 390, 844, "nearest edge: left, 0 pt"},
        {1, 0, 390, 844, "nearest edge: right, 0 pt"},
        {0.5, 0.5, 390, 844, std::nullopt},
        {0, 0, 0, 844, std::nullopt},
        {0, 0, 390, -1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(edgeDistanceText(c.x, c.y, c.width, c.height), c.text) << c.x << "," << c.y;
}

TEST(PositionTexts, TurnMismatchBetweenTreeAndMirror) {
    struct Case {
        AccessibilityTree tree;
        std::optional<std::int64_t> mirrorTurns;
        double width, height;
        std::optional<std::string> note;
    };
    AccessibilityTree panel = appTree({390, 844}, 0);
    panel.nodes[0].label.reset();
    const std::vector<Case> cases = {
        {appTree({390, 844}, 0), 0, 390, 844, std::nullopt},
        {appTree({390, 844}, 1), 1, 844, 390,
         "the tree and the mirror disagree on the turn: tree 390×844 pt, mirror 844×390 pt, tree 90°, mirror 90°"},
        {appTree({390, 844}, 1), 0, 844, 390, "the tree is turned another way than the mirror: tree 90°, mirror 0°"},
        // Unknown turns: the sizes must match as they are.
        {appTree({390, 844}, std::nullopt), 1, 390, 844, std::nullopt},
        {appTree({392, 846}, 0), 0, 390, 844, std::nullopt},
        {appTree({392.5, 844}, 0), 0, 390, 844, "the tree and the mirror disagree: tree 392.5×844 pt, mirror 390×844 pt"},
        // A panel tree matches the mirror either way round.
        {panel, 1, 844, 390, std::nullopt},
        {panel, 0, 400, 844, "the tree and the mirror disagree: tree 390×844 pt, mirror 400×844 pt"},
        {AccessibilityTree(), 0, 390, 844, std::nullopt},
        {appTree({390, 844}, 0), 0, 0, 844, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(coordinateSpaceNote(c.tree) + " vs " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(turnMismatchNote(c.tree, c.mirrorTurns, c.width, c.height), c.note);
    }
}

TEST(PositionTexts, SmallestElementUnderAPoint) {
    Node big = wordedNode("Cell", Rect(0, 0, 200, 100), 2);
    Node shallow = wordedNode("Button", Rect(10, 10, 50, 20), 2);
    Node deep = wordedNode("StaticText", Rect(30, 10, 50, 20), 3);
    Node later = wordedNode("Image", Rect(30, 10, 20, 50), 3);
    Node app = wordedNode("Application", Rect(40, 15, 1, 1), 4);
    Node withPid = wordedNode("Other", Rect(40, 15, 2, 2), 4);
    withPid.pid = 9;
    const std::vector<Node> nodes = {big, shallow, deep, later, app, withPid, wordedNode("Other", std::nullopt, 9)};
    EXPECT_EQ(smallestNode({40, 15}, nodes)->type, "StaticText");  // equal areas: the deeper one, then the first
    EXPECT_EQ(smallestNode({15, 15}, nodes)->type, "Button");
    EXPECT_EQ(smallestNode({150, 50}, nodes)->type, "Cell");
    EXPECT_EQ(smallestNode({200, 50}, nodes), std::nullopt);  // the far edge lies outside
}

TEST(PositionTexts, TracesOfPointsAndOfTextReadOffTheScreen) {
    const Size screen{390, 844};
    const auto listing = appTree(screen, 0, {wordedNode("Button", Rect(100, 280, 60, 44))});
    EXPECT_EQ(pointTrace(120, 300, {120.0 / 390, 300.0 / 844}, 0, screen, std::nullopt),
              "120,300 of the mirror's 390×844 pt (interface 0°) → 0.308,0.355");
    EXPECT_EQ(pointTrace(120, 300, {120.0 / 390, 300.0 / 844}, 0, screen, listing),
              "120,300 of the mirror's 390×844 pt (interface 0°) → 0.308,0.355; under it in the last list: Button "
              "frame 100,280 60×44 (a 390×844 tree (interface 0°, full))");
    EXPECT_EQ(pointTrace(10, 300, {10.0 / 390, 300.0 / 844}, 0, screen, listing),
              "10,300 of the mirror's 390×844 pt (interface 0°) → 0.026,0.355; under it in the last list: nothing "
              "(a 390×844 tree (interface 0°, full)); nearest edge: left, 10 pt");
    EXPECT_EQ(pointTrace(400, 300, {400.0 / 390, 300.0 / 844}, 1, screen, listing),
              "400,300 of the mirror's 390×844 pt (interface 90°) → 1.026,0.355; under it in the last list: nothing "
              "(a 390×844 tree (interface 0°, full)); off the screen: clamped to its edge; nearest edge: right, 0 pt; "
              "the tree and the mirror disagree on the turn: tree 390×844 pt, mirror 390×844 pt, tree 0°, mirror 90°");

    // A panel tree turned a quarter: the point near the top-left corner of the
    // interface lies near the bottom-left corner of the upright panel.
    AccessibilityTree panel = appTree({844, 390}, 1, {wordedNode("Key", Rect(0, 814, 20, 20))});
    panel.nodes[0].label.reset();
    EXPECT_NE(pointTrace(20, 10, {20.0 / 844, 10.0 / 390}, 1, {844, 390}, panel)
                  .find("under it in the last list: Key frame 0,814 20×20 (a 844×390 tree (interface 90°, full, "
                        "panel coordinates))"),
              std::string::npos);

    EXPECT_EQ(ocrTargetText(195.5, 830, {195.5 / 390, 830.0 / 844}, std::nullopt, screen),
              "text read off the screen at 195.5,830 of the mirror's 390×844 pt (interface ?) → 0.501,0.983; "
              "nearest edge: bottom, 14 pt");
}

}  // namespace
}  // namespace tolvane
