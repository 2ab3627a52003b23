/*
 * Checks which elements a text query finds in an accessibility tree, and how process ids and
 * ancestry follow the parent links. The trees are built node by node, and a node names its parent
 * by position, so the order of the appends is part of each fixture: inserting a node in the middle
 * shifts the parents and the expected results after it. Matches are compared as lists of indexes,
 * while find is held to a stricter answer, one element or none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "foundation/TolvaneError.h"

using namespace tolvane;

namespace {

using MatchNode = AccessibilityTree::Node;
using MatchMode = AccessibilityTree::MatchFilter::Mode;

const Size matchScreen{390, 844};

// Appends a node whose index is its position in the tree, and returns a reference to the stored
// node so that a caller can set further fields. Use the reference before the next append, which
// may move the nodes. The parent is stored unchecked, so a test can name one that does not exist.
MatchNode& appendMatchNode(AccessibilityTree& tree, std::string type, std::optional<std::string> label,
                           std::optional<Rect> frame, std::optional<std::int64_t> parent) {
    MatchNode node;
    node.index = static_cast<std::int64_t>(tree.nodes.size());
    node.parent = parent;
    node.type = std::move(type);
    node.label = std::move(label);
    node.frame = frame;
    node.isEnabled = true;
    tree.nodes.push_back(node);
    return tree.nodes.back();
}

// A settings screen: a table of cells (one holding its own switch), elements
// drawn over the table that are not its children, and elements that no
// search should reach.
AccessibilityTree settingsScreen() {
    AccessibilityTree tree;
    appendMatchNode(tree, "Application", "Settings", Rect(0, 0, 390, 844), std::nullopt).pid = 42;   // 0
    // Spans y 100 to 600. It has the same label as one of its cells, which lets the tests tell the
    // container from its content.
    appendMatchNode(tree, "Table", "Bluetooth", Rect(0, 100, 390, 500), 0);                           // 1
    appendMatchNode(tree, "Cell", "Wi-Fi", Rect(0, 100, 390, 44), 1);                                 // 2
    appendMatchNode(tree, "Switch", "Wi-Fi", Rect(320, 106, 51, 31), 2);                              // 3
    appendMatchNode(tree, "Cell", "Bluetooth", Rect(0, 144, 390, 44), 1);                             // 4
    // A child of the application, not of the table. It sticks out of the table by half a point on
    // the left, the right and the bottom (600.5 against 600), and must still count as inside it.
    appendMatchNode(tree, "Cell", "Bluetooth devices", Rect(-0.5, 560, 391, 40.5), 0);                // 5
    // Starts 40 points below the table's end, so it is outside by position as well as by parent.
    appendMatchNode(tree, "Cell", "Bluetooth elsewhere", Rect(0, 640, 390, 44), 0);                   // 6
    appendMatchNode(tree, "Button", "Done", Rect(300, 40, 80, 44), 0);                                // 7
    appendMatchNode(tree, "Button", "Done", Rect(20, 700, 80, 44), 0);                                // 8
    appendMatchNode(tree, "StaticText", "About", Rect(0, 0, 0, 0), 0).activationPoint = Point{50, 620}; // 9
    appendMatchNode(tree, "StaticText", "Legal", Rect(0, 650, 0, 20), 0);                             // 10
    appendMatchNode(tree, "Button", "Help", Rect(200, 760, 80, 44), 0).hint = "Legal notices";        // 11
    // The cell's text is 24 characters long and its switch's is 7, so the two can be ranked by
    // length, unlike the Wi-Fi pair with its equal labels.
    appendMatchNode(tree, "Cell", "Personal Hotspot sharing", Rect(0, 300, 390, 44), 1);              // 12
    appendMatchNode(tree, "Switch", "Hotspot", Rect(320, 306, 51, 31), 12);                           // 13
    // This is the last append, so the reference stays valid while the two fields are set.
    auto& search = appendMatchNode(tree, "SearchField", std::nullopt, Rect(0, 60, 290, 36), 0);       // 14
    search.placeholder = "Search settings";
    search.identifier = "settings-search";
    return tree;
}

// Keeps the order of the results, so comparing with a list also checks the order in which elements
// are found.
std::vector<std::int64_t> indexesOf(const std::vector<MatchNode>& found) {
    std::vector<std::int64_t> indexes;
    for (const auto& node : found) indexes.push_back(node.index);
    return indexes;
}

}  // namespace

TEST(ElementMatching, FiltersNarrowByTypeAndContainingElement) {
    const auto tree = settingsScreen();
    const MatchNode& table = tree.nodes[1];
    struct Case {
        const char* name;
        const char* query;
        AccessibilityTree::MatchFilter filter;
        std::vector<std::int64_t> found;
    };
    // Without a type, "wi-fi" fits cell 2 and its switch 3, and only the cell is reported. For
    // "hotspot", contains prefers switch 13 with its shorter text. A regex counts both as 7
    // characters, the query's length, so cell 12 stays, as in the Wi-Fi tie. Node 1 is also
    // labelled Bluetooth, but it is missing from {4, 5, 6} and is found when its type is asked
    // for. Types are compared without regard to case, as SWITCH and table show.
    const std::vector<Case> cases = {
        {"a cell and its own switch are one place", "wi-fi", {}, {2}},
        {"type picks the switch", "wi-fi", {"SWITCH", std::nullopt, MatchMode::best}, {3}},
        {"type that nothing has", "wi-fi", {"Slider", std::nullopt, MatchMode::best}, {}},
        {"children and elements drawn inside", "bluetooth", {std::nullopt, table, MatchMode::contains}, {4, 5}},
        {"without the containing element", "bluetooth", {std::nullopt, std::nullopt, MatchMode::contains}, {4, 5, 6}},
        {"never the containing element itself", "bluetooth", {"Table", table, MatchMode::contains}, {}},
        {"the containing element by type alone", "bluetooth", {"table", std::nullopt, MatchMode::exact}, {1}},
        {"shortest text wins a shared place", "hotspot", {std::nullopt, std::nullopt, MatchMode::contains}, {13}},
        {"a regex match counts the query's length", "hotspot", {std::nullopt, std::nullopt, MatchMode::regex}, {12}},
        {"placeholder and identifier are searched", "search settings", {}, {14}},
        {"identifier", "settings-search", {std::nullopt, std::nullopt, MatchMode::exact}, {14}},
        {"hint is not searched", "notices", {}, {}},
        {"a frame without size is kept by its activation point", "about", {}, {9}},
        {"a frame without size and no activation point", "legal", {}, {}},
        {"application nodes never match", "settings", {std::nullopt, std::nullopt, MatchMode::exact}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indexesOf(tree.matches(c.query, matchScreen, c.filter)), c.found);
    }
}

// A counter's button that gives its count as its value, as the Apple
// devices do, shows the text an Android one gives as one: "Count 3".
TEST(ElementMatching, ALabelAndItsValueReadTogetherAreTheElementsText) {
    AccessibilityTree tree;
    appendMatchNode(tree, "Application", "Counter", Rect(0, 0, 390, 844), std::nullopt).pid = 7;  // 0
    appendMatchNode(tree, "Button", "Count", Rect(20, 120, 350, 50), 0).value = "3";                 // 1
    appendMatchNode(tree, "Slider", "Volume", Rect(20, 200, 350, 40), 0).value = "50%";              // 2
    struct Case {
        const char* query;
        MatchMode mode;
        bool shownText;
        std::vector<std::int64_t> found;
    };
    // The text tried is the label, a space and the value. "t 3" is found only because the match
    // may run across that space. The joined text is found with shownText off as well as on.
    const std::vector<Case> cases = {
        {"Count 3", MatchMode::best, false, {1}},
        {"count 3", MatchMode::exact, false, {1}},
        {"Count 3", MatchMode::contains, true, {1}},
        {"t 3", MatchMode::contains, false, {1}},
        {"Count \\d", MatchMode::regex, false, {1}},
        {"Volume 50%", MatchMode::best, true, {2}},
        // Another count, or the words in the other order, is not the text.
        {"Count 4", MatchMode::best, true, {}},
        {"3 Count", MatchMode::best, false, {}},
        // The label alone still names the button, and the value alone too.
        {"Count", MatchMode::exact, false, {1}},
        {"50%", MatchMode::exact, false, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The fields are given by position: type, containing element, mode, shownText. The first
        // two stay empty, so the query and the mode alone decide.
        const AccessibilityTree::MatchFilter filter{std::nullopt, std::nullopt, c.mode, c.shownText};
        EXPECT_EQ(indexesOf(tree.matches(c.query, matchScreen, filter)), c.found);
    }
}

TEST(ElementMatching, ARegexThatBacktracksWithoutEndIsRefused) {
    AccessibilityTree tree;
    appendMatchNode(tree, "Application", "Notes", Rect(0, 0, 390, 844), std::nullopt).pid = 5;
    // Forty letters can be split among the nested repeats in 2^39 ways, and the closing "b" makes
    // the end anchor fail for each split that takes them all. A backtracking matcher would try
    // them one after another.
    appendMatchNode(tree, "StaticText", std::string(40, 'a') + "b", Rect(0, 100, 390, 20), 0);
    const AccessibilityTree::MatchFilter regex{std::nullopt, std::nullopt, MatchMode::regex};
    // The error is caught by hand because its message, code and inputSent value are all checked.
    // Reaching the line after the call means that nothing was thrown, which has to fail the test.
    try {
        tree.matches("(a+)+$", matchScreen, regex);
        ADD_FAILURE() << "the runaway pattern was not refused";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "Nothing was sent: the regular expression in text took too long to match (it "
                               "backtracks too much); write a simpler one.");
        EXPECT_EQ(e.code(), ToolErrorCode::invalidArguments);
        EXPECT_EQ(e.inputSent(), false);
    }
    // Only the start of a very long text is searched.
    appendMatchNode(tree, "TextView", std::string(5000, 'x') + "needle", Rect(0, 200, 390, 300), 0);
    // The run of x is at the very start of node 2 and is found. "needle" begins 5000 characters in
    // and is not reached, which gives an empty result and not an error.
    EXPECT_EQ(indexesOf(tree.matches("x{3}", matchScreen, regex)), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(indexesOf(tree.matches("needle", matchScreen, regex)), (std::vector<std::int64_t>{}));
}

TEST(ElementMatching, FindAnswersOnlyForOneElement) {
    const auto tree = settingsScreen();
    EXPECT_EQ(indexesOf(tree.matches("done", matchScreen)), (std::vector<std::int64_t>{7, 8}));
    // Two buttons, 7 and 8, are labelled Done, and find gives nothing when the choice is open.
    EXPECT_EQ(tree.find("done", matchScreen), std::nullopt);
    // Spaces around the query and its case do not matter. The cell and its switch count as one
    // place, so there is a single answer. The assertion has to come before the next line, which
    // reads through the optional.
    ASSERT_TRUE(tree.find("  WI-FI ", matchScreen));
    EXPECT_EQ(tree.find("  WI-FI ", matchScreen)->index, 2);
    EXPECT_EQ(tree.find("nothing like it", matchScreen), std::nullopt);
    // An empty query finds nothing, although every text contains the empty string.
    EXPECT_EQ(tree.find("", matchScreen), std::nullopt);
}

TEST(ElementMatching, ElementsUnderTheKeyboardDoNotMatch) {
    AccessibilityTree tree;
    appendMatchNode(tree, "Application", "Notes", Rect(0, 0, 390, 844), std::nullopt).pid = 5;
    // The container's type is Other and not Keyboard, so the keyboard has to be recognised by the
    // keys in it.
    appendMatchNode(tree, "Other", std::nullopt, Rect(0, 500, 390, 344), 0);  // the keys' container
    double x = 0;
    // The letters become nodes 2 to 9. They start 48 points apart, and the last ends at x 380,
    // within the screen.
    for (const char* letter : {"q", "w", "e", "r", "t", "y", "u", "i"}) {
        appendMatchNode(tree, "Key", letter, Rect(x, 520, 44, 44), 1);
        x += 48;
    }
    appendMatchNode(tree, "Button", "Next keyboard", Rect(0, 780, 40, 40), 1);
    // Node 11 lies below the letter keys, which end at y 564, but inside the container, which runs
    // from y 500 to 844. Node 12 has the same text at y 200, so only position can separate the
    // two.
    appendMatchNode(tree, "StaticText", "Quick note", Rect(100, 600, 100, 20), 0);  // under the keys
    appendMatchNode(tree, "StaticText", "Quick note", Rect(100, 200, 100, 20), 0);  // above them
    const auto found = tree.matches("quick note", matchScreen);
    EXPECT_EQ(indexesOf(found), (std::vector<std::int64_t>{12}));
    // Keys themselves are no covered elements.
    EXPECT_EQ(indexesOf(tree.matches("q", matchScreen, {std::nullopt, std::nullopt, MatchMode::exact})),
              (std::vector<std::int64_t>{2}));
}

TEST(ElementMatching, ProcessIDComesFromTheNearestAncestorWithOne) {
    AccessibilityTree tree;
    appendMatchNode(tree, "Application", "Mail", Rect(0, 0, 390, 844), std::nullopt).pid = 42;  // 0
    appendMatchNode(tree, "Other", std::nullopt, Rect(0, 0, 390, 400), 0);                       // 1
    appendMatchNode(tree, "StaticText", "Inbox", Rect(0, 0, 100, 20), 1);                        // 2
    // Has a process id of its own under an application with another, so the search upwards must
    // stop here for node 4 and not go on to 42.
    appendMatchNode(tree, "Window", std::nullopt, Rect(0, 400, 390, 444), 0).pid = 77;           // 3
    appendMatchNode(tree, "Button", "Send", Rect(0, 400, 100, 44), 3);                           // 4
    appendMatchNode(tree, "Other", "Loose", Rect(0, 0, 10, 10), std::nullopt);                   // 5
    // Names a parent that is not in the tree. The search must end there without a result, both for
    // this node and for node 7 below it.
    appendMatchNode(tree, "Other", "Stray", Rect(0, 0, 10, 10), 99);                             // 6
    appendMatchNode(tree, "Other", "Under the stray", Rect(0, 0, 10, 10), 6);                    // 7
    struct Case {
        std::int64_t node;
        std::optional<std::int64_t> pid;
    };
    const Case cases[] = {{0, 42}, {1, 42}, {2, 42}, {3, 77}, {4, 77}, {5, std::nullopt}, {6, std::nullopt},
                          {7, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(tree.processID(tree.nodes[static_cast<std::size_t>(c.node)]), c.pid);
    }
    EXPECT_TRUE(tree.isAncestor(tree.nodes[0], tree.nodes[2]));
    EXPECT_TRUE(tree.isAncestor(tree.nodes[1], tree.nodes[2]));
    EXPECT_FALSE(tree.isAncestor(tree.nodes[2], tree.nodes[1]));
    // A node is not its own ancestor, and the check below shows that nodes in neighbouring
    // branches are not related either.
    EXPECT_FALSE(tree.isAncestor(tree.nodes[2], tree.nodes[2]));
    EXPECT_FALSE(tree.isAncestor(tree.nodes[3], tree.nodes[2]));
}
