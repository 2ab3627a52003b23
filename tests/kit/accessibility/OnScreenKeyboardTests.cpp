/*
 * Checks how a tree's on-screen keyboard is found, described and kept apart from the elements
 * behind it. A tree built from JSON is asked for its keyboard at a given screen size, and the
 * resulting board tells its next-keyboard element, its script and a text that signs its layout.
 * The last test asks the tree itself whether the keyboard would take a tap meant for an element.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "tests/kit/accessibility/TreeFixtures.h"

using namespace tolvane;
using tolvane::testing::keyElements;
using tolvane::testing::treeFromJSON;

namespace {

const Size onScreenPhone{390, 844};

// Turns the pointers into strings, because GoogleTest prints a const char* inside a container
// together with its address.
std::vector<std::string> characters(const std::vector<const char*>& list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(OnScreenKeyboard, TheNextKeyboardElementIsAVisibleKeyOrButtonNamedInAnyLanguage) {
    struct Case {
        const char* elements;
        std::optional<std::int64_t> next;
    };
    // Either the label or the id may carry the name, and case is ignored. A static text, an
    // element with a pid of its own here, and a frame starting at y 900 on a screen 844 high are
    // passed over. The last case shows that a missing frame does not rule an element out, and that
    // "Next" alone is not a match.
    const std::vector<Case> cases = {
        {R"([{"y":"Button","l":"Clavier suivant","f":[0,780,40,40]}])", 0},
        {R"([{"y":"Button","l":"下一个键盘","f":[0,780,40,40]}])", 0},
        {R"([{"y":"Other","t":["Button"],"l":"next KEYBOARD","f":[0,780,40,40]}])", 0},
        {R"([{"y":"Key","id":"Следующая клавиатура","f":[0,780,40,40]}])", 0},
        {R"([{"y":"Button","l":"Globe","id":"Next keyboard","f":[0,780,40,40]}])", 0},
        {R"([{"y":"StaticText","l":"Next keyboard","f":[0,780,40,40]}])", {}},
        {R"([{"y":"Button","l":"Next keyboard","pid":3,"f":[0,780,40,40]}])", {}},
        {R"([{"y":"Button","l":"Next keyboard","f":[0,900,40,40]}])", {}},
        {R"([{"y":"Button","l":"Next","f":[0,780,40,40]},{"y":"Button","l":"Next keyboard"}])", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        const auto board = treeFromJSON(c.elements).keyboard(onScreenPhone);
        EXPECT_EQ(board ? std::optional<std::int64_t>(board->nextKeyboard->index) : std::nullopt, c.next);
    }
}

TEST(OnScreenKeyboard, LettersTellTheScriptTheKeyboardTypes) {
    struct Case {
        std::vector<const char*> letters;
        std::optional<bool> typesLatin;
        std::optional<std::string> script;
    };
    // Latin needs a majority: three to one is Latin, two to two is not. A script is named only for
    // a board that does not type Latin, and without letters both answers stay empty.
    const std::vector<Case> cases = {
        {{"a", "b", "c", "д"}, true, std::nullopt},
        {{"a", "b", "д", "ж"}, false, "Cyrillic"},
        {{"α", "д"}, false, "Cyrillic"},
        {{"α", "β", "д"}, false, "Greek"},
        {{"ㅂ", "ㅈ", "ㄷ"}, false, "Korean"},
        {{"ק", "ר", "א"}, false, "Hebrew"},
        {{"ç", "é"}, true, std::nullopt},
        {{"1", "2", "3"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(characters(c.letters)));
        AccessibilityTree::Keyboard board;
        // Fills the board by hand, without a tree, and leaves digits out of its letters. Looking
        // at the first byte is enough, since no multi-byte UTF-8 character starts with a byte in
        // the range of the digits.
        for (const auto* letter : c.letters)
            if (letter[0] < '0' || letter[0] > '9') board.letters.emplace_back(letter);
        EXPECT_EQ(board.typesLatin(), c.typesLatin);
        EXPECT_EQ(board.script(), c.script);
    }
}

TEST(OnScreenKeyboard, KeyTextSignsTheLayout) {
    const auto letters = treeFromJSON("[" + keyElements({"q", "w", "e"}) +
                                      R"(,{"y":"Button","l":"Next keyboard","f":[0,780,40,40]}])");
    const auto board = letters.keyboard(onScreenPhone);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->keyText(), "qwe→Next keyboard");

    // Without letters the labels are joined by bars instead. The delete key has no label and adds
    // nothing, and no next-keyboard name follows the arrow.
    const auto keypad = treeFromJSON("[" + keyElements({"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}) +
                                     R"(,{"y":"Key","id":"delete","f":[0,550,40,40]}])");
    const auto pad = keypad.keyboard(onScreenPhone);
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->letters.empty());
    EXPECT_EQ(pad->keyText(), "1|2|3|4|5|6|7|8|9|0→");

    // Only the first 20 keys count, labelled or not.
    std::vector<std::string> symbols;
    for (int i = 0; i < 25; ++i) symbols.push_back(std::to_string(i % 10) + "%");
    // The unlabelled shift key comes first and uses up one of the 20 places, so 19 symbols remain:
    // 0% to 9%, then 0% to 8%.
    auto many = treeFromJSON(std::string("[") + R"({"y":"Key","id":"shift","f":[0,550,40,40]},)" + keyElements(symbols) + "]");
    const auto manyBoard = many.keyboard(onScreenPhone);
    ASSERT_TRUE(manyBoard);
    EXPECT_EQ(manyBoard->keyText(), "0%|1%|2%|3%|4%|5%|6%|7%|8%|9%|0%|1%|2%|3%|4%|5%|6%|7%|8%→");
}

TEST(OnScreenKeyboard, ATapOnTheKeyboardDoesNotReachTheElement) {
    const auto tree = treeFromJSON(R"([
        {"y":"Application","pid":1,"f":[0,0,390,844]},
        {"y":"Keyboard","p":0,"f":[0,500,100,40]},
        {"y":"Key","p":1,"l":"a","f":[0,500,50,40]},
        {"y":"Key","p":1,"id":"shift","f":[50,500,50,40]},
        {"y":"Button","l":"Send","f":[0,480,200,60]},
        {"y":"Button","l":"Next keyboard","f":[100,500,40,40]}])");
    const auto& send = tree.nodes[4];
    struct Case {
        std::int64_t node;
        Point at;
        bool covers;
    };
    // The key and the next-keyboard button together span x 0 to 140 and y 500 to 540, beyond the
    // Keyboard node's own width of 100. Half a point outside the top left still counts, but x
    // 140.5 does not. The keyboard's own parts are never covered by it in these cases.
    const std::vector<Case> cases = {
        {4, {10, 510}, true},      {4, {10, 490}, false},    {4, {139, 539}, true},
        {4, {-0.5, 499.5}, true},  {4, {140.5, 510}, false}, {4, {10, 540.4}, true},
        {2, {10, 510}, false},     {1, {10, 510}, false},    {5, {110, 510}, false},
        {0, {10, 510}, false},  // the application holds the keys
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " at " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        EXPECT_EQ(tree.keyboardCovers(tree.nodes[static_cast<std::size_t>(c.node)], c.at, onScreenPhone), c.covers);
    }
    const auto noKeyboard = treeFromJSON(R"([{"y":"Button","l":"Send","f":[0,480,200,60]}])");
    EXPECT_FALSE(noKeyboard.keyboardCovers(send, {10, 510}, onScreenPhone));
}
