/*
 * Checks how a tree recognises the system's own panels: the orientation-lock switch, the lock sign
 * in the status bar, Control Center and its page control. Tables of elements are turned into trees
 * by panelReading or appReading, which differ in the application node's label, and the queries are
 * then asked of the finished tree. The last test follows a tap from the page control's frame back
 * to panel points, including a turned interface.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"

using namespace tolvane;

namespace {

using PanelNode = AccessibilityTree::Node;

// Rows in the tables fill this by position, so the order type, label, identifier, value, frame is
// part of every row. A row may stop early, and the remaining members then stay nullopt.
struct PanelElement {
    std::string type;
    std::optional<std::string> label = std::nullopt;
    std::optional<std::string> identifier = std::nullopt;
    std::optional<std::string> value = std::nullopt;
    std::optional<Rect> frame = std::nullopt;
};

// Control Center and the status bar as a panel reading: an unlabelled
// application node, then the elements.
AccessibilityTree panelReading(const std::vector<PanelElement>& elements) {
    AccessibilityTree tree;
    PanelNode application;
    application.type = "Application";
    application.pid = 60;
    application.frame = Rect(0, 0, 390, 844);
    tree.nodes.push_back(application);
    for (const auto& element : elements) {
        PanelNode node;
        // The size is read before the node is appended, so the index equals the position in the
        // vector. The application takes position 0 and the first listed element gets 1, the number
        // the toggle column expects.
        node.index = static_cast<std::int64_t>(tree.nodes.size());
        node.parent = 0;
        node.type = element.type;
        node.label = element.label;
        node.identifier = element.identifier;
        node.value = element.value;
        node.frame = element.frame;
        tree.nodes.push_back(node);
    }
    return tree;
}

// The same elements under an application's own labelled node.
AccessibilityTree appReading(const std::vector<PanelElement>& elements) {
    AccessibilityTree tree = panelReading(elements);
    // The label is the one difference from a panel reading. It marks the frames as the
    // application's own coordinates, so they are not turned.
    tree.nodes[0].label = "Settings";
    return tree;
}

}  // namespace

TEST(SystemPanels, RotationLockAndControlCenterAreToldByTheirElements) {
    struct Case {
        const char* name;
        std::vector<PanelElement> elements;
        std::optional<std::int64_t> toggle;  // index of the orientation-lock switch
        bool locked;
        bool controlCenter;
    };
    // Rotation-lock labels match whatever their letter case, but as a whole: "Rotation Lock, On"
    // is refused. The type counts too, as a Switch or Button can be the toggle while a Cell or
    // StaticText cannot. An identifier beats a label that comes earlier, so the two-element row
    // answers 2 and not 1. Identifiers such as "wifi-button" and the label "Add Controls" must
    // match letter for letter. In these rows a found toggle also means Control Center is showing,
    // while the status bar's sign does not.
    const std::vector<Case> cases = {
        {"nothing of the system", {{"Button", "OK"}, {"StaticText", "Rotation Lock"}}, std::nullopt, false, false},
        {"switch by label", {{"Switch", "Rotation Lock"}}, 1, false, true},
        {"button by lower-case label", {{"Button", "portrait orientation lock"}}, 1, false, true},
        {"cell with the switch's label", {{"Cell", "Rotation Lock"}}, std::nullopt, false, false},
        {"label with more words", {{"Switch", "Rotation Lock, On"}}, std::nullopt, false, false},
        {"identifier wins over an earlier label",
         {{"Switch", "lock rotation"}, {"Other", std::nullopt, "orientation-lock"}}, 2, false, true},
        {"status bar shows the lock", {{"StaticText", "Portrait Orientation Locked"}}, std::nullopt, true, false},
        {"status bar lock by identifier", {{"Other", std::nullopt, "lock.rotation"}}, std::nullopt, true, false},
        {"status bar lock in landscape", {{"StaticText", "ORIENTATION LOCKED"}}, std::nullopt, true, false},
        {"the switch's label is no status", {{"StaticText", "Orientation Lock"}}, std::nullopt, false, false},
        {"a control center identifier alone", {{"Button", "Wi-Fi", "wifi-button"}}, std::nullopt, false, true},
        {"page control identifier", {{"Adjustable", std::nullopt, "Page control adjustable"}}, std::nullopt, false,
         true},
        {"identifiers compare exactly", {{"Button", "Wi-Fi", "WIFI-BUTTON"}}, std::nullopt, false, false},
        {"add controls button", {{"Button", "Add Controls"}}, std::nullopt, false, true},
        {"add controls cell", {{"Cell", "Add Controls"}}, std::nullopt, false, false},
        {"add controls in other letters", {{"Button", "add controls"}}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = panelReading(c.elements);
        const auto toggle = tree.rotationLockToggle();
        // A missing toggle is turned into nullopt first, so "none found" and "wrong index" are
        // both caught by one comparison.
        EXPECT_EQ(toggle ? std::optional<std::int64_t>(toggle->index) : std::nullopt, c.toggle);
        EXPECT_EQ(tree.showsRotationLocked(), c.locked);
        EXPECT_EQ(tree.showsControlCenter(), c.controlCenter);
    }

    // The toggle's state is the switch's own.
    auto on = panelReading({{"Switch", "Orientation Lock", std::nullopt, "1"}});
    // An assertion rather than an expectation, since the next line dereferences the result.
    ASSERT_TRUE(on.rotationLockToggle());
    EXPECT_EQ(on.rotationLockToggle()->value, "1");
}

TEST(SystemPanels, PageControlReadsTheFirstTallIndicatorWithTwoNumbers) {
    struct Case {
        const char* name;
        std::vector<PanelElement> elements;
        // The page counted from 1, the number of pages and the frame, or nullopt when no element
        // qualifies.
        std::optional<AccessibilityTree::PageControl> control;
    };
    // The same two lengths swapped. The height must be strictly greater than the width, which is
    // why the square row gives nothing either.
    const Rect tall(350, 300, 20, 90);
    const Rect wide(350, 300, 90, 20);
    // The value needs two runs of ASCII digits with something between them: "Seite 1/12." reads as
    // 1 and 12, "23" is one number. The page must lie from 1 to the count, and the count must be
    // at least 2. The twenty-digit number exceeds a 64-bit integer and rejects the element instead
    // of wrapping. An Adjustable counts without an identifier or with the page control's own, so a
    // volume slider is not taken for pages. Page indicators are tried before adjustables whatever
    // their order in the tree.
    const std::vector<Case> cases = {
        {"page 2 of 3", {{"PageIndicator", std::nullopt, std::nullopt, "page 2 of 3", tall}}, {{2, 3, tall}}},
        {"numbers anywhere in the text", {{"PageIndicator", std::nullopt, std::nullopt, "Seite 1/12.", tall}},
         {{1, 12, tall}}},
        {"wider than tall", {{"PageIndicator", std::nullopt, std::nullopt, "page 2 of 3", wide}}, std::nullopt},
        {"square", {{"PageIndicator", std::nullopt, std::nullopt, "page 2 of 3", Rect(0, 0, 20, 20)}},
         std::nullopt},
        {"page beyond the count", {{"PageIndicator", std::nullopt, std::nullopt, "page 4 of 3", tall}}, std::nullopt},
        {"page 0", {{"PageIndicator", std::nullopt, std::nullopt, "page 0 of 3", tall}}, std::nullopt},
        {"one page only", {{"PageIndicator", std::nullopt, std::nullopt, "page 1 of 1", tall}}, std::nullopt},
        {"a single number", {{"PageIndicator", std::nullopt, std::nullopt, "page 2", tall}}, std::nullopt},
        {"numbers without anything between", {{"PageIndicator", std::nullopt, std::nullopt, "23", tall}},
         std::nullopt},
        {"no value", {{"PageIndicator", std::nullopt, std::nullopt, std::nullopt, tall}}, std::nullopt},
        {"no frame", {{"PageIndicator", std::nullopt, std::nullopt, "page 2 of 3", std::nullopt}}, std::nullopt},
        {"a number too long to read", {{"PageIndicator", std::nullopt, std::nullopt, "2 of 99999999999999999999", tall}},
         std::nullopt},
        {"digits of another script", {{"PageIndicator", std::nullopt, std::nullopt, "\u0662 of \u0663", tall}},
         std::nullopt},
        {"adjustable by identifier", {{"Other", std::nullopt, "Page control adjustable", "2 of 4", tall}},
         {{2, 4, tall}}},
        {"plain adjustable", {{"Adjustable", std::nullopt, std::nullopt, "3 of 4", tall}}, {{3, 4, tall}}},
        {"adjustable with another identifier", {{"Adjustable", std::nullopt, "cc-volume-slider", "3 of 4", tall}},
         std::nullopt},
        {"page indicators before adjustables",
         {{"Adjustable", std::nullopt, std::nullopt, "3 of 4", tall},
          {"PageIndicator", std::nullopt, std::nullopt, "2 of 5", tall}},
         {{2, 5, tall}}},
        {"a skipped candidate lets the next one answer",
         {{"PageIndicator", std::nullopt, std::nullopt, "2 of 5", wide},
          {"Adjustable", std::nullopt, std::nullopt, "3 of 4", tall}},
         {{3, 4, tall}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appReading(c.elements).pageControl(), c.control);
    }
}

TEST(SystemPanels, FirstPageIsTheTopSliceOfThePageControl) {
    const Rect control(350, 300, 20, 90);
    // On page 1 there is nowhere to go, so no tap is offered.
    EXPECT_EQ(appReading({{"PageIndicator", std::nullopt, std::nullopt, "1 of 3", control}}).controlCenterFirstPage(),
              std::nullopt);
    // Three pages split the height of 90 into slices of 30. The tap goes to the middle of the
    // first: x 350 + 20 / 2 = 360, y 300 + 30 / 2 = 315.
    EXPECT_EQ(appReading({{"PageIndicator", std::nullopt, std::nullopt, "2 of 3", control}}).controlCenterFirstPage(),
              (Point{360, 315}));
    EXPECT_EQ(appReading({}).controlCenterFirstPage(), std::nullopt);

    // A panel reading with the interface turned once: the control stands
    // upright on the landscape screen at (800, 150, 20, 90), which is
    // (150, 24, 90, 20) on the upright panel; the tap goes back into panel
    // points.
    AccessibilityTree turned =
        panelReading({{"PageIndicator", std::nullopt, std::nullopt, "3 of 3", Rect(150, 24, 90, 20)}})
            .withDisplay({390, 844}, 1);
    // On the upright panel this frame is 90 wide and 20 high and would fail the height test. It
    // passes because the frame is turned into interface coordinates before it is measured, and the
    // result is reported in those coordinates.
    const auto page = turned.pageControl();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page, 3);
    EXPECT_NEAR(page->frame.origin.x, 800, 1e-9);
    EXPECT_NEAR(page->frame.origin.y, 150, 1e-9);
    EXPECT_NEAR(page->frame.size.width, 20, 1e-9);
    EXPECT_NEAR(page->frame.size.height, 90, 1e-9);
    // Unlike pageControl, this answers in upright panel points. The interface point is (810, 165):
    // the middle of the width, and 150 + 90 / 6 down.
    const auto tap = turned.controlCenterFirstPage();
    ASSERT_TRUE(tap);
    EXPECT_NEAR(tap->x, 165, 1e-9);  // 150 + 90 / 6 across the upright panel
    EXPECT_NEAR(tap->y, 34, 1e-9);   // 844 - 810 down it
}
