/*
 * Decodes JSON text with AccessibilityTree::fromJSON and compares the resulting trees and nodes
 * field by field. The tests for single elements go through lastNode, which wraps them in a reply
 * and hands it to decodedTree, while tests of whole replies call decodedTree or fromJSON directly.
 * Together they fix two levels of tolerance: a bad field inside an element falls back to its
 * default, while a reply of the wrong shape throws. The cases share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility/AccessibilityTree.h"

using namespace tolvane;

namespace {

// Generation 9 and receipt time 100 are fixed, so tests can expect them. No separate reading time
// is passed, which makes asOf fall back to 100. An isFull of nullopt leaves the answer to the
// reply's own "full".
AccessibilityTree decodedTree(const std::string& json, std::optional<bool> isFull = std::nullopt) {
    return AccessibilityTree::fromJSON(json, 9, isFull, 100.0);
}

// The one node of a reply whose "nodes" holds the given elements, the last taken.
AccessibilityTree::Node lastNode(const std::string& elements) {
    // The text is spliced between the brackets, so it may hold several elements parted by commas.
    // It must hold at least one, since back() needs a node to return.
    const auto tree = decodedTree(R"({"nodes":[)" + elements + "]}");
    EXPECT_FALSE(tree.nodes.empty());
    return tree.nodes.back();
}

}  // namespace

TEST(AccessibilityTreeJSON, ReadsEveryField) {
    // The unknown keys "extra" and "more" must not disturb decoding. The last two arguments are
    // the time of receipt and the earlier time the reading stands for, kept apart here so that a
    // mix-up shows.
    const auto tree = AccessibilityTree::fromJSON(
        R"({"nodes":[
              {"y":"Application","l":"Mail","pid":812,"f":[0,0,390,844],"o":"app"},
              {"p":0,"d":1,"o":"b1","y":"Button","l":"Send","v":"x","id":"send","h":"Sends","ph":"To",
               "u":"https://a.example/p","t":["Button","Header"],"f":[-999999,2.5,30,40],"c":[15,22],
               "e":0,"s":1,"fo":1,"hl":2,"extra":[1]}],
            "full":true,"truncated":25,"orientation":3,"more":{}})",
        4, std::nullopt, 50.0, 49.5);
    EXPECT_EQ(tree.generation, 4u);
    EXPECT_TRUE(tree.isFull);
    EXPECT_EQ(tree.receivedAt, 50.0);
    EXPECT_EQ(tree.asOf, 49.5);
    EXPECT_EQ(tree.truncated, 25);
    EXPECT_EQ(tree.interfaceOrientation, 3);
    EXPECT_FALSE(tree.isLikelyStale || tree.idsArePlaces || tree.isCovered || tree.displaySize || tree.displayTurns);
    ASSERT_EQ(tree.nodes.size(), 2u);

    AccessibilityTree::Node app;
    app.type = "Application";
    app.objectID = "app";
    app.label = "Mail";
    app.pid = 812;
    app.frame = Rect(0, 0, 390, 844);
    // The element has no "e", and a missing "e" decodes as enabled. A Node built by hand starts
    // disabled, so the expected one has to say so.
    app.isEnabled = true;
    // Comparing the whole node also catches a field that was filled although the reply never gave
    // it.
    EXPECT_EQ(tree.nodes[0], app);

    AccessibilityTree::Node button;
    button.index = 1;
    button.parent = 0;
    button.depth = 1;
    button.objectID = "b1";
    button.type = "Button";
    button.label = "Send";
    button.value = "x";
    button.identifier = "send";
    button.hint = "Sends";
    button.placeholder = "To";
    button.url = "https://a.example/p";
    button.traits = {"Button", "Header"};
    button.frame = Rect(-999999, 2.5, 30, 40);
    button.activationPoint = Point{15, 22};
    button.isEnabled = false;
    button.isSelected = true;
    button.isFocused = true;
    button.headingLevel = 2;
    EXPECT_EQ(tree.nodes[1], button);
}

TEST(AccessibilityTreeJSON, MissingAndWrongFieldsTakeDefaults) {
    // An element with no keys is still a node. Its type reads "Other" and it counts as enabled,
    // while the optional fields stay absent rather than becoming empty strings or zeros.
    const auto bare = lastNode("{}");
    EXPECT_EQ(bare.parent, std::nullopt);
    EXPECT_EQ(bare.depth, 0);
    EXPECT_EQ(bare.objectID, "");
    EXPECT_EQ(bare.type, "Other");
    EXPECT_FALSE(bare.label || bare.value || bare.identifier || bare.hint || bare.placeholder || bare.url);
    EXPECT_TRUE(bare.traits.empty());
    EXPECT_FALSE(bare.frame || bare.activationPoint || bare.headingLevel || bare.pid);
    EXPECT_TRUE(bare.isEnabled);
    EXPECT_FALSE(bare.isSelected || bare.isFocused);

    // Each value here has the wrong JSON kind for its key. Strings that look like numbers aren't
    // converted, so "e":"0" leaves the node enabled and "s":"1" leaves it unselected. One element
    // that isn't a string drops the whole list of traits, "Button" included.
    const auto wrong = lastNode(R"({"p":"0","d":"3","o":5,"y":null,"l":1,"v":true,"t":["Button",1],"e":"0",
                                   "s":"1","fo":[1],"hl":"2","pid":{}})");
    EXPECT_EQ(wrong.type, "Other");
    EXPECT_FALSE(wrong.label || wrong.value || wrong.headingLevel || wrong.pid || wrong.parent);
    EXPECT_EQ(wrong.depth, 0);
    EXPECT_EQ(wrong.objectID, "");
    EXPECT_TRUE(wrong.traits.empty());
    EXPECT_TRUE(wrong.isEnabled);
    EXPECT_FALSE(wrong.isSelected || wrong.isFocused);
}

// Fractions are cut before the value is judged: a parent of 1.9 becomes 1 and -0.5 becomes 0, both
// valid, while 0.7 for "e" becomes 0 and disables. After the cut, 0 is what disables and 1 is what
// selects, so "e":2 stays enabled and "s":2 stays unselected. A parent must come before its child:
// 2 would be the node itself, and 5, -1 and 1e300 name no earlier node either.
TEST(AccessibilityTreeJSON, NumbersCutTowardZeroAndBooleansCount) {
    struct Case {
        const char* element;
        std::optional<std::int64_t> parent;
        bool isEnabled;
        bool isSelected;
        std::optional<std::int64_t> headingLevel;
    };
    // Each element is the third in its reply, so parents 0 and 1 exist.
    const std::vector<Case> cases = {
        {R"({"p":1})", 1, true, false, {}},
        {R"({"p":5})", {}, true, false, {}},
        {R"({"p":2})", {}, true, false, {}},
        {R"({"p":-1})", {}, true, false, {}},
        {R"({"p":1.9})", 1, true, false, {}},
        {R"({"p":-0.5})", 0, true, false, {}},
        {R"({"p":true})", 1, true, false, {}},
        {R"({"p":1e300})", {}, true, false, {}},
        {R"({"e":2})", {}, true, false, {}},
        {R"({"e":0})", {}, false, false, {}},
        {R"({"e":0.7})", {}, false, false, {}},
        {R"({"e":false})", {}, false, false, {}},
        {R"({"s":2})", {}, true, false, {}},
        {R"({"s":1.5})", {}, true, true, {}},
        {R"({"s":true})", {}, true, true, {}},
        {R"({"hl":3.99})", {}, true, false, 3},
        {R"({"hl":-2.5})", {}, true, false, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // Two empty elements go first, which puts the tested one at index 2.
        const auto node = lastNode(std::string("{},{},") + c.element);
        EXPECT_EQ(node.parent, c.parent);
        EXPECT_EQ(node.isEnabled, c.isEnabled);
        EXPECT_EQ(node.isSelected, c.isSelected);
        EXPECT_EQ(node.headingLevel, c.headingLevel);
    }
}

TEST(AccessibilityTreeJSON, FramesAndPointsNeedExactFiniteSmallNumbers) {
    struct Case {
        const char* element;
        std::optional<Rect> frame;
        std::optional<Point> point;
    };
    // A frame needs exactly four numbers and a point exactly two, each with a magnitude below
    // 1000000: 999999.5 passes, 1000000 does not. One bad number drops the whole frame or point,
    // but the two are judged apart, so a good frame survives a bad "c". Here too true counts as 1,
    // and negative sizes are kept as sent.
    const std::vector<Case> cases = {
        {R"({"f":[1,2,3,4],"c":[5,6]})", Rect(1, 2, 3, 4), Point{5, 6}},
        {R"({"f":[1,2,3],"c":[5,6,7]})", {}, {}},
        {R"({"f":[1,2,1000000,4],"c":[-1000000,6]})", {}, {}},
        {R"({"f":[1,2,999999.5,4],"c":[-999999.5,6]})", Rect(1, 2, 999999.5, 4), Point{-999999.5, 6}},
        {R"({"f":[1,"2",3,4],"c":[5,null]})", {}, {}},
        {R"({"f":[1,2,3,4,5],"c":[5]})", {}, {}},
        {R"({"f":[1,2,3,true],"c":{"x":1,"y":2}})", Rect(1, 2, 3, 1), {}},
        {R"({"f":[-5,-6,-3,-4]})", Rect(-5, -6, -3, -4), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        const auto node = lastNode(c.element);
        EXPECT_EQ(node.frame, c.frame);
        EXPECT_EQ(node.activationPoint, c.point);
    }
}

TEST(AccessibilityTreeJSON, RepliesThatAreNotTrees) {
    struct Case {
        const char* reply;
        std::optional<std::string> decodeError;  // else the JSON reader's error
    };
    // A string under "error" wins over "nodes", even when it is empty; an error of another kind is
    // ignored. One element that isn't an object spoils the whole list. Bare scalars, cut-off text
    // and 1e400, which overflows a double, end in the JSON reader's exception instead of a
    // DecodeError.
    const std::vector<Case> cases = {
        {R"({"error":"no app is frontmost","nodes":[]})", "accessibility tree: no app is frontmost"},
        {R"({"error":""})", "accessibility tree: "},
        {"[]", "accessibility tree: not an object"},
        {R"([{"nodes":[]}])", "accessibility tree: not an object"},
        {"{}", "accessibility tree: no nodes"},
        {R"({"nodes":{}})", "accessibility tree: no nodes"},
        {R"({"nodes":[{},1]})", "accessibility tree: no nodes"},
        {R"({"error":5})", "accessibility tree: no nodes"},
        {R"({"nodes":[)", std::nullopt},
        {R"("nodes")", std::nullopt},
        {"12", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {R"({"nodes":[{"f":[1,2,3,1e400]}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        try {
            decodedTree(c.reply);
            ADD_FAILURE() << "decoded";
        } catch (const AccessibilityTree::DecodeError& error) {
            // A case that expects the reader's error holds nullopt here, which never equals a
            // string, so the wrong kind of exception fails in either branch.
            EXPECT_EQ(c.decodeError, error.description());
            EXPECT_EQ(std::string(error.what()), error.description());
        } catch (const nlohmann::json::exception&) {
            EXPECT_FALSE(c.decodeError);
        }
    }
}

TEST(AccessibilityTreeJSON, EmptyNodesAndWhoDecidesFullness) {
    // An empty list is a valid tree, unlike a missing one, and the numeric "error" doesn't turn it
    // into a failure.
    const auto empty = decodedTree(R"({"error":5,"nodes":[]})");
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_EQ(empty.truncated, 0);
    EXPECT_EQ(empty.interfaceOrientation, std::nullopt);
    EXPECT_EQ(empty.asOf, 100.0);

    struct Case {
        const char* reply;
        std::optional<bool> isFull;
        bool full;
    };
    // The caller's answer outranks the reply in both directions. Without one, "full" must be a
    // real true: the number 1 isn't enough, although element flags do accept numbers.
    const std::vector<Case> cases = {
        {R"({"nodes":[],"full":true})", std::nullopt, true},
        {R"({"nodes":[],"full":true})", false, false},
        {R"({"nodes":[]})", true, true},
        {R"({"nodes":[]})", std::nullopt, false},
        {R"({"nodes":[],"full":1})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(decodedTree(c.reply, c.isFull).isFull, c.full);
    }
}
