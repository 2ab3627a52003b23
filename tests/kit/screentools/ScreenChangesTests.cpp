#include "screentools/ScreenChanges.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/TreeFixtures.h"

namespace tolvane {
namespace {

using Node = AccessibilityTree::Node;

using testing::elementNode;

AccessibilityTree shopReading(std::vector<Node> nodes, std::int64_t pid = 7, std::string app = "Shop") {
    return testing::appTree(std::move(nodes), pid, std::move(app));
}

// Twelve elements: a title (e2), the Count button (e3), the Wi-Fi switch
// (e4) and nine lines of text (e5 … e13).
std::vector<Node> shopElements() {
    std::vector<Node> nodes{elementNode("t", "StaticText", "Title", Rect(20, 60, 350, 30)),
                            elementNode("c", "Button", "Count", Rect(20, 120, 350, 50)),
                            elementNode("w", "Switch", "Wi-Fi", Rect(20, 180, 350, 44))};
    nodes[1].value = "0";
    nodes[2].value = "0";
    for (int i = 0; i < 9; ++i)
        nodes.push_back(elementNode("l" + std::to_string(i), "StaticText", "Line " + std::to_string(i),
                                   Rect(20, 240 + 30 * i, 350, 20)));
    return nodes;
}

// A keyboard at the bottom: letter keys and the key that switches layouts.
std::vector<Node> letterKeys() {
    std::vector<Node> keys;
    const std::string letters = "qwertyuiopasdfg";
    for (std::size_t i = 0; i < letters.size(); ++i)
        keys.push_back(elementNode("k" + std::to_string(i), "Key", letters.substr(i, 1),
                                  Rect(10 + 24.0 * static_cast<double>(i), 700, 22, 40)));
    keys.push_back(elementNode("next", "Key", "Next keyboard", Rect(10, 750, 40, 40)));
    return keys;
}

const Size shopPhone{390, 844};

TEST(ScreenChanges, WordsWhatChangedAndTellsWhetherRefsHold) {
    struct Case {
        std::string name;
        std::function<void(std::vector<Node>&)> change;  // turns the earlier nodes into the later ones
        std::vector<std::string> lines;
        std::int64_t unchanged;
        bool refsKept = true;
        bool isNewScreen = false;
    };
    const std::vector<Case> cases{
        {"nothing", [](auto&) {}, {}, 12},
        {"a switch turned on", [](auto& n) { n[2].value = "1"; },
         {"~ e4 Switch \"Wi-Fi\" on (20,180,350,44) (was off)"}, 11},
        {"a value that a plain element gains", [](auto& n) { n[0].value = "Sale"; },
         {"~ e2 StaticText \"Title\" value=\"Sale\" (was plain)"}, 11},
        {"a button that became disabled and selected", [](auto& n) { n[1].isEnabled = false; n[1].isSelected = true; },
         {"~ e3 Button \"Count\" value=\"0\" selected disabled (20,120,350,50) (was value=\"0\")"}, 11},
        {"a new label after all others", [](auto& n) { n.push_back(elementNode("s", "StaticText", "Saved", Rect(20, 600, 350, 20))); },
         {"+ e14 StaticText \"Saved\""}, 12},
        {"a label gone", [](auto& n) { n.erase(n.begin() + 11); }, {"- StaticText \"Line 8\""}, 11},
        {"an element inserted before others", [](auto& n) { n.insert(n.begin(), elementNode("b", "Button", "Back", Rect(0, 20, 60, 30))); },
         {"+ e2 Button \"Back\" (0,20,60,30)"}, 12, false},
        {"moved by 1.5 points", [](auto& n) { n[1].frame = Rect(21.5, 120, 350, 50); }, {}, 12},
        {"moved by 2 points", [](auto& n) { n[1].frame = Rect(20, 122, 350, 50); },
         {"~ e3 Button \"Count\" value=\"0\" (20,122,350,50) (moved)"}, 11},
        {"2 points wider", [](auto& n) { n[1].frame = Rect(20, 120, 352, 50); },
         {"~ e3 Button \"Count\" value=\"0\" (20,120,352,50) (moved)"}, 11},
        {"5 points higher", [](auto& n) { n[1].frame = Rect(20, 120, 350, 55); }, {}, 12},
        {"moved off the screen", [](auto& n) { n[11].frame = Rect(20, 900, 350, 20); }, {"- StaticText \"Line 8\""}, 11},
        {"the keyboard came up", [](auto& n) { for (auto& key : letterKeys()) n.push_back(key); },
         {"The on-screen keyboard came up."}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto later = shopElements();
        c.change(later);
        const ScreenChanges changes(shopReading(shopElements()), shopReading(later), shopPhone);
        EXPECT_EQ(changes.lines(), c.lines);
        EXPECT_EQ(changes.unchanged, c.unchanged);
        EXPECT_EQ(changes.refsKept, c.refsKept);
        EXPECT_EQ(changes.isNewScreen, c.isNewScreen);
    }
}

TEST(ScreenChanges, KeyboardThatWentAwayComesFirstAndItsKeysAreNoChanges) {
    auto earlier = shopElements();
    for (auto& key : letterKeys()) earlier.push_back(key);
    auto later = shopElements();
    later[2].value = "1";
    const ScreenChanges changes(shopReading(earlier), shopReading(later), shopPhone);
    EXPECT_EQ(changes.keyboardShown, false);
    EXPECT_EQ(changes.lines(), (std::vector<std::string>{"The on-screen keyboard went away.",
                                                         "~ e4 Switch \"Wi-Fi\" on (20,180,350,44) (was off)"}));
}

TEST(ScreenChanges, OrdersChangesLaterFirstThenRemovedByEarlierIndex) {
    auto later = shopElements();
    later.erase(later.begin() + 9);  // Line 6
    later.erase(later.begin() + 4);  // Line 1
    later.push_back(elementNode("s", "StaticText", "Saved", Rect(20, 600, 350, 20)));
    later[2].value = "1";
    const ScreenChanges changes(shopReading(shopElements()), shopReading(later), shopPhone);
    ASSERT_EQ(changes.changes.size(), 4u);
    EXPECT_EQ(changes.changes[0].kind, ScreenChanges::Change::Kind::changed);
    EXPECT_EQ(changes.changes[0].was, "off");
    EXPECT_EQ(changes.changes[1].kind, ScreenChanges::Change::Kind::added);
    EXPECT_EQ(changes.changes[2].node.label, "Line 1");
    EXPECT_EQ(changes.changes[3].node.label, "Line 6");
    EXPECT_EQ(changes.changes[3].kind, ScreenChanges::Change::Kind::removed);
    // Line 2 and later took other indexes.
    EXPECT_FALSE(changes.refsKept);
}

TEST(ScreenChanges, AnotherAppOrMostlyOtherElementsIsANewScreen) {
    const auto same = shopElements();
    EXPECT_TRUE(ScreenChanges(shopReading(same, 7), shopReading(same, 8), shopPhone).isNewScreen);
    EXPECT_TRUE(ScreenChanges(shopReading(same, 7, "Shop"), shopReading(same, 7, "Mail"), shopPhone).isNewScreen);

    // Without process ids the names decide.
    auto withoutProcess = [&](std::string app) {
        auto tree = shopReading(same, 7, std::move(app));
        tree.nodes[0].pid.reset();
        return tree;
    };
    EXPECT_TRUE(ScreenChanges(withoutProcess("Shop"), shopReading(same, 7, "Shop"), shopPhone).isNewScreen);
    EXPECT_TRUE(ScreenChanges(withoutProcess("Shop"), withoutProcess("Mail"), shopPhone).isNewScreen);
    EXPECT_FALSE(ScreenChanges(withoutProcess("Shop"), withoutProcess("Shop"), shopPhone).isNewScreen);

    // Of ten elements in each reading, seven replaced makes another screen
    // (2 × 20 < 3 × 14), six don't (40 against 36).
    auto labels = [](const std::string& prefix, int count) {
        std::vector<Node> nodes;
        for (int i = 0; i < count; ++i)
            nodes.push_back(elementNode(prefix + std::to_string(i), "StaticText", prefix + std::to_string(i),
                                       Rect(20, 60 + 30 * i, 350, 20)));
        return nodes;
    };
    for (const auto& [replaced, isNew] : std::vector<std::pair<int, bool>>{{7, true}, {6, false}}) {
        SCOPED_TRACE(replaced);
        auto later = labels("a", 10 - replaced);
        for (auto& node : labels("b", replaced)) later.push_back(node);
        EXPECT_EQ(ScreenChanges(shopReading(labels("a", 10)), shopReading(later), shopPhone).isNewScreen, isNew);
    }
    EXPECT_FALSE(ScreenChanges(shopReading({}), shopReading({}), shopPhone).isNewScreen);
}

TEST(ScreenChanges, ComparesOnlyWhatIsOnTheScreen) {
    std::vector<Node> nodes{elementNode("a", "StaticText", "On", Rect(0, 0, 100, 20)),
                            elementNode("b", "StaticText", "Below", Rect(0, 900, 100, 20)),
                            elementNode("c", "StaticText", "Sliver", Rect(0, 843.5, 100, 20)),
                            elementNode("d", "StaticText", "Empty", Rect(0, 10, 0, 20)),
                            elementNode("e", "Other", "Marked key", Rect(0, 40, 20, 20)),
                            elementNode("f", "Key", "q", Rect(0, 70, 20, 20))};
    nodes[4].traits = {"Keyboard Key"};
    nodes.push_back(elementNode("g", "StaticText", "Frameless", std::nullopt));
    const auto tree = shopReading(nodes);

    auto labelsOf = [](const std::vector<Node>& compared) {
        std::vector<std::string> labels;
        for (const auto& node : compared) labels.push_back(node.label.value_or(""));
        return labels;
    };
    EXPECT_EQ(labelsOf(ScreenChanges::comparedNodes(tree, shopPhone)), (std::vector<std::string>{"On", "Frameless"}));
    // Without a screen size every element but the app and keys is compared.
    EXPECT_EQ(labelsOf(ScreenChanges::comparedNodes(tree, Size{0, 844})),
              (std::vector<std::string>{"On", "Below", "Sliver", "Empty", "Frameless"}));
}

TEST(ScreenChanges, StateSaysOnOffValueAndFlags) {
    struct Case {
        std::string type;
        std::optional<std::string> label;
        std::optional<std::string> value;
        bool selected, enabled, focused;
        std::string state;
    };
    const std::vector<Case> cases{
        {"Switch", "Wi-Fi", "1", false, true, false, "on"},
        {"CheckBox", "Agree", "0", true, true, false, "off selected"},
        {"StaticText", "Total", "12", false, true, false, "value=\"12\""},
        {"StaticText", std::nullopt, "12", false, true, false, "value=\"12\""},
        {"StaticText", "12", "12", false, false, true, "disabled focused"},
        {"Button", "OK", std::nullopt, false, true, false, ""},
    };
    for (const auto& c : cases) {
        Node node = elementNode("x", c.type, c.label, Rect(0, 0, 10, 10));
        node.value = c.value;
        node.isSelected = c.selected;
        node.isEnabled = c.enabled;
        node.isFocused = c.focused;
        EXPECT_EQ(ScreenChanges::state(node), c.state) << c.type;
    }
}

}  // namespace
}  // namespace tolvane
