/*
 * Checks what can be asked of an AccessibilityTree once it exists: tap points, visible texts, the
 * on-screen keyboard, searches by text, refs, and finding a node again in a later reading. The
 * trees are built by hand with add, which keeps each node's index equal to its position, and most
 * tests then run a table of cases against them. Questions about visibility take a screen size,
 * usually the shared phone constant. Nodes start out disabled and without optional fields, so a
 * test sets just what its question depends on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"

using namespace tolvane;
using Node = AccessibilityTree::Node;

namespace {

// The visible area runs from 0 to 390 across and 0 to 844 down, so nodes placed at y = 900 are
// below the screen.
const Size phone{390, 844};

// The returned reference points into the tree's vector, and the next add may move that storage.
// Finish setting a node's fields before adding another. A parent is given by index and should
// already be in the tree.
Node& add(AccessibilityTree& tree, std::string type, std::optional<Rect> frame,
          std::optional<std::int64_t> parent = std::nullopt) {
    Node node;
    node.index = static_cast<std::int64_t>(tree.nodes.size());
    node.parent = parent;
    node.type = std::move(type);
    node.frame = frame;
    tree.nodes.push_back(node);
    return tree.nodes.back();
}

// A container at index 0 holding `count` keys labelled with the given
// characters in one row at y = 500, then `extra` returned for more keys.
AccessibilityTree keyRow(const std::vector<std::string>& labels, std::optional<std::string> markerID = std::nullopt) {
    // Keys sit edge to edge, 10 wide, so key i starts at x = 10 * i. The marker stands apart at y
    // = 700 and is known by its identifier alone, with no label, so it doesn't add to the letters
    // or digits. Keys and marker are children of the container at index 0.
    AccessibilityTree tree;
    add(tree, "Keyboard", Rect(0, 480, 390, 300));
    for (std::size_t i = 0; i < labels.size(); ++i)
        add(tree, "Key", Rect(10.0 * static_cast<double>(i), 500, 10, 40), 0).label = labels[i];
    if (markerID) add(tree, "Key", Rect(0, 700, 40, 40), 0).identifier = markerID;
    return tree;
}

// Splits by byte, so the text must be ASCII; a character of several bytes would fall apart into
// invalid labels.
std::vector<std::string> letters(const std::string& ascii) {
    std::vector<std::string> out;
    for (char c : ascii) out.emplace_back(1, c);
    return out;
}

}  // namespace

TEST(AccessibilityTree, TapPointPrefersAnActivationPointOnTheElement) {
    Node node;
    node.frame = Rect(10, 10, 100, 40);
    // The frame spans x from 10 to 110, and a point slightly outside still counts as on the
    // element: 110.5 is used as it is. At 111.5 the point is given up for the frame's centre, (10
    // + 100 / 2, 10 + 40 / 2) = (60, 30). An infinite coordinate falls back the same way.
    node.activationPoint = Point{110.5, 30};  // 0.5 outside
    EXPECT_EQ(node.tapPoint(), (Point{110.5, 30}));
    node.activationPoint = Point{111.5, 30};  // 1.5 outside
    EXPECT_EQ(node.tapPoint(), (Point{60, 30}));
    node.activationPoint = Point{std::numeric_limits<double>::infinity(), 30};
    EXPECT_EQ(node.tapPoint(), (Point{60, 30}));
    node.frame.reset();
    // With neither a frame nor a finite activation point there is nothing to tap.
    EXPECT_EQ(node.tapPoint(), std::nullopt);
}

TEST(AccessibilityTree, VisibilityTextsAndElements) {
    AccessibilityTree tree;
    add(tree, "Application", Rect(0, 0, 390, 844)).pid = 7;
    add(tree, "StaticText", Rect(0, 40, 390, 30), 0).label = "Title";
    auto& field = add(tree, "TextField", Rect(0, 100, 390, 40), 0);
    field.label = "Name";
    field.value = "Anna";
    add(tree, "StaticText", Rect(0, 900, 390, 30), 0).label = "Below";
    add(tree, "StaticText", Rect(389.5, 200, 10, 10), 0).label = "Sliver";
    add(tree, "StaticText", Rect(0, 843.5, 10, 0.5), 0).label = "Hairline";
    add(tree, "StaticText", Rect(0, 843.6, 10, 0.5), 0).label = "Cut hairline";
    // The field gives its label first and then its value. "Below" starts under the screen's edge,
    // and "Sliver" shows just 0.5 of its width of 10. "Hairline" is only 0.5 high but ends exactly
    // at 844, so it is shown in full and counts; "Cut hairline" ends at 844.1 and does not.
    EXPECT_EQ(tree.texts(phone), (std::vector<std::string>{"Title", "Name", "Anna", "Hairline"}));
    EXPECT_TRUE(tree.hasElements(phone));

    // The application node alone doesn't count as content, but one further node does, even without
    // a frame.
    AccessibilityTree appOnly;
    add(appOnly, "Application", Rect(0, 0, 390, 844));
    EXPECT_FALSE(appOnly.hasElements(phone));
    add(appOnly, "Other", std::nullopt, 0);
    EXPECT_TRUE(appOnly.hasElements(phone));
}

TEST(AccessibilityTree, KeyboardPresence) {
    struct Case {
        const char* name;
        AccessibilityTree tree;
        bool keyboard;
    };
    std::vector<std::string> digits;
    for (int d = 0; d <= 9; ++d) digits.push_back(std::to_string(d));
    // These are the digits 0 to 8, one short of a full keypad.
    std::vector<std::string> nine(digits.begin(), digits.begin() + 9);
    AccessibilityTree nextOnly;
    add(nextOnly, "Button", Rect(0, 780, 40, 40)).label = "  NEXT KEYBOARD ";
    AccessibilityTree nextUmlaut;
    add(nextUmlaut, "Button", Rect(0, 780, 40, 40)).label = "Nachste Tastatur";
    AccessibilityTree nextWordy;
    add(nextWordy, "Button", Rect(0, 780, 40, 40)).label = "Next keyboard, English";
    // The same letters and marker make a keyboard when on screen. Moving every frame down by 1000
    // leaves position as the only reason for the case to fail.
    AccessibilityTree offScreen = keyRow(letters("qwertyuiopasdfghjklzxcvbnm"), "shift");
    for (auto& node : offScreen.nodes)
        if (node.frame) node.frame->origin.y += 1000;

    // A keyboard is recognised in three ways: by a button whose whole label names the next
    // keyboard, by at least eight letters with a shift key, or by all ten digits with a delete
    // key. Labels are compared without regard to case or outer spaces, yet further words such as
    // ", English" rule them out. Letters without a marker aren't enough, so a row of one-letter
    // keys alone is no keyboard.
    const std::vector<Case> cases = {
        {"no keys", keyRow({}), false},
        {"next keyboard button alone", nextOnly, true},
        {"next keyboard without umlaut", nextUmlaut, true},
        {"next keyboard with more words", nextWordy, false},
        {"letters with shift", keyRow(letters("qwertyuiopasdfghjklzxcvbnm"), "Shift"), true},
        {"letters without marker", keyRow(letters("qwertyuiopasdfghjklzxcvbnm")), false},
        {"keypad with delete", keyRow(digits, "delete"), true},
        {"nine digits with delete", keyRow(nine, "delete"), false},
        {"seven letters with shift", keyRow(letters("abcdefg"), "shift"), false},
        {"eight letters with shift", keyRow(letters("abcdefgh"), "shift"), true},
        {"keys below the screen", offScreen, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tree.keyboard(phone).has_value(), c.keyboard);
    }
    // Found through the button alone, the keyboard has no keys and its frame is the button's own.
    auto board = nextOnly.keyboard(phone);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->keys.empty());
    EXPECT_EQ(board->frame, Rect(0, 780, 40, 40));
}

TEST(AccessibilityTree, KeyboardCoversWhatLiesWhollyInsideItsMargin) {
    AccessibilityTree tree;
    add(tree, "Application", Rect(0, 0, 390, 844)).pid = 3;
    add(tree, "Other", Rect(0, 500, 100, 40), 0);  // 1: the keys' container, inside the area
    add(tree, "Key", Rect(0, 500, 50, 40), 1).label = "a";
    add(tree, "Key", Rect(50, 500, 50, 40), 1).identifier = "shift";
    add(tree, "Button", Rect(0, 750, 40, 40)).label = "Next keyboard";  // 4
    add(tree, "StaticText", Rect(10, 505, 20, 20)).label = "under";       // 5
    // This frame reaches 0.5 beyond the keys on each side and still counts as covered. The next
    // one starts a full point to the left, at x = -1, and does not.
    add(tree, "StaticText", Rect(-0.5, 499.5, 101, 41)).label = "margin"; // 6
    add(tree, "StaticText", Rect(-1, 505, 20, 20)).label = "outside";     // 7
    add(tree, "StaticText", Rect(10, 505, 20, 20)).label = "";            // 8
    // Node 8 takes exactly the frame of container 1. Just node 8 is reported as covered; the
    // container that holds the keys is part of the keyboard.
    tree.nodes.back().frame = Rect(0, 500, 100, 40);                       // the keys' row exactly

    auto board = tree.keyboard(phone);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->letters, std::vector<std::string>{"a"});
    // The frame joins the keys, which span y from 500 to 540, with the button, which ends at 790,
    // hence a height of 290. The shift key has no label and so adds nothing to the letters.
    EXPECT_EQ(board->frame, Rect(0, 500, 100, 290));
    EXPECT_EQ(tree.coveredByKeyboard(phone), (std::set<std::int64_t>{5, 6, 8}));
}

TEST(AccessibilityTree, MatchesRankAndMergeElements) {
    using Mode = AccessibilityTree::MatchFilter::Mode;
    // The nodes come in competing groups: "Settings" against a longer label that contains it, a
    // cell against the switch inside it, and three nodes labelled "OK". The numbers beside them
    // are the indexes that the expected results refer to.
    AccessibilityTree tree;
    add(tree, "Application", Rect(0, 0, 390, 844)).pid = 42;
    auto& signIn = add(tree, "Button", Rect(20, 40, 100, 44), 0);  // 1
    signIn.label = "Sign In";
    signIn.isEnabled = true;
    auto& settings = add(tree, "Button", Rect(20, 100, 100, 44), 0);  // 2
    settings.label = "Settings";
    settings.isEnabled = true;
    auto& privacy = add(tree, "Cell", Rect(0, 160, 390, 44), 0);  // 3
    privacy.label = "Settings and Privacy";
    privacy.isEnabled = true;
    auto& cell = add(tree, "Cell", Rect(0, 300, 390, 44), 0);  // 4
    cell.label = "Wi-Fi";
    cell.isEnabled = true;
    auto& toggle = add(tree, "Switch", Rect(320, 306, 51, 31), 4);  // 5
    toggle.label = "Wi-Fi";
    toggle.isEnabled = true;
    auto& okText = add(tree, "StaticText", Rect(20, 400, 100, 20), 0);  // 6
    okText.label = "OK";
    okText.isEnabled = true;
    // Left disabled on purpose, so that the enabled button with the same label has something to
    // beat.
    auto& okOff = add(tree, "Button", Rect(20, 450, 100, 40), 0);  // 7
    okOff.label = "OK";
    auto& okOn = add(tree, "Button", Rect(200, 450, 100, 40), 0);  // 8
    okOn.label = "OK";
    okOn.isEnabled = true;
    auto& field = add(tree, "TextField", Rect(20, 520, 300, 40), 0);  // 9
    field.placeholder = "Café name";
    field.hint = "Hidden words";
    field.isEnabled = true;
    auto& below = add(tree, "Button", Rect(20, 900, 100, 40), 0);  // 10
    below.label = "Far below";
    below.isEnabled = true;

    struct Case {
        const char* query;
        Mode mode;
        std::vector<std::int64_t> found;
        Size screen = phone;
    };
    // In best mode a whole label beats a partial one, an enabled button beats both a disabled one
    // and plain text, and the cell stands for the switch inside it. "cafe" finds "Café name"
    // because accents and placeholders count, while the hint isn't searched. The pattern
    // "^set.*s$" takes "Settings" but not "Settings and Privacy", which ends in y. A blank query
    // or a broken pattern gives no matches instead of an error. A screen of size 0 by 0 lifts the
    // visibility check, which brings back node 10.
    const std::vector<Case> cases = {
        {"  SIGN in ", Mode::best, {1}},
        {"settings", Mode::best, {2}},
        {"settings", Mode::contains, {2, 3}},
        {"settings", Mode::exact, {2}},
        {"wi-fi", Mode::best, {4}},
        {"ok", Mode::best, {8}},
        {"cafe", Mode::best, {9}},
        {"hidden", Mode::best, {}},
        {"   ", Mode::contains, {}},
        {"far below", Mode::best, {}},
        {"far below", Mode::best, {10}, Size{0, 0}},
        {"^set.*s$", Mode::regex, {2}},
        {"[", Mode::regex, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + std::string(rawValue(c.mode)));
        AccessibilityTree::MatchFilter filter;
        filter.mode = c.mode;
        // Indexes are gathered in the order returned, so the comparison checks the ranking as well
        // as the set.
        std::vector<std::int64_t> found;
        for (const auto& node : tree.matches(c.query, c.screen, filter)) found.push_back(node.index);
        EXPECT_EQ(found, c.found);
    }

    AccessibilityTree::MatchFilter narrowed;
    // Narrowing by type, in any case of letters, or to the inside of the cell brings out the
    // switch that the cell otherwise stands for. The cell named in within isn't itself a result.
    narrowed.type = "switch";
    ASSERT_EQ(tree.matches("Wi-Fi", phone, narrowed).size(), 1u);
    EXPECT_EQ(tree.matches("Wi-Fi", phone, narrowed)[0].index, 5);
    narrowed = {};
    narrowed.within = tree.nodes[4];
    ASSERT_EQ(tree.matches("Wi-Fi", phone, narrowed).size(), 1u);
    EXPECT_EQ(tree.matches("Wi-Fi", phone, narrowed)[0].index, 5);
}

TEST(AccessibilityTree, RefsNameNodesByPosition) {
    AccessibilityTree tree;
    for (int i = 0; i < 42; ++i) add(tree, "Other", std::nullopt);
    EXPECT_EQ(tree.nodes[0].ref(), "e1");
    EXPECT_EQ(tree.nodes[41].ref(), "e42");

    struct Case {
        const char* ref;
        std::optional<std::int64_t> index;
    };
    // Refs count from 1, so "e3" is index 2 and "e42" is the last of the 42 nodes. Case, outer
    // spaces and tabs, and leading zeros are forgiven; a newline, an inner space, a sign or
    // trailing letters are not. A number too large for an integer gives no node, just like one
    // past the end.
    const std::vector<Case> cases = {
        {"e3", 2},      {"E3", 2},   {" e3\t", 2}, {"e003", 2}, {"e42", 41}, {"e1", 0},
        {"e0", {}},     {"e", {}},   {"x3", {}},   {"3", {}},   {"e3a", {}}, {"e43", {}},
        {"e-3", {}},    {"e 3", {}}, {"e3\n", {}}, {"", {}},    {"e99999999999999999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const auto found = tree.node(c.ref);
        EXPECT_EQ(found ? std::optional<std::int64_t>(found->index) : std::nullopt, c.index);
    }
    EXPECT_FALSE(AccessibilityTree().node("e1"));
}

TEST(AccessibilityTree, NodeStates) {
    struct Case {
        const char* type;
        std::optional<std::string> value;
        std::vector<std::string> traits;
        std::optional<std::int64_t> pid;
        std::optional<bool> isOn;
        bool isControl;
    };
    // isOn answers for the switch-like types alone, and just for the values "1" and "0"; a Button
    // with "1" has no such state. A trait can make a control of another type: Button or Link does
    // so for images, icons or text, but Adjustable does so for StaticText and not for Image. An
    // application node is never a control, and a pid is enough to make one, so the Button with pid
    // 12 is not.
    const std::vector<Case> cases = {
        {"Switch", "1", {}, {}, true, true},
        {"Toggle", "0", {}, {}, false, true},
        {"CheckBox", "1", {}, {}, true, true},
        {"Switch", "on", {}, {}, std::nullopt, true},
        {"Switch", std::nullopt, {}, {}, std::nullopt, true},
        {"Button", "1", {}, {}, std::nullopt, true},
        {"Image", {}, {"Button"}, {}, {}, true},
        {"Icon", {}, {"Link"}, {}, {}, true},
        {"Image", {}, {}, {}, {}, false},
        {"Image", {}, {"Adjustable"}, {}, {}, false},
        {"StaticText", {}, {"Link"}, {}, {}, true},
        {"StaticText", {}, {"Adjustable"}, {}, {}, true},
        {"StaticText", {}, {"Header"}, {}, {}, false},
        {"ScrollView", {}, {}, {}, {}, true},
        {"Browser", {}, {}, {}, {}, true},
        {"Button", {}, {}, 12, {}, false},
        {"Application", {}, {"Button"}, {}, {}, false},
        {"PickerWheel", {}, {}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.value_or("-"));
        Node node;
        node.type = c.type;
        node.value = c.value;
        node.traits = c.traits;
        node.pid = c.pid;
        EXPECT_EQ(node.isOn(), c.isOn);
        EXPECT_EQ(node.isControl(), c.isControl);
    }
    // Adding or removing a control type has to be matched here, which makes a change to the list a
    // deliberate one.
    EXPECT_EQ(AccessibilityTree::controlTypes().size(), 24u);
}

TEST(AccessibilityTree, NodesCompareWithStandardizedFramesAndSignlessZeros) {
    Node a;
    a.label = "Save";
    a.frame = Rect(10, 20, 30, 40);
    a.activationPoint = Point{0, 5};
    Node b = a;
    // A negative size runs back from the origin: (40 - 30, 60 - 40) gives (10, 20) with size 30 by
    // 40, the same area as in a. Likewise -0.0 equals 0.
    b.frame = Rect(40, 60, -30, -40);
    b.activationPoint = Point{-0.0, 5};
    EXPECT_EQ(a, b);
    // Equal nodes must hash alike, or hashed containers would keep both as different.
    EXPECT_EQ(std::hash<Node>{}(a), std::hash<Node>{}(b));

    // Each entry changes one field, so a field left out of the comparison shows up as an
    // unexpected equality. A new field of Node needs an entry here. The empty strings also check
    // that an empty text differs from an absent one.
    std::vector<std::function<void(Node&)>> changes = {
        [](Node& n) { n.index = 1; },           [](Node& n) { n.parent = 0; },
        [](Node& n) { n.depth = 1; },           [](Node& n) { n.objectID = "x"; },
        [](Node& n) { n.type = "Button"; },     [](Node& n) { n.label.reset(); },
        [](Node& n) { n.value = ""; },          [](Node& n) { n.identifier = ""; },
        [](Node& n) { n.hint = ""; },           [](Node& n) { n.placeholder = ""; },
        [](Node& n) { n.url = ""; },            [](Node& n) { n.traits = {"Button"}; },
        [](Node& n) { n.frame.reset(); },       [](Node& n) { n.activationPoint.reset(); },
        [](Node& n) { n.isEnabled = true; },    [](Node& n) { n.isSelected = true; },
        [](Node& n) { n.isFocused = true; },    [](Node& n) { n.headingLevel = 1; },
        [](Node& n) { n.pid = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // Each change starts from a fresh copy; otherwise earlier changes would hide one that has
        // no effect.
        Node changed = a;
        changes[i](changed);
        EXPECT_NE(changed, a);
    }
}

TEST(AccessibilityTree, ReadingFieldsAndApplication) {
    const AccessibilityTree stated({}, 7, true, 12.5, 11.0, 3, 2);
    EXPECT_EQ(stated.generation, 7u);
    EXPECT_TRUE(stated.isFull);
    EXPECT_EQ(stated.receivedAt, 12.5);
    EXPECT_EQ(stated.asOf, 11.0);
    EXPECT_EQ(stated.truncated, 3);
    EXPECT_EQ(stated.interfaceOrientation, 2);
    EXPECT_FALSE(stated.isLikelyStale || stated.idsArePlaces || stated.isCovered);
    EXPECT_FALSE(stated.displaySize || stated.displayTurns);
    // Without a reading time of its own, a tree counts as read when it was received.
    EXPECT_EQ(AccessibilityTree({}, 1, false, 4.0, std::nullopt, 0, std::nullopt).asOf, 4.0);

    AccessibilityTree tree;
    EXPECT_EQ(tree.appName(), std::nullopt);
    add(tree, "Window", std::nullopt).label = "Window";
    EXPECT_EQ(tree.appName(), std::nullopt);
    add(tree, "Other", std::nullopt).pid = 4;  // a process id makes an application node
    add(tree, "Application", std::nullopt).label = "Mail";
    // The first application node decides, even without a label: the node with pid 4 comes before
    // "Mail", so there is no name until it gets one itself.
    EXPECT_EQ(tree.appName(), std::nullopt);
    tree.nodes[1].label = "Notes";
    EXPECT_EQ(tree.appName(), "Notes");
}

TEST(AccessibilityTree, CoveredWhenFewProbesDrewInk) {
    struct Case {
        std::vector<bool> drawn;
        bool covered;
    };
    // Marks every second probe from the start, so probes(8, 3) sets positions 0, 2 and 4. The
    // inked count must stay within half of count, rounded up, or the index runs past the end.
    auto probes = [](std::size_t count, std::size_t inked) {
        std::vector<bool> drawn(count, false);
        for (std::size_t i = 0; i < inked; ++i) drawn[i * 2] = true;
        return drawn;
    };
    // Fewer than two probes are too few to call a tree covered. Beyond that the share of inked
    // probes decides: a quarter, as 2 of 8 or 1 of 4, still means covered, while 3 of 8 or 1 of 2
    // does not.
    const std::vector<Case> cases = {
        {{}, false},           {{false}, false},     {{true}, false},
        {{false, false}, true}, {{true, false}, false}, {probes(8, 2), true},
        {probes(8, 3), false}, {probes(4, 1), true}, {probes(4, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.drawn));
        EXPECT_EQ(AccessibilityTree::isCoveredGiven(c.drawn), c.covered);
    }
}

TEST(AccessibilityTree, CounterpartWithLastingIds) {
    AccessibilityTree later;
    auto& moved = add(later, "Button", Rect(0, 100, 50, 50));
    moved.objectID = "a";
    moved.label = "Old";
    auto& other = add(later, "Button", Rect(0, 0, 50, 50));
    other.objectID = "b";
    add(later, "Cell", Rect(0, 0, 50, 50)).objectID = "c";

    Node before;
    before.objectID = "a";
    before.type = "Cell";
    before.frame = Rect(0, 0, 50, 50);
    // The node with id "a" has another type, label and frame than the earlier one, and is still
    // its counterpart.
    EXPECT_EQ(later.counterpart(before, false)->index, 0);  // the id alone decides

    before.objectID = "gone";
    EXPECT_FALSE(later.counterpart(before, false));
    // The flag allows a fallback once the id is gone: same type and same frame. Node 1 has that
    // frame too but is a Button, so the Cell at index 2 is found.
    EXPECT_EQ(later.counterpart(before, true)->index, 2);
    before.frame.reset();
    EXPECT_FALSE(later.counterpart(before, true));  // an absent frame never equals a present one

    // With a list of candidates the search stays inside it. Id "a" is still in the tree, but the
    // list holds just "b".
    std::vector<Node> among{later.nodes[1]};
    before.objectID = "a";
    EXPECT_FALSE(later.counterpart(before, among, false));
}

TEST(AccessibilityTree, CounterpartWithPlaceIds) {
    // Each case reads an earlier node against the nodes of a later reading.
    struct Later {
        std::string objectID;
        std::string type;
        std::optional<std::string> label;
        std::optional<Rect> frame;
    };
    struct Case {
        const char* name;
        std::vector<Later> later;
        std::optional<std::int64_t> found;
    };
    const Rect old(0, 100, 100, 40), shifted(0, 300, 100, 40);
    // The earlier node: id "p", a Button at `old`; the label varies by case.
    const std::vector<Case> unlabelled = {
        {"same id, same frame", {{"p", "Button", {}, old}}, 0},
        {"same id moved, another at the old frame",
         {{"p", "Button", {}, shifted}, {"q", "Button", {}, old}}, 1},
        {"same id moved alone", {{"p", "Button", {}, shifted}}, {}},
        {"a later same id is not tried",
         {{"p", "Button", {}, shifted}, {"p", "Button", {}, old}, {"q", "Button", {}, old}}, {}},
        {"two at the old frame", {{"q", "Button", {}, old}, {"r", "Button", {}, old}}, {}},
        {"another type at the old frame", {{"q", "Cell", {}, old}}, {}},
        {"a label where there was none", {{"p", "Button", "", old}}, {}},
    };
    // A label makes the match firmer, so the same id with the same label is accepted wherever it
    // moved. Failing that, a single node with the label will do, and among several the one at the
    // old frame. Labels are compared exactly here: "send" is not "Send".
    const std::vector<Case> labelled = {
        {"same id moved", {{"p", "Button", "Send", shifted}}, 0},
        {"the first same id is taken",
         {{"q", "Button", "Send", shifted}, {"p", "Button", "Send", shifted}, {"p", "Button", "Send", old}}, 1},
        {"only one with the label", {{"q", "Button", "Send", shifted}}, 0},
        {"two with the label, one at the frame",
         {{"q", "Button", "Send", shifted}, {"r", "Button", "Send", old}}, 1},
        {"two with the label elsewhere", {{"q", "Button", "Send", shifted}, {"r", "Button", "Send", shifted}}, {}},
        {"label differs", {{"p", "Button", "send", old}}, {}},
    };
    auto run = [&](const std::vector<Case>& cases, std::optional<std::string> label) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            AccessibilityTree tree;
            // This switches counterpart to the rules for ids that name places. The last argument
            // below stays false, so matches by frame or label come from these rules and not from
            // the fallback used with lasting ids.
            tree.idsArePlaces = true;
            for (const auto& l : c.later) {
                auto& node = add(tree, l.type, l.frame);
                node.objectID = l.objectID;
                node.label = l.label;
            }
            Node before;
            before.objectID = "p";
            before.type = "Button";
            before.label = label;
            before.frame = old;
            const auto found = tree.counterpart(before, false);
            EXPECT_EQ(found ? std::optional<std::int64_t>(found->index) : std::nullopt, c.found);
        }
    };
    run(unlabelled, std::nullopt);
    run(labelled, "Send");
}
