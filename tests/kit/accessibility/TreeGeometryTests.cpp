/*
 * Checks how a tree places its elements on the device: which space its frames are in, how large
 * the screen is, how many quarter turns the interface has made, and how points travel between the
 * interface, the upright panel and the touch surface. The application node settles the space and
 * its size; withDisplay adds what the engine reports, and screenSize and interfaceTurns then
 * prefer that. The later tests rely on the turn numbering fixed by the earlier ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"

using namespace tolvane;

namespace {

using GeometryNode = AccessibilityTree::Node;

// The returned reference points into the tree's vector, so it holds until the next append, which
// may move the nodes. Callers finish their changes to one node before they add another.
GeometryNode& appendGeometryNode(AccessibilityTree& tree, std::string type, std::optional<Rect> frame) {
    GeometryNode node;
    node.index = static_cast<std::int64_t>(tree.nodes.size());
    node.type = std::move(type);
    node.frame = frame;
    tree.nodes.push_back(node);
    return tree.nodes.back();
}

// A tree of one application node; a label makes it an application's tree,
// no label and no identifier a whole panel's.
AccessibilityTree applicationTree(std::optional<std::string> label, Rect frame = Rect(0, 0, 390, 844)) {
    AccessibilityTree tree;
    auto& application = appendGeometryNode(tree, "Application", frame);
    application.pid = 40;
    application.label = std::move(label);
    return tree;
}

// With neither label nor identifier on the application node, the frames count as those of the
// whole upright panel.
AccessibilityTree panelTree(Rect frame = Rect(0, 0, 390, 844)) { return applicationTree(std::nullopt, frame); }

void expectNearPoint(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << "x";
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << "y";
}

// Tighter than for points, because these values are fractions of the screen: 1e-12 of 844 points
// is still far below the 1e-9 allowed there.
void expectNearNormalized(NormalizedPoint actual, NormalizedPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12) << "x";
    EXPECT_NEAR(actual.y, expected.y, 1e-12) << "y";
}

}  // namespace

TEST(TreeGeometry, TheApplicationNodeDecidesTheSpaceAndTheSize) {
    struct Case {
        const char* name;
        AccessibilityTree tree;
        bool panel;
        std::optional<Size> applicationSize;
    };
    // An empty label counts as no label, so the identifier alone must keep this an application's
    // tree.
    AccessibilityTree emptyLabelWithIdentifier = applicationTree("");
    emptyLabelWithIdentifier.nodes[0].identifier = "com.example.app";
    // Identifiers are treated differently from labels: an empty one is still present, and its
    // presence alone rules out a panel.
    AccessibilityTree emptyIdentifier = panelTree();
    emptyIdentifier.nodes[0].identifier = "";
    // The application node is found by its type or by having a process id. This tree and the next
    // have one sign each; the window without either is no application node, so it is no panel and
    // has no size.
    AccessibilityTree typedOnly;
    appendGeometryNode(typedOnly, "Application", Rect(0, 0, 320, 480));
    AccessibilityTree pidOnly;
    appendGeometryNode(pidOnly, "Window", Rect(0, 0, 320, 480)).pid = 9;
    AccessibilityTree noApplication;
    appendGeometryNode(noApplication, "Window", Rect(0, 0, 320, 480));
    // The search stops at the first application node even though that one has no frame. The later
    // node would supply a size and a label, and neither may be used.
    AccessibilityTree firstHasNoFrame = panelTree();
    firstHasNoFrame.nodes[0].frame.reset();
    appendGeometryNode(firstHasNoFrame, "Application", Rect(0, 0, 390, 844)).label = "Later";
    AccessibilityTree flipped = applicationTree("Maps", Rect(390, 844, -390, -844));

    // A side of zero makes the size unknown, but a flipped frame keeps its negative sides as
    // stored. Code that takes applicationSize must not assume positive numbers.
    const std::vector<Case> cases = {
        {"labelled application", applicationTree("Settings"), false, Size{390, 844}},
        {"unlabelled application", panelTree(), true, Size{390, 844}},
        {"empty label", applicationTree(""), true, Size{390, 844}},
        {"empty label with identifier", emptyLabelWithIdentifier, false, Size{390, 844}},
        {"empty identifier is still an identifier", emptyIdentifier, false, Size{390, 844}},
        {"type Application without pid", typedOnly, true, Size{320, 480}},
        {"pid on another type", pidOnly, true, Size{320, 480}},
        {"no application node", noApplication, false, std::nullopt},
        {"first application node has no frame", firstHasNoFrame, true, std::nullopt},
        {"zero width", panelTree(Rect(0, 0, 0, 844)), true, std::nullopt},
        {"zero height", panelTree(Rect(0, 0, 390, 0)), true, std::nullopt},
        {"flipped frame keeps its stored size", flipped, false, Size{-390, -844}},
        {"no nodes", AccessibilityTree{}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tree.describesPanel(), c.panel);
        EXPECT_EQ(c.tree.applicationSize(), c.applicationSize);
        EXPECT_EQ(c.tree.screenSize(), c.applicationSize);
    }

    AccessibilityTree reported = panelTree();
    // A reported display size replaces the application's for screenSize alone; applicationSize
    // goes on describing the node's frame.
    reported.displaySize = Size{844, 390};
    EXPECT_EQ(reported.screenSize(), (Size{844, 390}));
    EXPECT_EQ(reported.applicationSize(), (Size{390, 844}));
}

TEST(TreeGeometry, InterfaceTurnsComeFromTheEngineBeforeTheProducer) {
    struct Case {
        std::optional<std::int64_t> displayTurns;
        std::optional<std::int64_t> orientation;
        std::optional<std::int64_t> turns;
    };
    // Orientations 1, 2, 3 and 4 mean 0, 2, 3 and 1 quarter turns, so the number cannot be used as
    // a turn count; 0 and 7 give no answer. Engine turns are brought into 0 to 3: 5 becomes 1 and
    // -1 becomes 3, which the bare remainder operator would leave at -1. An engine value of 0 is
    // knowledge too and beats orientation 4.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, 1, 0},
        {std::nullopt, 2, 2},
        {std::nullopt, 3, 3},
        {std::nullopt, 4, 1},
        {std::nullopt, 0, std::nullopt},
        {std::nullopt, 7, std::nullopt},
        {5, std::nullopt, 1},
        {-1, std::nullopt, 3},
        {0, 4, 0},
        {2, 7, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "displayTurns " << c.displayTurns.value_or(-99) << " orientation "
                                          << c.orientation.value_or(-99));
        AccessibilityTree tree = panelTree();
        tree.displayTurns = c.displayTurns;
        tree.interfaceOrientation = c.orientation;
        EXPECT_EQ(tree.interfaceTurns(), c.turns);
    }
}

TEST(TreeGeometry, WithDisplayFillsInWhatTheEngineKnows) {
    struct Case {
        const char* name;
        AccessibilityTree tree;
        Size size;
        std::optional<std::int64_t> turns;
        std::optional<Size> displaySize;
        std::optional<std::int64_t> displayTurns;
    };
    AccessibilityTree panelUpsideDown = panelTree();
    panelUpsideDown.interfaceOrientation = 2;
    AccessibilityTree panelTurnedOnce = panelTree();
    panelTurnedOnce.interfaceOrientation = 4;
    AccessibilityTree appTurned = applicationTree("Maps");
    appTurned.interfaceOrientation = 4;
    AccessibilityTree appUnknownTurns = applicationTree("Maps");
    AccessibilityTree appUpsideDown = applicationTree("Maps");
    appUpsideDown.interfaceOrientation = 2;
    // The sides differ by 2 points, so within the tolerance of 2 the upright and the turned size
    // look alike and the match proves nothing.
    AccessibilityTree squareTurned = applicationTree("Maps", Rect(0, 0, 500, 502));
    squareTurned.interfaceOrientation = 4;
    // An earlier engine reading of 1 must survive a later call that says 0.
    AccessibilityTree keepsEarlier = applicationTree("Maps");
    keepsEarlier.displayTurns = 1;
    keepsEarlier.displaySize = Size{844, 390};

    // A panel takes the engine's size, with its sides swapped when the turns are odd, and stores
    // the engine's turns as given, so -1 stays -1. Without engine turns its own orientation
    // decides the swap. An application is filled in when its own turns are odd and its frame
    // matches the engine's upright size within 2 points: 390 × 844 against 391 × 843 gives 843 ×
    // 391. The engine's turns are not stored for it. When either size is unusable, nothing is
    // filled in.
    const std::vector<Case> cases = {
        {"panel turned by the engine", panelTree(), {390, 844}, 1, Size{844, 390}, 1},
        {"panel turned by its own orientation", panelUpsideDown, {390, 844}, std::nullopt, Size{390, 844},
         std::nullopt},
        {"panel with odd own turns", panelTurnedOnce, {390, 844}, std::nullopt, Size{844, 390}, std::nullopt},
        {"panel with negative engine turns", panelTree(), {390, 844}, -1, Size{844, 390}, -1},
        {"panel without any turns", panelTree(), {390, 844}, std::nullopt, Size{390, 844}, std::nullopt},
        {"application reporting its upright size", appTurned, {391, 843}, 3, Size{843, 391}, std::nullopt},
        {"application size more than 2 off", appTurned, {400, 844}, 1, std::nullopt, std::nullopt},
        {"application without turns", appUnknownTurns, {390, 844}, 1, std::nullopt, std::nullopt},
        {"application with even turns", appUpsideDown, {390, 844}, 1, std::nullopt, std::nullopt},
        {"nearly square screen", squareTurned, {500, 502}, 1, std::nullopt, std::nullopt},
        {"application keeps earlier engine turns", keepsEarlier, {390, 844}, 0, Size{844, 390}, 1},
        {"engine size without width", panelTree(), {0, 844}, 1, std::nullopt, std::nullopt},
        {"engine size with negative height", panelTree(), {390, -844}, 1, std::nullopt, std::nullopt},
        {"no application size", panelTree(Rect(0, 0, 0, 0)), {390, 844}, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is a new tree, so c.tree still holds the input and can be compared with it
        // below.
        const auto filled = c.tree.withDisplay(c.size, c.turns);
        EXPECT_EQ(filled.displaySize, c.displaySize);
        EXPECT_EQ(filled.displayTurns, c.displayTurns);
        EXPECT_EQ(filled.nodes.size(), c.tree.nodes.size());
        EXPECT_EQ(filled.interfaceOrientation, c.tree.interfaceOrientation);
    }
}

TEST(TreeGeometry, TouchPointsFollowTheSpaceAndTheTurns) {
    struct Case {
        const char* name;
        AccessibilityTree tree;
        Point point;
        std::optional<std::int64_t> engineTurns;
        Size engineSize;
        NormalizedPoint expected;
    };
    AccessibilityTree landscapePanel = panelTree();
    landscapePanel.displaySize = Size{844, 390};
    AccessibilityTree panelOwnTurns = panelTree();
    panelOwnTurns.interfaceOrientation = 4;  // one quarter turn
    AccessibilityTree appTurnedWithEngine = applicationTree("Maps", Rect(0, 0, 844, 390));
    appTurnedWithEngine.interfaceOrientation = 4;
    AccessibilityTree appTurnedAgainstEngine = applicationTree("Maps", Rect(0, 0, 844, 390));
    appTurnedAgainstEngine.interfaceOrientation = 4;
    AccessibilityTree appUnknownTurns = applicationTree("Maps");

    // Panel points are divided by the upright application size, never by the engine's: (39, 84.4)
    // gives (0.1, 0.1), and one turn maps (x, y) to (1 - y, x), here (0.9, 0.1). Application
    // points are divided by the engine's size when both agree on the turns: 211 / 1688 = 0.125.
    // When the engine stands upright and the application is turned once, (0.25, 0.25) is turned
    // back to (0.25, 0.75). If either side's turns are unknown, the application's point is not
    // turned. Points outside the screen stay outside.
    const std::vector<Case> cases = {
        {"panel centre", landscapePanel, {195, 422}, 0, {844, 390}, {0.5, 0.5}},
        {"panel origin turned by the engine", landscapePanel, {0, 0}, 1, {844, 390}, {1, 0}},
        {"panel point turned by the engine", landscapePanel, {39, 84.4}, 1, {844, 390}, {0.9, 0.1}},
        {"panel turned by its own turns", panelOwnTurns, {39, 84.4}, std::nullopt, {390, 844}, {0.9, 0.1}},
        {"panel without turns", panelTree(), {39, 84.4}, std::nullopt, {100, 100}, {0.1, 0.1}},
        {"application turned like the engine", appTurnedWithEngine, {211, 97.5}, 1, {1688, 780}, {0.125, 0.125}},
        {"application turned against the engine", appTurnedAgainstEngine, {211, 97.5}, 0, {390, 844},
         {0.25, 0.75}},
        {"application when the engine knows no turns", appTurnedAgainstEngine, {211, 97.5}, std::nullopt,
         {1688, 780}, {0.125, 0.125}},
        {"application without turns", appUnknownTurns, {39, 84.4}, 2, {390, 844}, {0.1, 0.1}},
        {"not clamped", appUnknownTurns, {-39, 1688}, 0, {390, 844}, {-0.1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectNearNormalized(c.tree.touchPoint(c.point, c.engineTurns, c.engineSize), c.expected);
    }
}

TEST(TreeGeometry, PanelPointsTurnBetweenTheInterfaceAndTheUprightPanel) {
    // The panel of 390 × 844 with the interface turned once shows 844 × 390:
    // its upright origin is the interface's top-right corner.
    AccessibilityTree turned = panelTree().withDisplay({390, 844}, 1);
    ASSERT_EQ(turned.screenSize(), (Size{844, 390}));
    expectNearPoint(turned.interfacePoint({0, 0}), {844, 0});
    // Despite the name, the result is in points of the upright panel, not in fractions; it undoes
    // interfacePoint.
    expectNearPoint(turned.normalizedPoint({844, 0}), {0, 0});
    expectNearPoint(turned.interfacePoint({150, 24}), {820, 150});
    // Two opposite corners, (150, 24) and (240, 44), land on (820, 150) and (800, 240). The
    // rectangle is rebuilt from the smaller coordinates, so the width and height swap and stay
    // positive.
    const Rect control = turned.interfaceRect(Rect(150, 24, 90, 20));
    EXPECT_NEAR(control.origin.x, 800, 1e-9);
    EXPECT_NEAR(control.origin.y, 150, 1e-9);
    EXPECT_NEAR(control.size.width, 20, 1e-9);
    EXPECT_NEAR(control.size.height, 90, 1e-9);

    const std::vector<Point> points = {{0, 0}, {12.5, 300}, {389, 843}, {200, 17.25}, {-5, 900}};
    // From -1 to 4 covers every quarter turn and the wrap at both ends. The two conversions must
    // undo each other in both orders, also for points off the screen and for a display size given
    // on its side.
    for (std::int64_t turns = -1; turns <= 4; ++turns) {
        for (const Size size : {Size{390, 844}, Size{844, 390}}) {
            const AccessibilityTree tree = panelTree().withDisplay(size, turns);
            for (const auto& p : points) {
                SCOPED_TRACE(::testing::Message() << "turns " << turns << " size " << size.width << " point " << p.x
                                                  << "," << p.y);
                expectNearPoint(tree.interfacePoint(tree.normalizedPoint(p)), p);
                expectNearPoint(tree.normalizedPoint(tree.interfacePoint(p)), p);
            }
        }
    }

    // Application trees and panels of unknown size keep their points.
    AccessibilityTree application = applicationTree("Maps");
    // One quarter turn is set on both trees, so points left as they are show that the turn is
    // ignored, not that there was none.
    application.interfaceOrientation = 4;
    AccessibilityTree sizeless = panelTree(Rect(0, 0, 0, 0));
    sizeless.interfaceOrientation = 4;
    for (const auto* tree : {&application, &sizeless}) {
        EXPECT_EQ(tree->normalizedPoint({10, 20}), (Point{10, 20}));
        EXPECT_EQ(tree->interfacePoint({10, 20}), (Point{10, 20}));
        // Even where nothing is turned, a negative size is straightened: x 30 - 10 = 20 and y 40 -
        // 20 = 20, with sides of 10 and 20.
        EXPECT_EQ(tree->interfaceRect(Rect(30, 40, -10, -20)), Rect(20, 20, 10, 20));
    }
}
