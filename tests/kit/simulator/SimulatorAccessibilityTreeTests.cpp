/*
 * Checks how a flat reading of elements becomes an AccessibilityTree, and how roles, traits and
 * automation types are turned into names. Small helpers build elements and wrap them in a Reading,
 * the conversion runs on it, and the tests compare the resulting nodes. Parents are indexes into
 * the same list, so the order of the elements decides both the ids and which elements become
 * roots. Node 0 has rules of its own for type, process id, activation point, frame and focus,
 * which is why single elements are mostly tested as node 1. The naming tests call traitNames and
 * typeName directly, without a tree.
 */
#include "simulator/SimulatorAccessibilityTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using SimulatorAccessibility::Element;
using SimulatorAccessibility::Reading;
using Node = AccessibilityTree::Node;

// Sets what the tree's structure depends on: parent, depth and role. Parent and depth are passed
// separately and may disagree, which the path id test makes use of.
Element element(std::optional<std::int64_t> parent, std::int64_t depth, std::optional<std::string> role = {}) {
    Element e;
    e.parent = parent;
    e.depth = depth;
    e.role = std::move(role);
    return e;
}

// Fixes what most tests don't care about: nothing truncated, generation 1 and time 0. Tests of
// those fields call accessibilityTree themselves.
AccessibilityTree treeOf(std::vector<Element> elements, bool focusEngine = false,
                         std::optional<Size> screen = std::nullopt) {
    return accessibilityTree(Reading{std::move(elements), 0}, 1, screen, 0, focusEngine);
}

// The node built for one element standing after an application element.
Node nodeOf(Element e, bool focusEngine = false) {
    // Overwrites the caller's parent and depth, so the element is the application's first child
    // and comes out as node 1, away from the special rules for node 0.
    e.parent = 0;
    e.depth = 1;
    return treeOf({element(std::nullopt, 0, "AXApplication"), e}, focusEngine).nodes[1];
}

std::vector<std::string> ids(const AccessibilityTree& tree) {
    std::vector<std::string> out;
    for (const auto& n : tree.nodes) out.push_back(n.objectID);
    return out;
}

// An id is the path of child positions from a root, then a blank and the role. A root starts its
// path with its own index in the list, so two roots can't share an id. A parent counts if it is an
// earlier index; an element's own index, a later one or a negative one makes it a root with no
// parent, while its depth stays as reported.
TEST(SimulatorAccessibilityTree, PathIdsFollowParentsAndEveryOtherElementIsARoot) {
    // Starts with 61 buttons under element 0, then replaces a few. The long list puts a root at
    // index 57, which shows that root numbers are list indexes and not a count of roots: it is the
    // fifth root.
    std::vector<Element> elements(61, element(0, 1, "AXButton"));
    elements[0] = element(std::nullopt, 0, "AXApplication");
    elements[1] = element(0, 1, "AXGroup");
    elements[2] = element(1, 2);           // no role: nothing after the blank
    elements[3] = element(1, 2, "AXCell");
    elements[4] = element(4, 5, "AXCell");  // its own index: a root, depth kept
    elements[5] = element(9, 3, "AXCell");  // a later index
    elements[6] = element(-1, 2, "AXCell"); // negative
    elements[57] = element(std::nullopt, 1, "AXWindow");
    elements[60] = element(57, 2, "AXButton");
    const auto tree = treeOf(elements);
    ASSERT_EQ(tree.nodes.size(), 61u);
    EXPECT_EQ(tree.nodes[0].objectID, "0 AXApplication");
    EXPECT_EQ(tree.nodes[1].objectID, "0/0 AXGroup");
    EXPECT_EQ(tree.nodes[2].objectID, "0/0/0 ");
    EXPECT_EQ(tree.nodes[3].objectID, "0/0/1 AXCell");
    EXPECT_EQ(tree.nodes[4].objectID, "4 AXCell");
    EXPECT_EQ(tree.nodes[5].objectID, "5 AXCell");
    EXPECT_EQ(tree.nodes[6].objectID, "6 AXCell");
    EXPECT_EQ(tree.nodes[7].objectID, "0/1 AXButton");  // the application's second child
    EXPECT_EQ(tree.nodes[57].objectID, "57 AXWindow");
    // Element 60 is the first child of root 57, so its path is that root's index followed by
    // position 0.
    EXPECT_EQ(tree.nodes[60].objectID, "57/0 AXButton");
    for (std::size_t i : {4u, 5u, 6u, 57u}) EXPECT_EQ(tree.nodes[i].parent, std::nullopt) << i;
    EXPECT_EQ(tree.nodes[4].depth, 5);
    EXPECT_EQ(tree.nodes[5].depth, 3);
    EXPECT_EQ(tree.nodes[6].depth, 2);
    EXPECT_EQ(tree.nodes[60].parent, 57);
    EXPECT_EQ(tree.nodes[3].parent, 1);
    // The index is the place in the list, whatever the path says: element 7 has the id "0/1
    // AXButton" but index 7.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) EXPECT_EQ(tree.nodes[i].index, static_cast<std::int64_t>(i));
}

