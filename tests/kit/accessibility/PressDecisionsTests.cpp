/*
 * Checks two decisions made from an accessibility tree: whether an element deserves a reason for a
 * careful press, being small or covered by another control, and which text rectangles are worth
 * probing in a picture. The press cases build a small screen from short element records and turn
 * the answer into text for comparison. The probe cases go from filtering single texts, through
 * thinning out long lists, to placing the frames of a turned panel in the picture.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "accessibility/AccessibilityTree.h"

using namespace tolvane;

namespace {

using PressNode = AccessibilityTree::Node;

// The defaults describe an enabled child of the application without a pid of its own, so a case
// spells out only what differs. Cases fill the fields by position, so their order matters.
struct PressElement {
    std::string type;
    std::optional<Rect> frame;
    std::optional<std::int64_t> parent = 0;
    std::vector<std::string> traits = {};
    bool enabled = true;
    std::optional<std::int64_t> pid = std::nullopt;
};

// An application node (pid 42, the whole screen) and then the elements.
AccessibilityTree pressScreen(const std::vector<PressElement>& elements) {
    AccessibilityTree tree;
    PressNode application;
    application.type = "Application";
    application.label = "Shop";
    application.pid = 42;
    application.isEnabled = true;
    application.frame = Rect(0, 0, 390, 844);
    tree.nodes.push_back(application);
    for (const auto& element : elements) {
        PressNode node;
        // The index must equal the node's position in the list, because parents refer to it. The
        // application holds 0, so the first element gets 1 and is called e2 in the answers.
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        node.type = element.type;
        node.frame = element.frame;
        node.parent = element.parent;
        node.traits = element.traits;
        node.isEnabled = element.enabled;
        node.pid = element.pid;
        tree.nodes.push_back(node);
    }
    return tree;
}

// The answer as text: "small", "covered by eN" or "none".
std::string pressAnswer(const std::optional<AccessibilityTree::PressReason>& reason) {
    if (!reason) return "none";
    if (reason->isSmall()) return "small";
    return "covered by e" + std::to_string(reason->coveredBy()->index + 1);
}

// Compares with a small tolerance, since turning a frame is floating-point arithmetic, and names
// the side that differs.
void expectNearRect(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << "x";
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << "y";
    EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << "width";
    EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << "height";
}

}  // namespace

TEST(PressDecisions, PressReasonTellsSmallAndCoveredElements) {
    struct Case {
        const char* name;
        std::vector<PressElement> elements;
        std::int64_t element;  // index of the element pressed
        Point point;
        const char* answer;
    };
    const Rect icon(20, 20, 30, 30);
    const Point onIcon{35, 35};
    const Rect row(0, 0, 300, 60);
    // One short side makes an element small: 43.5 by 100 is small, 100 by 50 is not. Being covered
    // takes precedence over being small, and also applies to large elements. The covering control
    // must be enabled, contain the point, belong to the same process and be neither ancestor nor
    // descendant. It must also be strictly larger: 45 by 20 and 30 by 30 are both 900, so that
    // control does not count. A pid set on the control itself rules it out here, even 42, the
    // application's own.
    const std::vector<Case> cases = {
        {"small button", {{"Button", icon}}, 1, onIcon, "small"},
        {"large button", {{"Button", Rect(20, 20, 100, 50)}}, 1, {70, 45}, "none"},
        {"narrow but tall button", {{"Button", Rect(20, 20, 43.5, 100)}}, 1, {30, 45}, "small"},
        {"disabled button", {{"Button", icon, 0, {}, false}}, 1, onIcon, "none"},
        {"key", {{"Key", icon}}, 1, onIcon, "none"},
        {"button with the key trait", {{"Button", icon, 0, {"Keyboard Key"}}}, 1, onIcon, "none"},
        {"application node", {}, 0, onIcon, "none"},
        {"static text", {{"StaticText", icon}}, 1, onIcon, "none"},
        {"static text with the link trait", {{"StaticText", icon, 0, {"Link"}}}, 1, onIcon, "small"},
        {"without frame", {{"Button", std::nullopt}}, 1, onIcon, "none"},
        {"empty frame", {{"Button", Rect(20, 20, 0, 30)}}, 1, onIcon, "none"},
        {"inside its own cell", {{"Cell", row}, {"Icon", icon, 1}}, 2, onIcon, "small"},
        {"under a button that is no ancestor", {{"Button", row}, {"Icon", icon}}, 2, onIcon, "covered by e2"},
        {"the first covering control wins", {{"Cell", row}, {"Button", row}, {"Icon", icon}}, 3, onIcon,
         "covered by e2"},
        {"a larger control below it in the tree", {{"Icon", icon}, {"Button", row}}, 1, onIcon, "covered by e3"},
        {"over a child larger than itself", {{"Button", icon}, {"Button", row, 1}}, 1, onIcon, "small"},
        {"control of another process",
         {{"Window", Rect(0, 0, 390, 844), 0, {}, true, 77}, {"Button", row, 1}, {"Icon", icon}}, 3, onIcon,
         "small"},
        {"both in another process", {{"Window", Rect(0, 0, 390, 844), 0, {}, true, 77}, {"Button", row, 1},
                                     {"Icon", icon, 1}},
         3, onIcon, "covered by e3"},
        {"both without a process", {{"Button", row, std::nullopt}, {"Icon", icon, std::nullopt}}, 2, onIcon,
         "covered by e2"},
        {"disabled control over it", {{"Button", row, 0, {}, false}, {"Icon", icon}}, 2, onIcon, "small"},
        {"control with a pid over it", {{"Button", row, 0, {}, true, 42}, {"Icon", icon}}, 2, onIcon, "small"},
        {"text over it", {{"StaticText", row}, {"Icon", icon}}, 2, onIcon, "small"},
        {"key over it", {{"Key", row}, {"Icon", icon}}, 2, onIcon, "small"},
        {"control beside the point", {{"Button", Rect(0, 100, 300, 60)}, {"Icon", icon}}, 2, onIcon, "small"},
        {"point on the control's far edge", {{"Button", Rect(0, 0, 35, 60)}, {"Icon", icon}}, 2, onIcon, "small"},
        {"control of the same area", {{"Button", Rect(0, 0, 45, 20)}, {"Icon", icon}}, 2, {21, 19.5}, "small"},
        {"large element under a larger control", {{"Button", Rect(0, 0, 390, 844)}, {"Button", row}}, 2, {10, 10},
         "covered by e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = pressScreen(c.elements);
        EXPECT_EQ(pressAnswer(tree.pressReason(tree.nodes[static_cast<std::size_t>(c.element)], c.point)), c.answer);
    }

    // Reasons are equal, and hash alike, when their covering nodes are.
    using Reason = AccessibilityTree::PressReason;
    const auto tree = pressScreen({{"Button", row}, {"Icon", icon}});
    const auto reason = tree.pressReason(tree.nodes[2], onIcon);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, Reason::covered(tree.nodes[1]));
    EXPECT_EQ(std::hash<Reason>{}(*reason), std::hash<Reason>{}(Reason::covered(tree.nodes[1])));
    // A copy that keeps its index but is one point taller, so equality must look at more than the
    // index.
    auto moved = tree.nodes[1];
    moved.frame = Rect(0, 0, 300, 61);
    EXPECT_NE(*reason, Reason::covered(moved));
    EXPECT_NE(*reason, Reason::small());
    EXPECT_EQ(Reason::small(), Reason::small());
    // The first two entries are equal, which leaves two in the set. That works only if equal
    // reasons also hash alike.
    const std::unordered_set<Reason> reasons{*reason, Reason::covered(tree.nodes[1]), Reason::small()};
    EXPECT_EQ(reasons.size(), 2u);
}

TEST(PressDecisions, InkProbesAreTheTextsThatShow) {
    auto text = [](std::string type, Rect frame, std::optional<std::string> label,
                   std::optional<std::string> value = std::nullopt) {
        PressNode node;
        node.type = std::move(type);
        node.frame = frame;
        node.parent = 0;
        node.label = std::move(label);
        node.value = std::move(value);
        return node;
    };
    AccessibilityTree tree = pressScreen({});
    // Takes each node by value, because the elements of an initializer list are const and the
    // index still has to be set. Numbering starts at 1, after the application, as the remarks on
    // the right count.
    for (auto node : {
             text("StaticText", Rect(10, 10, 100, 20), "Title"),                  // 1: a probe
             text("Image", Rect(10, 40, 100, 100), "Photo"),                      // 2: image
             text("Other", Rect(0, 150, 390, 100), "Card"),                       // 3: has a child
             text("StaticText", Rect(10, 160, 100, 20), "In the card", {}),       // 4: a probe
             text("StaticText", Rect(10, 200, 100, 20), "", ""),                  // 5: no text
             text("StaticText", Rect(10, 230, 100, 20), std::nullopt, "42 %"),    // 6: a value is text
             text("StaticText", Rect(10, 260, 2.5, 20), "Thin"),                  // 7: too thin
             text("StaticText", Rect(10, 290, 100, 2.9), "Flat"),                 // 8: too low
             text("StaticText", Rect(0, 300, 390, 300), "Banner"),                // 9: over a quarter
             text("StaticText", Rect(0, 300, 195, 422), "Quarter"),               // 10: exactly a quarter
             text("StaticText", Rect(380, 700, 40, 20), "Clipped"),               // 11: cut by the edge
             text("StaticText", Rect(388, 740, 40, 20), "Sliver"),                // 12: cut to 2 points
             text("StaticText", Rect(10, 900, 100, 20), "Below"),                 // 13: off the picture
         }) {
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        tree.nodes.push_back(node);
    }
    // Moves the second text into the card. This gives node 3 a child, which is what keeps the card
    // from being a probe.
    tree.nodes[4].parent = 3;
    // The helper always sets a frame, so it is removed afterwards to get a text that has none.
    std::optional<PressNode> unframed = text("StaticText", Rect(), "No frame");
    unframed->frame.reset();
    unframed->index = static_cast<std::int64_t>(tree.nodes.size());
    tree.nodes.push_back(*unframed);

    const Size picture{390, 844};
    // The quarter is inclusive: 195 by 422 is 82290, exactly a fourth of 390 by 844. Frames are
    // cut to the picture before their size is judged: the one at x 380 keeps 10 of its 40 points
    // and stays, the one at x 388 keeps 2 and is dropped.
    const std::vector<Rect> expected = {Rect(10, 10, 100, 20), Rect(10, 160, 100, 20), Rect(10, 230, 100, 20),
                                        Rect(0, 300, 195, 422), Rect(380, 700, 10, 20)};
    EXPECT_EQ(tree.inkProbes(picture, 40), expected);
    EXPECT_EQ(tree.inkProbes(picture, 5), expected);
    // Two places for five probes give steps of 2.5, so positions 0 and 2.5 rounded down to 2 are
    // taken, not simply the first two.
    EXPECT_EQ(tree.inkProbes(picture, 2), (std::vector<Rect>{expected[0], expected[2]}));
    EXPECT_TRUE(tree.inkProbes(picture, 0).empty());
    // A picture without area, or with a negative side, yields no probes rather than an error.
    EXPECT_TRUE(tree.inkProbes({0, 844}, 40).empty());
    EXPECT_TRUE(tree.inkProbes({390, -1}, 40).empty());

    // A place function decides where each frame lies in the picture.
    const auto doubled = tree.inkProbes({780, 1688}, 40, [](const Rect& frame) {
        return Rect(frame.origin.x * 2, frame.origin.y * 2, frame.size.width * 2, frame.size.height * 2);
    });
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(doubled.empty());
    EXPECT_EQ(doubled.front(), Rect(20, 20, 200, 40));
}

TEST(PressDecisions, ManyProbesAreSpreadEvenly) {
    auto screenOf = [](int count) {
        AccessibilityTree tree = pressScreen({});
        for (int i = 0; i < count; ++i) {
            PressNode node;
            node.index = static_cast<std::int64_t>(tree.nodes.size());
            node.type = "StaticText";
            node.label = "Row " + std::to_string(i);
            // Rows are 8 apart and 5 high, so they do not overlap, and row 99 ends at 797, still
            // inside the picture. The count is thus reduced by the limit alone.
            node.frame = Rect(0, 8.0 * i, 10, 5);
            tree.nodes.push_back(node);
        }
        return tree;
    };
    const auto hundred = screenOf(100).inkProbes({390, 844}, 40);
    ASSERT_EQ(hundred.size(), 40u);
    // Entry i is row i * 100 / 40 rounded down: 2.5 gives 2, 7.5 gives 7. The last entry, 39,
    // gives 97.5 and so row 97, not the last row of the screen.
    const std::vector<int> rows = {0, 2, 5, 7, 10, 12, 15, 17};
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(hundred[i].origin.y, 8.0 * rows[i]) << i;
    EXPECT_EQ(hundred.back().origin.y, 8.0 * 97);
    EXPECT_EQ(screenOf(30).inkProbes({390, 844}, 40).size(), 30u);
    EXPECT_EQ(screenOf(40).inkProbes({390, 844}, 40).size(), 40u);
}

TEST(PressDecisions, PanelTextsAreProbedWhereThePictureShowsThem) {
    // A panel reading (no application label) turned once on a landscape
    // picture: the upright panel's top-left text shows at the top right.
    AccessibilityTree tree = pressScreen({});
    tree.nodes[0].label.reset();
    tree.displaySize = Size{844, 390};
    tree.displayTurns = 1;
    PressNode title;
    title.index = 1;
    title.parent = 0;
    title.type = "StaticText";
    title.label = "Clock";
    // A turn swaps the sides and moves the top edge to the right: the 100 by 50 frame becomes 50
    // wide and 100 high, and its x is 844 - 50 = 794.
    title.frame = Rect(0, 0, 100, 50);
    tree.nodes.push_back(title);

    const auto probes = tree.inkProbes({844, 390}, 40);
    ASSERT_EQ(probes.size(), 1u);
    expectNearRect(probes[0], Rect(794, 0, 50, 100));

    // The engine's own placing gives the same picture rectangle.
    expectNearRect(tree.pictureRect(title.frame.value(), 1, {844, 390}), Rect(794, 0, 50, 100));
    // The place function replaces the tree's own placing. If the frame were turned by both, it
    // would not end at the same rectangle as above.
    const auto placed = tree.inkProbes({844, 390}, 40, [&](const Rect& frame) {
        return tree.pictureRect(frame, 1, {844, 390});
    });
    ASSERT_EQ(placed.size(), 1u);
    expectNearRect(placed[0], Rect(794, 0, 50, 100));

    // An application's tree is already in the picture's orientation and size.
    const auto app = pressScreen({});
    expectNearRect(app.pictureRect(Rect(10, 20, 100, 50), 0, {390, 844}), Rect(10, 20, 100, 50));
    // The negative size is turned round, 110 - 100 = 10 and 70 - 50 = 20. Nothing is scaled
    // although the picture is twice as large, and a missing number of turns leaves the frame
    // upright.
    expectNearRect(app.pictureRect(Rect(110, 70, -100, -50), std::nullopt, {780, 1688}), Rect(10, 20, 100, 50));
}
