/*
 * Checks how accessibility nodes become the rows and counts of a listing, and when that listing is
 * kept as data on a call. The first test turns single nodes into JSON and compares whole objects,
 * so an extra key fails as surely as a missing one. The second runs a small tree with a keyboard
 * through CLIElements::from, once whole and once as a page. The last stores a hand-made record on
 * two calls that differ only in whether they want data.
 */
#include "clirecords/CLIElements.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPCall.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;

// Sets isEnabled so that a row has no disabled flag unless a case clears it. The index is what the
// row's ref is made from.
Node recordNode(std::int64_t index, std::string type, std::optional<std::string> label) {
    Node node;
    node.index = index;
    node.type = std::move(type);
    node.label = std::move(label);
    node.isEnabled = true;
    return node;
}

TEST(CLIElement, ANodeBecomesItsRecordRow) {
    struct Case {
        std::string name;
        Node node;
        json expected;
    };
    std::vector<Case> cases;
    {
        // The ref counts from one: index 0 gives e1, and index 41 in the next case gives e42.
        Node n = recordNode(0, "Button", "OK");
        cases.push_back({"a plain button at index 0", n, {{"ref", "e1"}, {"depth", 0}, {"type", "Button"}, {"label", "OK"}}});
    }
    {
        Node n = recordNode(41, "TextField", "Name");
        n.depth = 3;
        n.placeholder = "Your name";
        // A value equal to the placeholder says nothing new, so the row keeps the placeholder and
        // has no value key.
        n.value = "Your name";
        n.identifier = "name";
        cases.push_back({"a value that repeats the placeholder", n,
                         {{"ref", "e42"}, {"depth", 3}, {"type", "TextField"}, {"label", "Name"}, {"identifier", "name"},
                          {"placeholder", "Your name"}}});
    }
    {
        Node n = recordNode(1, "StaticText", "Total");
        n.value = "Total";
        cases.push_back({"a value that repeats the label", n,
                         {{"ref", "e2"}, {"depth", 0}, {"type", "StaticText"}, {"label", "Total"}}});
    }
    {
        Node n = recordNode(1, "StaticText", "Total");
        // The comparison with the label is exact, so a difference in case is enough to keep the
        // value.
        n.value = "total";
        cases.push_back({"a value that differs in case only", n,
                         {{"ref", "e2"}, {"depth", 0}, {"type", "StaticText"}, {"label", "Total"}, {"value", "total"}}});
    }
    {
        Node n = recordNode(2, "Switch", "Wi-Fi");
        // A switch keeps its raw value and also gets on, here true for the value 1. The other
        // flags appear only when they differ from the usual state, which is why the plain button
        // above has none.
        n.value = "1";
        n.isSelected = true;
        n.isFocused = true;
        n.isEnabled = false;
        n.url = "https://example.org/a/b";
        cases.push_back({"flags and a switch's state", n,
                         {{"ref", "e3"}, {"depth", 0}, {"type", "Switch"}, {"label", "Wi-Fi"}, {"value", "1"},
                          {"url", "https://example.org/a/b"}, {"selected", true}, {"disabled", true},
                          {"focused", true}, {"on", true}}});
    }
    {
        Node n = recordNode(3, "StaticText", "Settings");
        // The trait alone makes the row a heading, written as level 0 until the node knows its
        // level.
        n.traits = {"Header"};
        cases.push_back({"a heading without a level", n,
                         {{"ref", "e4"}, {"depth", 0}, {"type", "StaticText"}, {"label", "Settings"}, {"heading", 0}}});
        n.headingLevel = 2;
        cases.push_back({"a heading with its level", n,
                         {{"ref", "e4"}, {"depth", 0}, {"type", "StaticText"}, {"label", "Settings"}, {"heading", 2}}});
    }
    {
        // The tap point lies 8 points left of the frame's middle.
        Node n = recordNode(4, "Cell", std::nullopt);
        // Coordinates are rounded to the nearest half point by doubling, rounding and halving:
        // 0.25 gives 0.5, 10.24 gives 10.0 and 20.26 gives 20.5.
        n.frame = Rect(0.25, 10.24, 100, 20.26);
        // The middle is (50.25, 20.37) and this point is (42.25, 20.37). A distance of exactly 8
        // still counts as the middle, so the row has no tap.
        n.activationPoint = Point{0.25 + 100.0 / 2 - 8, 10.24 + 20.26 / 2};
        cases.push_back({"a tap point 8 points from the middle", n,
                         {{"ref", "e5"}, {"depth", 0}, {"type", "Cell"},
                          {"frame", {{"x", 0.5}, {"y", 10.0}, {"width", 100.0}, {"height", 20.5}}}}});
        // This lies 40 points left of the middle, so the tap is listed, rounded like the frame:
        // 10.25 becomes 10.5 and 20.13 becomes 20.0.
        n.activationPoint = Point{10.25, 20.13};
        cases.push_back({"a tap point further away, to the half point", n,
                         {{"ref", "e5"}, {"depth", 0}, {"type", "Cell"},
                          {"frame", {{"x", 0.5}, {"y", 10.0}, {"width", 100.0}, {"height", 20.5}}},
                          {"tap", {{"x", 10.5}, {"y", 20.0}}}}});
        // Doubled, -20.25 is -40.5, which rounds to -41 and so to -20.5. The tap point is 5 across
        // and 4 down from the middle (-15.25, 5), about 6.4 points, so no tap is listed.
        n.frame = Rect(-20.25, 0, 10, 10);
        n.activationPoint = Point{-10.25, 9};
        cases.push_back({"negative coordinates round away from zero", n,
                         {{"ref", "e5"}, {"depth", 0}, {"type", "Cell"},
                          {"frame", {{"x", -20.5}, {"y", 0.0}, {"width", 10.0}, {"height", 10.0}}}}});
        // The distance is measured from the frame's middle, so without a frame even a far point
        // gives no tap.
        n.frame.reset();
        n.activationPoint = Point{300, 300};
        cases.push_back({"no frame, no tap", n, {{"ref", "e5"}, {"depth", 0}, {"type", "Cell"}}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json(CLIElement::from(c.node)), c.expected);
    }
}

TEST(CLIElements, AListingKeepsItsRowsCountsAndState) {
    // A keyboard: letter keys and the key that switches layouts.
    const std::vector<std::string> fifteenLetters{"q", "w", "e", "r", "t", "y", "u", "i",
                                                  "o", "p", "a", "s", "d", "f", "g"};
    // Below starts at y 900 on a screen 844 high and is counted as offscreen. Hidden lies within
    // the keyboard's area and is counted as underKeyboard. The keys fold into a single row, which
    // leaves three rows: the application, the text field and the keys.
    auto tree = testing::treeFromJSON(
        R"([{"y":"Application","l":"Notes","f":[0,0,390,844]},)"
        R"({"y":"TextField","p":0,"d":1,"l":"Title","f":[20,100,350,44]},)"
        R"({"y":"Button","p":0,"d":1,"l":"Below","f":[20,900,350,44]},)"
        R"({"y":"Button","p":0,"d":1,"l":"Hidden","f":[0,505,20,20]},)" +
        testing::keyElements(fifteenLetters, 0, 1) +
        R"(,{"y":"Key","p":0,"d":1,"l":"Next keyboard","f":[150,500,10,40]}])");
    // These two become quickPass and mayBeOutOfDate in the record.
    tree.isFull = false;
    tree.isLikelyStale = true;
    const Size screen{390.3, 844};

    AccessibilityTree::ListOptions options;
    const auto record = CLIElements::from(tree, screen, options);
    EXPECT_EQ(record.app, "Notes");
    // The screen is rounded to half points too: 390.3 becomes 390.5.
    EXPECT_EQ(record.screen, (CLISize{390.5, 844}));
    EXPECT_EQ(record.source, "accessibility");
    EXPECT_EQ(record.quickPass, true);
    EXPECT_EQ(record.mayBeOutOfDate, true);
    EXPECT_EQ(record.offscreen, 1);
    EXPECT_EQ(record.underKeyboard, 1);
    EXPECT_EQ(record.note, std::nullopt);
    ASSERT_EQ(record.elements.size(), 3u);
    EXPECT_EQ(record.elements[0].type, "Application");
    EXPECT_EQ(record.elements[1].ref, "e2");
    EXPECT_EQ(record.elements[2].type, "Keys");
    // The row stands for many nodes, so it has no ref of a single one.
    EXPECT_EQ(record.elements[2].ref, std::nullopt);
    EXPECT_EQ(record.elements[2].depth, 1);
    EXPECT_EQ(record.elements[2].label, tree.keyboard(screen)->keysSummary());

    // Of the three rows, the offset passes over the application and the limit leaves room for
    // Title alone. The omitted count is 1 although two rows are not on the page.
    options.maxElements = 1;
    options.offset = 1;
    const auto page = CLIElements::from(tree, screen, options);
    ASSERT_EQ(page.elements.size(), 1u);
    EXPECT_EQ(page.elements[0].label, "Title");
    EXPECT_EQ(page.omitted, 1);
}

TEST(CLIElements, IsStoredCompactWithSortedKeysOnlyForACallThatWantsData) {
    CLIElements record;
    record.source = "ocr";
    CLIElement text;
    text.type = "Text";
    text.label = "a/b";
    text.frame = CLIRect{1, 2, 3, 4.5};
    record.elements.push_back(text);
    record.omitted = 2;
    record.note = "no tree";

    // The second argument is the only difference between the two calls: with false, storeRecord
    // must leave structured unset.
    auto agent = std::make_shared<MCPCall>(std::nullopt, false);
    storeRecord(agent, record);
    EXPECT_EQ(agent->structured.get(), std::nullopt);

    auto cli = std::make_shared<MCPCall>(std::nullopt, true);
    // Text already stored must be replaced, not added to.
    cli->structured.set("earlier");
    storeRecord(cli, record);
    // Zero counts are written, while fields without a value, such as app, screen, ref and depth,
    // leave no key.
    EXPECT_EQ(cli->structured.get(),
              R"({"elements":[{"frame":{"height":4.5,"width":3.0,"x":1.0,"y":2.0},"label":"a/b","type":"Text"}],)"
              R"("note":"no tree","offscreen":0,"omitted":2,"source":"ocr","underKeyboard":0})");
}

}  // namespace
}  // namespace tolvane
