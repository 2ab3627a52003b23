/*
 * Pins down the hash an accessibility tree gives for a screen: fixed values for known trees, then
 * which edits change it, then screens without a usable size. Trees come from short JSON through
 * treeFromJSON, and the size passed to screenHash decides which framed elements count. The edit
 * table compares altered copies with the hash of one unaltered tree, so it would survive a
 * different hash function; the fixed values would not.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "tests/kit/accessibility/TreeFixtures.h"

using namespace tolvane;
using tolvane::testing::treeFromJSON;

namespace {

const Size hashedPhone{390, 844};

const char* const mailElement = R"({"y":"Application","l":"Mail","pid":9,"f":[0,0,390,844]})";

}  // namespace

TEST(ScreenHash, HashesTheVisibleElementsText) {
    // Expected values are FNV-1a of the record text worked out by hand:
    // type, label, value, identifier, placeholder, frame, s, d, f joined by
    // U+001F, each record closed by U+001E.
    struct Case {
        std::string elements;
        const char* hash;
    };
    // An empty string becomes the JSON "[]", a tree without nodes. The Send row has halves, a
    // negative coordinate and fractional sizes, so the rounding of frames is part of its fixed
    // value, and its hint is left out of the hashed text. The last row has no frame but is still
    // hashed, and its accented letter ties the value to the text's bytes.
    const std::vector<Case> cases = {
        {"", "4fd0bfc1"},
        {mailElement, "19e6eb1a"},
        {std::string(mailElement) +
             R"(,{"y":"Button","p":0,"l":"Send","id":"send","f":[2.5,-2.5,100.4,43.6],"s":1,"e":0,"fo":1,"h":"x"})",
         "29db33b9"},
        {R"({"y":"Other","l":"Café","v":"1","ph":"Say"})", "61b70f10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        EXPECT_EQ(treeFromJSON("[" + c.elements + "]").screenHash(hashedPhone), c.hash);
    }
}

TEST(ScreenHash, ChangesWithWhatTheScreenShowsOnly) {
    const auto base = treeFromJSON(std::string("[") + mailElement + R"(,
        {"y":"Button","p":0,"d":1,"o":"b","l":"Send","v":"v","id":"send","ph":"p","h":"Sends","t":["Button"],
         "f":[20,100,100,44],"c":[70,122]},
        {"y":"StaticText","p":0,"d":1,"l":"Note"}])");
    const auto hash = base.screenHash(hashedPhone);
    struct Case {
        const char* change;
        std::function<void(AccessibilityTree&)> apply;
        bool changesHash;
    };
    // The return type must be spelled as a reference: with a deduced type the lambda would return
    // a copy and the edits below would be lost. Index 1 is the button, since the application comes
    // first.
    auto button = [](AccessibilityTree& tree) -> AccessibilityTree::Node& { return tree.nodes[1]; };
    // Frames count in whole points: x 20 becomes 20.4 and still reads 20, while 20.6 reads 21 and
    // height 44.6 reads 45. Adding 1000 to y 100 gives 1100, past the screen's 844, so the button
    // drops out. The note has no frame to place it, so it stays counted whatever its activation
    // point, and its missing value hashes like an empty one.
    const std::vector<Case> cases = {
        {"moved 0.4 points", [&](AccessibilityTree& t) { button(t).frame->origin.x += 0.4; }, false},
        {"moved 0.6 points", [&](AccessibilityTree& t) { button(t).frame->origin.x += 0.6; }, true},
        {"grown 0.6 points", [&](AccessibilityTree& t) { button(t).frame->size.height += 0.6; }, true},
        {"selected", [&](AccessibilityTree& t) { button(t).isSelected = true; }, true},
        {"disabled", [&](AccessibilityTree& t) { button(t).isEnabled = false; }, true},
        {"focused", [&](AccessibilityTree& t) { button(t).isFocused = true; }, true},
        {"label", [&](AccessibilityTree& t) { button(t).label = "Sent"; }, true},
        {"value", [&](AccessibilityTree& t) { button(t).value.reset(); }, true},
        {"identifier", [&](AccessibilityTree& t) { button(t).identifier = "s"; }, true},
        {"placeholder", [&](AccessibilityTree& t) { button(t).placeholder = "q"; }, true},
        {"type", [&](AccessibilityTree& t) { button(t).type = "Link"; }, true},
        {"scrolled off screen", [&](AccessibilityTree& t) { button(t).frame->origin.y += 1000; }, true},
        {"order", [&](AccessibilityTree& t) { std::swap(t.nodes[1], t.nodes[2]); }, true},
        {"hint", [&](AccessibilityTree& t) { button(t).hint = "Other"; }, false},
        {"traits", [&](AccessibilityTree& t) { button(t).traits.clear(); }, false},
        {"depth and parent", [&](AccessibilityTree& t) {
             button(t).depth = 4;
             button(t).parent.reset();
         }, false},
        {"object id", [&](AccessibilityTree& t) { button(t).objectID = "other"; }, false},
        {"activation point", [&](AccessibilityTree& t) { button(t).activationPoint.reset(); }, false},
        {"url", [&](AccessibilityTree& t) { button(t).url = "https://a.example"; }, false},
        {"process id", [&](AccessibilityTree& t) { t.nodes[0].pid = 10; }, false},
        {"frameless element far away", [&](AccessibilityTree& t) { t.nodes[2].activationPoint = Point{0, 5000}; },
         false},
        {"a value equal to the empty text", [&](AccessibilityTree& t) { t.nodes[2].value = ""; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // Each edit gets a fresh copy, so changes never add up from row to row.
        auto changed = base;
        c.apply(changed);
        EXPECT_EQ(changed.screenHash(hashedPhone) != hash, c.changesHash);
    }
}

TEST(ScreenHash, AScreenWithoutSizeCountsEveryNode) {
    const auto tree = treeFromJSON(R"([{"y":"Button","l":"Far","f":[0,5000,10,10]}])");
    // The hash of a tree without nodes stands for "nothing was counted". The button at y 5000 lies
    // below the 844 points of the phone and must give the same.
    const auto empty = AccessibilityTree().screenHash({});
    EXPECT_EQ(tree.screenHash(hashedPhone), empty);
    EXPECT_NE(tree.screenHash({0, 0}), empty);
    // One side that is not positive is enough to switch the visibility test off.
    EXPECT_NE(tree.screenHash({390, -1}), empty);

    // A frame too large for whole points has no frame text.
    auto huge = treeFromJSON(R"([{"f":[0,0,10,10]}])");
    // 1e30 is far beyond a 64-bit integer, so it cannot be written as whole points. The zero
    // screen size keeps the node counted, and the equal hashes show that the whole frame is
    // dropped, not just its width.
    huge.nodes[0].frame->size.width = 1e30;
    EXPECT_EQ(huge.screenHash({0, 0}), "e5ca8f54");
    huge.nodes[0].frame.reset();
    EXPECT_EQ(huge.screenHash({0, 0}), "e5ca8f54");
}