// The single time passed in fills both receivedAt and asOf, and the reading's truncated count is
// carried over as it is.
TEST(SimulatorAccessibilityTree, TreeFieldsSayAFullReadingWithPlaceIds) {
    Reading reading{{element(std::nullopt, 0, "AXApplication")}, 7};
    const auto tree = accessibilityTree(reading, 42, Size{393, 852}, 12.5, false);
    EXPECT_EQ(tree.generation, 42u);
    EXPECT_TRUE(tree.isFull);
    EXPECT_EQ(tree.receivedAt, 12.5);
    EXPECT_EQ(tree.asOf, 12.5);
    EXPECT_EQ(tree.truncated, 7);
    EXPECT_EQ(tree.interfaceOrientation, std::nullopt);
    EXPECT_FALSE(tree.isLikelyStale);
    EXPECT_TRUE(tree.idsArePlaces);
    EXPECT_FALSE(tree.isCovered);
    // The screen size passed in serves to correct the application's frame and isn't recorded as
    // the display size.
    EXPECT_EQ(tree.displaySize, std::nullopt);
    EXPECT_EQ(tree.displayTurns, std::nullopt);

    // An empty reading is valid input: it gives a full tree without nodes, so node 0 must not be
    // touched before checking that there is one.
    const auto empty = accessibilityTree(Reading{}, 3, std::nullopt, 1, true);
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_TRUE(empty.isFull);
}

// A static text without a label gets its value as the label, and the value is then cleared so the
// text doesn't appear twice. A radio button loses the values "0" and "1" but keeps others such as
// "on"; a check box keeps its "1".
TEST(SimulatorAccessibilityTree, LabelsAndValuesAreCorrected) {
    struct Case {
        const char* name;
        std::string role;
        std::optional<std::string> label, value;
        std::optional<std::int64_t> headingLevel;
        std::optional<std::string> wantLabel, wantValue;
        std::optional<std::int64_t> wantHeading;
    };
    // A heading's value becomes its level when it is a whole number from 1 to 6: "6" moves over,
    // while "0" and "7" stay values. A leading plus is accepted, a leading blank isn't. A level
    // the element already has wins, so level 4 with value "2" keeps both. A heading without a
    // label uses its value twice: "3" gives the label "3" and level 3, and no value is left.
    const Case cases[] = {
        {"static text without a label", "AXStaticText", {}, "Hello", {}, "Hello", {}, {}},
        {"static text with a label", "AXStaticText", "Greeting", "Hello", {}, "Greeting", "Hello", {}},
        {"radio button on", "AXRadioButton", "Small", "1", {}, "Small", {}, {}},
        {"radio button off", "AXRadioButton", "Small", "0", {}, "Small", {}, {}},
        {"radio button other value", "AXRadioButton", "Small", "on", {}, "Small", "on", {}},
        {"check box keeps 1", "AXCheckBox", "Wi-Fi", "1", {}, "Wi-Fi", "1", {}},
        {"heading level from the value", "AXHeading", "Title", "2", {}, "Title", {}, 2},
        {"heading value 6", "AXHeading", "Title", "6", {}, "Title", {}, 6},
        {"heading value 7", "AXHeading", "Title", "7", {}, "Title", "7", {}},
        {"heading value 0", "AXHeading", "Title", "0", {}, "Title", "0", {}},
        {"heading value text", "AXHeading", "Title", "Intro", {}, "Title", "Intro", {}},
        {"heading value with a blank", "AXHeading", "Title", " 2", {}, "Title", " 2", {}},
        {"heading value with a plus", "AXHeading", "Title", "+3", {}, "Title", {}, 3},
        {"heading with its own level", "AXHeading", "Title", "2", 4, "Title", "2", 4},
        {"heading without a label", "AXHeading", {}, "3", {}, "3", {}, 3},
        {"button", "AXButton", "Count", "3", {}, "Count", "3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element e;
        e.role = c.role;
        e.label = c.label;
        e.value = c.value;
        e.headingLevel = c.headingLevel;
        // Label, value and level are checked together, because one correction can move text from
        // one of them to another.
        const Node n = nodeOf(e);
        EXPECT_EQ(n.label, c.wantLabel);
        EXPECT_EQ(n.value, c.wantValue);
        EXPECT_EQ(n.headingLevel, c.wantHeading);
    }
}

// The traits mask and the separate flags both feed a node. Bit 3 makes it selected and bit 8 makes
// it not enabled, even where the element's own flags say otherwise. In the first case 0b1001 sets
// bits 0 and 3, giving Button and Selected although the selected flag is false.
TEST(SimulatorAccessibilityTree, TraitsFlagsAndFocus) {
    struct Case {
        const char* name;
        std::optional<std::string> role;
        // Missing and zero are different. Without a mask, trait names are built from the role and
        // the flags: a disabled button gives Button and Not Enabled. A mask of 0 is an answer in
        // itself and gives no names, though the disabled flag still counts.
        std::optional<std::uint64_t> traits;
        // Focus on a node needs the element's focused flag and a reason to believe it: either the
        // focus engine is on, or the element takes text by its role or by the text entry bit. So a
        // focused button counts on a television and not on a phone, and an unfocused text field
        // doesn't count even with the focus engine.
        bool enabled, selected, focused, focusEngine;
        std::vector<std::string> wantTraits;
        bool wantEnabled, wantSelected, wantFocused;
    };
    // Bit 18 marks text entry. It has no trait name, so the case using it expects an empty list of
    // names but a focused node.
    const std::uint64_t textEntry = std::uint64_t{1} << 18;
    const Case cases[] = {
        {"button and selected bits", "AXButton", 0b1001, true, false, false, false, {"Button", "Selected"}, true, true,
         false},
        {"not enabled bit", "AXButton", 1 << 8, true, false, false, false, {"Not Enabled"}, false, false, false},
        {"no traits, a disabled button", "AXButton", {}, false, false, false, false, {"Button", "Not Enabled"}, false,
         false, false},
        {"no traits, a selected heading", "AXHeading", {}, true, true, false, false, {"Header", "Selected"}, true, true,
         false},
        {"no traits, a plain group", "AXGroup", {}, true, false, false, false, {}, true, false, false},
        {"empty traits build nothing", "AXButton", 0, false, false, false, false, {}, false, false, false},
        {"focused button on a phone", "AXButton", {}, true, false, true, false, {"Button"}, true, false, false},
        {"focused button on a television", "AXButton", {}, true, false, true, true, {"Button"}, true, false, true},
        {"focused text field", "AXTextField", {}, true, false, true, false, {}, true, false, true},
        {"focused text area", "AXTextArea", {}, true, false, true, false, {}, true, false, true},
        {"focused combo box", "AXComboBox", {}, true, false, true, false, {}, true, false, true},
        {"focused text entry bit", "AXGroup", textEntry, true, false, true, false, {}, true, false, true},
        {"text field not focused", "AXTextField", {}, true, false, false, true, {}, true, false, false},
        {"switch", "AXCheckBox", std::uint64_t{1} << 53, true, false, false, false, {"Toggle"}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element e;
        e.role = c.role;
        e.traits = c.traits;
        e.isEnabled = c.enabled;
        e.isSelected = c.selected;
        e.isFocused = c.focused;
        const Node n = nodeOf(e, c.focusEngine);
        EXPECT_EQ(n.traits, c.wantTraits);
        EXPECT_EQ(n.isEnabled, c.wantEnabled);
        EXPECT_EQ(n.isSelected, c.wantSelected);
        EXPECT_EQ(n.isFocused, c.wantFocused);
    }
}

TEST(SimulatorAccessibilityTree, TheApplicationNodeIsNeverFocusedByTheFocusEngine) {
    Element app = element(std::nullopt, 0, "AXApplication");
    app.isFocused = true;
    // With the focus engine on, a focused button would count, but the application at node 0
    // doesn't.
    EXPECT_FALSE(treeOf({app}, true).nodes[0].isFocused);
    app.traits = std::uint64_t{1} << 18;  // text entry still counts at node 0
    EXPECT_TRUE(treeOf({app}, true).nodes[0].isFocused);
}

// The process id describes the app as a whole, so the child's 813 is dropped. Activation points go
// the other way: the child keeps its point and the application loses its own.
TEST(SimulatorAccessibilityTree, OnlyNodeZeroCarriesAProcessIdAndNeverAnActivationPoint) {
    Element app = element(std::nullopt, 0, "AXApplication");
    app.pid = 812;
    app.activationPoint = Point{1, 2};
    Element child = element(0, 1, "AXButton");
    child.pid = 813;
    child.activationPoint = Point{3, 4};
    const auto tree = treeOf({app, child});
    EXPECT_EQ(tree.nodes[0].pid, 812);
    EXPECT_EQ(tree.nodes[0].activationPoint, std::nullopt);
    EXPECT_EQ(tree.nodes[1].pid, std::nullopt);
    EXPECT_EQ(tree.nodes[1].activationPoint, (Point{3, 4}));
}

// Most of these fields keep their names; help arrives as the node's hint, and the type Link is
// worked out from the role.
TEST(SimulatorAccessibilityTree, OtherFieldsAreCopied) {
    Element e;
    e.role = "AXLink";
    e.label = "Docs";
    e.identifier = "docs";
    e.help = "Opens the docs";
    e.placeholder = "unused";
    e.url = "https://example.com";
    e.frame = Rect(1, 2, 3, 4);
    const Node n = nodeOf(e);
    EXPECT_EQ(n.identifier, "docs");
    EXPECT_EQ(n.hint, "Opens the docs");
    EXPECT_EQ(n.placeholder, "unused");
    EXPECT_EQ(n.url, "https://example.com");
    EXPECT_EQ(n.frame, Rect(1, 2, 3, 4));
    EXPECT_EQ(n.type, "Link");
}

// The application's frame can have its sides the other way round from the screen. When the swapped
// sides match the screen within two points each, the node gets the screen's own size: 395 by 850
// on an 852 by 393 screen gives 852 by 393, not 850 by 395. A side three points off, such as 396,
// leaves the frame alone.
TEST(SimulatorAccessibilityTree, TheApplicationFrameTurnedOnItsSideIsPutUpright) {
    struct Case {
        const char* name;
        std::optional<Rect> frame;
        std::optional<Size> screen;
        std::optional<Rect> want;
    };
    // The correction needs a frame at the origin, a known screen size and sides that clearly
    // differ. A 500 by 502 frame on a 502 by 500 screen would match once swapped, but sides two
    // points apart count as square and nothing changes. A screen side of 0 also rules it out.
    const Case cases[] = {
        {"landscape app reported upright", Rect(0, 0, 393, 852), Size{852, 393}, Rect(0, 0, 852, 393)},
        {"within two points", Rect(0, 0, 395, 850), Size{852, 393}, Rect(0, 0, 852, 393)},
        {"three points off", Rect(0, 0, 396, 852), Size{852, 393}, Rect(0, 0, 396, 852)},
        {"already matching", Rect(0, 0, 852, 393), Size{852, 393}, Rect(0, 0, 852, 393)},
        {"square screen", Rect(0, 0, 500, 502), Size{502, 500}, Rect(0, 0, 500, 502)},
        {"sides two points apart", Rect(0, 0, 500, 502), Size{502, 500}, Rect(0, 0, 500, 502)},
        {"not at the origin", Rect(0, 20, 393, 852), Size{852, 393}, Rect(0, 20, 393, 852)},
        {"no screen size", Rect(0, 0, 393, 852), std::nullopt, Rect(0, 0, 393, 852)},
        {"zero screen side", Rect(0, 0, 393, 0), Size{0, 393}, Rect(0, 0, 393, 0)},
        {"no frame", std::nullopt, Size{852, 393}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element app = element(std::nullopt, 0, "AXApplication");
        app.frame = c.frame;
        Element child = element(0, 1, "AXButton");
        child.frame = Rect(0, 0, 393, 852);  // only node 0 is corrected
        const auto tree = treeOf({app, child}, false, c.screen);
        EXPECT_EQ(tree.nodes[0].frame, c.want);
        EXPECT_EQ(tree.nodes[1].frame, Rect(0, 0, 393, 852));
    }
}

TEST(SimulatorAccessibilityNames, TraitBitsHaveTheirNamesInTableOrder) {
    const std::pair<int, const char*> bits[] = {
        {0, "Button"},         {1, "Link"},
        {2, "Image"},          {3, "Selected"},
        {4, "Plays Sound"},    {5, "Keyboard Key"},
        {6, "Static Text"},    {7, "Summary Element"},
        {8, "Not Enabled"},    {9, "Updates Frequently"},
        {10, "Search Field"},  {11, "Starts Media Session"},
        {12, "Adjustable"},    {13, "Allows Direct Interaction"},
        {14, "Causes Page Turn"}, {15, "Tab Bar"},
        {16, "Header"},        {17, "Supports Zoom"},
        {53, "Toggle"},
    };
    // Collects the named bits into one mask, to check that a full mask lists its names from the
    // lowest bit to the highest, not just that each bit has a name.
    std::uint64_t all = 0;
    std::vector<std::string> allNames;
    for (const auto& [bit, name] : bits) {
        EXPECT_EQ(SimulatorAccessibility::traitNames(std::uint64_t{1} << bit), std::vector<std::string>{name}) << bit;
        all |= std::uint64_t{1} << bit;
        allNames.emplace_back(name);
    }
    EXPECT_EQ(SimulatorAccessibility::traitNames(all), allNames);
    // Bits without a name are skipped without a placeholder. Bit 18 is among them, although it
    // does matter for focus and for the element's type.
    for (int bit : {18, 19, 52, 54, 63})
        EXPECT_TRUE(SimulatorAccessibility::traitNames(std::uint64_t{1} << bit).empty()) << bit;
}

// Rows with a subrole have to stand before the row for the bare role, or they would never be
// reached: AXTextField with AXSearchField must give SearchField before the plain TextField row
// matches. A subrole without a row of its own falls through to the bare role, so AXRadioButton
// with AXSwitch is a RadioButton.
TEST(SimulatorAccessibilityNames, RolesTableFirstMatchingRowWins) {
    struct Case {
        std::optional<std::string> role, subrole;
        const char* type;
    };
    // The last rows cover what the table doesn't match: roles are case-sensitive, so "axbutton" is
    // Other, and a subrole without a role isn't enough to find a type.
    const Case cases[] = {
        {"AXApplication", "AXButton", "Application"},
        {"AXButton", {}, "Button"},
        {"AXMenuButton", {}, "Button"},
        {"AXRadioButton", "AXTabButton", "Button"},
        {"AXRadioButton", {}, "RadioButton"},
        {"AXRadioButton", "AXSwitch", "RadioButton"},
        {"AXPopUpButton", {}, "PopUpButton"},
        {"AXLink", {}, "Link"},
        {"AXStaticText", {}, "StaticText"},
        {"AXHeading", {}, "StaticText"},
        {"AXTextField", "AXSearchField", "SearchField"},
        {"AXTextField", "AXSecureTextField", "SecureTextField"},
        {"AXTextField", {}, "TextField"},
        {"AXTextArea", {}, "TextView"},
        {"AXComboBox", {}, "ComboBox"},
        {"AXCheckBox", "AXSwitch", "Switch"},
        {"AXCheckBox", "AXToggle", "Switch"},
        {"AXCheckBox", {}, "CheckBox"},
        {"AXSlider", {}, "Slider"},
        {"AXIncrementor", {}, "Stepper"},
        {"AXImage", {}, "Image"},
        {"AXScrollArea", {}, "ScrollView"},
        {"AXTable", {}, "Table"},
        {"AXOutline", {}, "Table"},
        {"AXList", {}, "CollectionView"},
        {"AXCell", {}, "Cell"},
        {"AXRow", {}, "Cell"},
        {"AXTabGroup", {}, "TabBar"},
        {"AXToolbar", {}, "Toolbar"},
        {"AXRadioGroup", {}, "SegmentedControl"},
        {"AXProgressIndicator", {}, "ProgressIndicator"},
        {"AXBusyIndicator", {}, "ActivityIndicator"},
        {"AXValueIndicator", {}, "ValueIndicator"},
        {"AXDateField", {}, "DatePicker"},
        {"AXTimeField", {}, "DatePicker"},
        {"AXWebArea", {}, "WebView"},
        {"AXDisclosureTriangle", {}, "DisclosureTriangle"},
        {"AXMenu", {}, "Menu"},
        {"AXMenuItem", {}, "MenuItem"},
        {"AXSheet", {}, "Sheet"},
        {"AXWindow", "AXDialog", "Alert"},
        {"AXWindow", "AXSystemDialog", "Alert"},
        {"AXWindow", {}, "Window"},
        {"AXGroup", {}, "Other"},
        {"axbutton", {}, "Other"},
        {{}, "AXSwitch", "Other"},
        {{}, {}, "Other"},
    };
    for (const auto& c : cases) {
        // These cases have no name of their own, so the trace is put together from role and
        // subrole, with "(none)" for a missing one.
        SCOPED_TRACE(c.role.value_or("(none)") + " " + c.subrole.value_or("(none)"));
        EXPECT_EQ(SimulatorAccessibility::typeName(c.role, c.subrole), c.type);
    }
}

TEST(SimulatorAccessibilityNames, AutomationTypesNameTwoToEightyTwo) {
    const std::vector<std::string> names{
        "Application", "Group", "Window", "Sheet", "Drawer", "Alert", "Dialog", "Button", "RadioButton",
        "RadioGroup", "CheckBox", "DisclosureTriangle", "PopUpButton", "ComboBox", "MenuButton", "ToolbarButton",
        "Popover", "Keyboard", "Key", "NavigationBar", "TabBar", "TabGroup", "Toolbar", "StatusBar", "Table",
        "TableRow", "TableColumn", "Outline", "OutlineRow", "Browser", "CollectionView", "Slider", "PageIndicator",
        "ProgressIndicator", "ActivityIndicator", "SegmentedControl", "Picker", "PickerWheel", "Switch", "Toggle",
        "Link", "Image", "Icon", "SearchField", "ScrollView", "ScrollBar", "StaticText", "TextField",
        "SecureTextField", "DatePicker", "TextView", "Menu", "MenuItem", "MenuBar", "MenuBarItem", "Map", "WebView",
        "IncrementArrow", "DecrementArrow", "Timeline", "RatingIndicator", "ValueIndicator", "SplitGroup",
        "Splitter", "RelevanceIndicator", "ColorWell", "HelpTag", "Matte", "DockItem", "Ruler", "RulerMarker",
        "Grid", "LevelIndicator", "Cell", "LayoutArea", "LayoutItem", "Handle", "Stepper", "Tab", "TouchBar",
        "StatusItem"};
    // Numbers 2 to 82 make 81 names. Each name's place decides the number it is tested with, so a
    // name left out or added would shift all those after it; this check stops the test first.
    ASSERT_EQ(names.size(), 81u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        Element e;
        // The list starts at number 2, so names[0], Application, is tested as 2 and names[80],
        // StatusItem, as 82.
        e.automationType = static_cast<std::int64_t>(i + 2);
        e.role = "AXStaticText";  // the automation type wins over the role
        EXPECT_EQ(SimulatorAccessibility::typeName(e), names[i]) << i + 2;
    }
    // Numbers outside 2 to 82 count as no automation type, so the type falls back to the role:
    // Other without one, Button with AXButton. They must not be used as an index into the names.
    for (std::int64_t number : {0, 1, 83, -1, 1000}) {
        Element e;
        e.automationType = number;
        EXPECT_EQ(SimulatorAccessibility::typeName(e), "Other") << number;
        e.role = "AXButton";
        EXPECT_EQ(SimulatorAccessibility::typeName(e), "Button") << number;
    }
}

// Some traits are stronger than the role, others are a last resort. Keyboard key, search field,
// text entry, toggle, adjustable, link and button are tried first, in that order where the cases
// combine them. The role comes next, and tab bar, image, static text and header count when the
// role gives nothing better than Other.
TEST(SimulatorAccessibilityNames, TypeOfAnElementByItsTraitsThenRoleThenMoreTraits) {
    const auto bit = [](int b) { return std::uint64_t{1} << b; };
    struct Case {
        const char* name;
        std::optional<std::uint64_t> traits;
        std::optional<std::string> role;
        const char* type;
    };
    // The image trait shows the second step: with AXCell the role decides and gives Cell, while
    // AXGroup maps to Other, so the trait gets its turn and gives Image.
    const Case cases[] = {
        {"keyboard key before button", bit(5) | bit(0), "AXButton", "Key"},
        {"search field before text entry", bit(10) | bit(18), {}, "SearchField"},
        {"text entry", bit(18), "AXStaticText", "TextField"},
        {"toggle", bit(53) | bit(0), {}, "Switch"},
        {"adjustable", bit(12), "AXSlider", "Adjustable"},
        {"link before button", bit(1) | bit(0), {}, "Link"},
        {"button", bit(0), "AXImage", "Button"},
        {"role after traits", bit(2), "AXCell", "Cell"},
        {"tab bar trait", bit(15), "AXGroup", "TabBar"},
        {"image trait", bit(2), "AXGroup", "Image"},
        {"static text trait", bit(6), {}, "StaticText"},
        {"header trait", bit(16), {}, "StaticText"},
        {"tab bar before image", bit(15) | bit(2), {}, "TabBar"},
        {"no traits, a role", {}, "AXSwitch", "Other"},
        {"nothing", {}, {}, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Element e;
        e.traits = c.traits;
        e.role = c.role;
        EXPECT_EQ(SimulatorAccessibility::typeName(e), c.type);
    }
}

// Node 0 with the application role is an Application whatever its automation type says. Number 9
// stands for Button, as the child shows, and would otherwise win over the role.
TEST(SimulatorAccessibilityTree, NodeTypesComeFromTheTypeNameExceptTheApplication) {
    Element app = element(std::nullopt, 0, "AXApplication");
    app.automationType = 9;
    Element second = element(std::nullopt, 0, "AXApplication");  // not node 0
    Element button = element(0, 1, "AXGroup");
    button.automationType = 9;
    const auto tree = treeOf({app, button, second});
    EXPECT_EQ(tree.nodes[0].type, "Application");
    EXPECT_EQ(tree.nodes[1].type, "Button");
    EXPECT_EQ(tree.nodes[2].type, "Application");  // by the roles table
    Element first = element(std::nullopt, 0, "AXWindow");
    // Being first isn't enough for that exception: an AXWindow at node 0 gets its type in the
    // ordinary way, and its id starts with index 0 like that of any root there.
    EXPECT_EQ(treeOf({first}).nodes[0].type, "Window");
    EXPECT_EQ(ids(treeOf({first})), std::vector<std::string>{"0 AXWindow"});
}

}  // namespace
}  // namespace tolvane
