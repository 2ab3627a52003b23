/*
 * Checks how a text is searched for on screen: first in the accessibility tree, then in lines read
 * off a picture when the tree has no match or can't be used. A scripted engine serves both sources
 * from the checkout screen below and counts its settles and picture reads, so the tests can tell
 * which source gave the answer and what it cost. lookUp returns the matches of both sources, and
 * firstMatch picks one match that is really in sight. uniqueMatch builds the error for a text that
 * fits several elements.
 */
#include "screentools/TextLookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/TolvaneError.h"
#include "support/Refusal.h"
#include "support/ScreenTextEngine.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using testing::appScreen;
using testing::lineOfText;
using testing::screenElement;
using LookupMode = AccessibilityTree::MatchFilter::Mode;

// A checkout screen: two buttons, a text field known by its placeholder and
// identifier, and a cell holding a label.
AccessibilityTree checkoutScreen() {
    // The application node that appScreen adds comes first at index 0, so these elements have the
    // indexes 1 to 5 in the order they are passed. The expected matches in the tests rely on that
    // order.
    auto pay = screenElement("Button", "Pay now", Rect(20, 700, 350, 50));
    auto cancel = screenElement("Button", "Cancel", Rect(20, 760, 350, 50));
    auto coupon = screenElement("TextField", std::nullopt, Rect(20, 200, 350, 44));
    coupon.placeholder = "Coupon code";
    coupon.identifier = "coupon";
    auto cell = screenElement("Cell", "Shipping", Rect(0, 300, 390, 60));
    auto inCell = screenElement("StaticText", "Express", Rect(20, 320, 100, 20));
    // Has to be the index of the cell in the finished tree, which is 4 as the cell is passed
    // fourth. Moving an element ahead of it means changing this number.
    inCell.parent = 4;
    return appScreen({pay, cancel, coupon, cell, inCell});
}

// What the picture of the checkout screen reads as.
std::vector<UIElementInfo> checkoutLines() {
    // The two button texts are in the tree as well, while the two gift lines exist only here. A
    // match for "gift" can therefore come only from the picture.
    return {lineOfText("Pay now", Rect(150, 715, 90, 20)), lineOfText("Cancel", Rect(160, 775, 70, 20)),
            lineOfText("Gift wrap", Rect(20, 600, 80, 20)), lineOfText("Gift card", Rect(20, 630, 80, 20))};
}

std::vector<std::int64_t> indexesOf(const std::vector<AccessibilityTree::Node>& nodes) {
    std::vector<std::int64_t> indexes;
    for (const auto& node : nodes) indexes.push_back(node.index);
    return indexes;
}

std::vector<std::string> labelsOf(const std::vector<UIElementInfo>& lines) {
    std::vector<std::string> labels;
    for (const auto& line : lines) labels.push_back(line.label);
    return labels;
}

// The text field is absent because it has no label, although a search still finds it by its
// placeholder or identifier.
const std::vector<std::string> checkoutTexts{"Pay now", "Cancel", "Shipping", "Express"};
const std::vector<std::string> pictureTexts{"Pay now", "Cancel", "Gift wrap", "Gift card"};

// What the engine's tree gives in a case: a normal reading, one marked stale, one marked covered,
// an exception, or an application with nothing in it.
enum class Reading { usable, stale, covered, fails, appOnly };

TEST(TextLookup, TheTreeAnswersUnlessItCantThenThePicture) {
    // hasTree tells whether the lookup kept the reading. isComplete is false only where the
    // reading is stale, because then the device may still have more to describe. A covered or
    // failed reading leaves the picture as a complete answer.
    struct Case {
        const char* name;
        Reading reading;
        std::string text;
        AccessibilityTree::MatchFilter filter;
        bool hasTree;
        std::vector<std::int64_t> treeMatches;
        std::vector<std::string> textMatches;
        std::vector<std::string> screen;
        bool isComplete;
        int pictureReads;
    };
    // The default filter, with no type, no element to look within and mode best. Only a search
    // this open goes on to the picture when a usable tree has no match.
    const AccessibilityTree::MatchFilter best;
    const AccessibilityTree::MatchFilter buttons{"Button", std::nullopt, LookupMode::best};
    const AccessibilityTree::MatchFilter regex{std::nullopt, std::nullopt, LookupMode::regex};
    // With a usable tree, a type or a mode keeps the search in the tree, so "gift" limited to
    // buttons reads no picture. Once the tree can't be used the picture answers whatever the
    // filter says, and takes a pattern as plain text: "^ca.cel$" finds nothing there. "gift wrap"
    // gives just the line equal to it, while "gift" gives both gift lines.
    const std::vector<Case> cases = {
        {"a match in the tree", Reading::usable, "pay now", best, true, {1}, {}, checkoutTexts, true, 0},
        {"a placeholder matches", Reading::usable, "coupon", best, true, {3}, {}, checkoutTexts, true, 0},
        {"no match in the tree: the picture", Reading::usable, "gift", best, true, {}, {"Gift wrap", "Gift card"},
         checkoutTexts, true, 1},
        {"the picture prefers equal lines", Reading::usable, "gift wrap", best, true, {}, {"Gift wrap"},
         checkoutTexts, true, 1},
        {"nothing anywhere", Reading::usable, "refund", best, true, {}, {}, checkoutTexts, true, 1},
        {"narrowed by type: the tree alone", Reading::usable, "gift", buttons, true, {}, {}, checkoutTexts, true, 0},
        {"narrowed by mode: the tree alone", Reading::usable, "^gift", regex, true, {}, {}, checkoutTexts, true, 0},
        {"a regex in the tree", Reading::usable, "^ca.cel$", regex, true, {2}, {}, checkoutTexts, true, 0},
        {"still describing: the picture, incomplete", Reading::stale, "pay now", best, false, {}, {"Pay now"},
         pictureTexts, false, 1},
        {"covered: the picture, complete", Reading::covered, "pay now", best, false, {}, {"Pay now"}, pictureTexts,
         true, 1},
        {"on the picture type and mode play no part", Reading::stale, "cancel", {"Switch", std::nullopt, LookupMode::regex},
         false, {}, {"Cancel"}, pictureTexts, false, 1},
        {"a regex on the picture is plain text", Reading::covered, "^ca.cel$", regex, false, {}, {}, pictureTexts, true,
         1},
        {"no reading at all", Reading::fails, "cancel", best, false, {}, {"Cancel"}, pictureTexts, true, 1},
        {"a reading with nothing on screen", Reading::appOnly, "cancel", best, true, {}, {"Cancel"}, pictureTexts, true,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScreenTextEngine engine;
        engine.lines = checkoutLines();
        engine.tree = [&c] {
            // lookUp has to take this error as no reading and go on to the picture, and not pass
            // it on.
            if (c.reading == Reading::fails) throw TolvaneError("the bridge is gone");
            // Only the application node is left. The lookup still keeps this tree, but takes its
            // matches and its screen texts from the picture.
            if (c.reading == Reading::appOnly) return appScreen({});
            auto tree = checkoutScreen();
            tree.isLikelyStale = c.reading == Reading::stale;
            tree.isCovered = c.reading == Reading::covered;
            return tree;
        };
        const auto lookup = tt::lookUp(c.text, engine, c.filter);
        EXPECT_EQ(lookup.tree.has_value(), c.hasTree);
        EXPECT_EQ(indexesOf(lookup.treeMatches), c.treeMatches);
        EXPECT_EQ(labelsOf(lookup.textMatches), c.textMatches);
        // The texts of the source that describes the screen. After a usable tree without a match
        // they stay those of the tree, even though the picture was read.
        EXPECT_EQ(lookup.screen, c.screen);
        EXPECT_EQ(lookup.isComplete, c.isComplete);
        EXPECT_EQ(engine.pictureReads, c.pictureReads);
        // The picture is read only once the screen has settled.
        EXPECT_EQ(engine.settles, c.pictureReads);
    }
}

TEST(TextLookup, AnElementToLookWithinIsFoundAgainInTheFreshReading) {
    testing::ScreenTextEngine engine;
    engine.lines = checkoutLines();
    auto listed = checkoutScreen();
    // The cell moved since it was listed; its identity still finds it.
    auto fresh = listed;
    // Cell and label both move down by 100 points. The search must go by the identity of the
    // listed cell and not by its old frame.
    fresh.nodes[4].frame = Rect(0, 400, 390, 60);
    fresh.nodes[5].frame = Rect(20, 420, 100, 20);
    // Captured by reference, so the changes made to fresh further down show in the next lookup
    // without setting the engine up again.
    engine.tree = [&fresh] { return fresh; };

    // Holds the cell as it was first listed, with its old frame, just as a caller with an older
    // listing would.
    AccessibilityTree::MatchFilter inCell{std::nullopt, listed.nodes[4], LookupMode::best};
    EXPECT_EQ(indexesOf(tt::lookUp("express", engine, inCell).treeMatches), (std::vector<std::int64_t>{5}));
    // Nothing of that text inside it: no picture is read for a narrowed search.
    EXPECT_TRUE(tt::lookUp("cancel", engine, inCell).treeMatches.empty());
    EXPECT_EQ(engine.pictureReads, 0);

    // The message calls the node at index 4 e5, since refs count from 1.
    const std::string gone = "Nothing was sent: the element to look within (e5 Cell) is no longer on screen. Call "
                             "list_elements again.";
    // Type, label and frame stay as they were, so the changed identity alone makes the cell count
    // as gone.
    fresh.nodes[4].objectID = "another cell";
    EXPECT_EQ(testing::refusalMessage([&] { tt::lookUp("express", engine, inCell); }, ToolErrorCode::elementGone),
              gone);
    // A reading that can't be searched has no element to look within either.
    fresh = listed;
    // fresh was just restored, so being stale is the only thing wrong with it. The picture can't
    // stand in here, because its lines don't belong to any element.
    fresh.isLikelyStale = true;
    EXPECT_EQ(testing::refusalMessage([&] { tt::lookUp("express", engine, inCell); }, ToolErrorCode::elementGone),
              gone);
    EXPECT_EQ(engine.pictureReads, 0);
}

TEST(TextLookup, ErrorsOfTheScreenSizeAndThePicturePass) {
    testing::ScreenTextEngine engine;
    engine.tree = [] { return checkoutScreen(); };
    engine.pictureError = "No picture from Test Phone yet";
    // The tree answers: the picture's failure doesn't matter.
    EXPECT_EQ(tt::lookUp("cancel", engine, {}).treeMatches.size(), 1u);
    // No element matches "refund", so the picture is needed and its error reaches the caller
    // unchanged.
    EXPECT_EQ(testing::errorMessage([&] { tt::lookUp("refund", engine, {}); }), "No picture from Test Phone yet");
    // The tree could answer "cancel", but a screen without a size stops the lookup all the same.
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    engine.size = []() -> Size { throw TolvaneError("Test Phone has no screen"); };
    EXPECT_EQ(testing::errorMessage([&] { tt::lookUp("cancel", engine, {}); }), "Test Phone has no screen");
}

TEST(TextLookup, AnAmbiguousTextListsTenCandidatesAndCountsTheRest) {
    const std::string hint = "Tap the one you mean";
    const auto candidates = [](int count) {
        std::vector<tt::MatchCandidate> list;
        // The fractions show that coordinates are cut and not rounded: row 1 at (195.7, 44.9) has
        // to be listed as (195, 44).
        for (int i = 1; i <= count; ++i) list.push_back({"Cell", "Row " + std::to_string(i), {195.7, 44.0 * i + 0.9}});
        return list;
    };
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "\n  Cell \"Row " + std::to_string(i) + "\" at (195, " + std::to_string(44 * i) + ")";
    // Ten candidates are listed in full with no closing line. The eleventh is the first to be only
    // counted, as "… 1 more", and 25 give the same ten rows and "… 15 more".
    const std::vector<std::pair<std::vector<tt::MatchCandidate>, std::string>> cases = {
        {{{"Button", "Delete", {300.5, 40}}, {"Key", "Delete", {350, 780.2}}},
         "\"Delete\" matches 2 elements, so nothing was tapped. Tap the one you mean:\n  Button \"Delete\" at (300, "
         "40)\n  Key \"Delete\" at (350, 780)"},
        {{{"StaticText", "", {0, 0}}},
         "\"Delete\" matches 1 elements, so nothing was tapped. Tap the one you mean:\n  StaticText \"\" at (0, 0)"},
        {candidates(10), "\"Delete\" matches 10 elements, so nothing was tapped. Tap the one you mean:" + ten},
        {candidates(11), "\"Delete\" matches 11 elements, so nothing was tapped. Tap the one you mean:" + ten +
                             "\n  … 1 more"},
        {candidates(25), "\"Delete\" matches 25 elements, so nothing was tapped. Tap the one you mean:" + ten +
                             "\n  … 15 more"},
    };
    for (const auto& [list, message] : cases) {
        // uniqueMatch returns the error and doesn't throw it, so its parts can be checked
        // directly.
        const auto error = tt::uniqueMatch("Delete", list, hint);
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(error.localizedMessage(), message);
        EXPECT_EQ(error.code(), ToolErrorCode::ambiguous);
        EXPECT_EQ(error.inputSent(), false);
    }
}

TEST(TextLookup, TheFirstMatchIsOneSighting) {
    struct Case {
        const char* name;
        AccessibilityTree tree;
        std::string text;
        // Empty when nothing was found. That is different from an empty string, which is the label
        // of an element that was found.
        std::optional<std::string> label;
        std::string type;
        Point point;
        bool isComplete;
    };
    auto byIdentifier = screenElement("Button", std::nullopt, Rect(20, 100, 100, 40));
    byIdentifier.identifier = "checkout";
    auto emptyLabel = screenElement("Button", "", Rect(20, 100, 100, 40));
    // The search finds this button by its value, yet the sighting is named by its label, because
    // an empty label still counts as one.
    emptyLabel.value = "Total";
    auto valueOnly = screenElement("StaticText", std::nullopt, Rect(20, 100, 100, 40));
    valueOnly.value = "Total";
    auto atItsPoint = screenElement("Button", "Buy", Rect(0, 0, 200, 100));
    // Away from the centre of the button at (100, 50), so the result shows which of the two points
    // is used.
    atItsPoint.activationPoint = Point{120.9, 30.2};
    auto stale = checkoutScreen();
    stale.isLikelyStale = true;
    // A button named in code after the alert it shows, and that alert's title.
    auto showAlert = screenElement("Button", "Show Alert", Rect(20, 342, 350, 44));
    // Differs from the alert's title only in its capital letter. Searching "Hello" must pass this
    // button by, while "hello" finds it.
    showAlert.identifier = "hello";
    const auto alertTitle = screenElement("StaticText", "Hello", Rect(100, 400, 190, 20));
    const auto row24 = screenElement("Cell", "Row 24", Rect(0, 100, 390, 44));
    const auto row2of5 = screenElement("Cell", "Row 2 of 5", Rect(0, 144, 390, 44));
    // A list that ends at 600 over a page that scrolls on to 844: a row with
    // its centre under the list's edge, one wholly under it, one the list
    // leaves whole, and one that shows past its centre.
    const auto list = [](std::vector<AccessibilityTree::Node> rows) {
        // The page becomes node 1 and the table node 2, which is why the table's parent is 1 and
        // each row's is 2. The table covers y from 100 to 600.
        auto page = screenElement("ScrollView", std::nullopt, Rect(0, 0, 390, 844));
        auto table = screenElement("Table", std::nullopt, Rect(0, 100, 390, 500));
        table.parent = 1;
        std::vector<AccessibilityTree::Node> nodes{page, table};
        for (auto& row : rows) {
            row.parent = 2;
            nodes.push_back(row);
        }
        return appScreen(nodes);
    };
    // Runs from 580 to 624, so its centre at 602 lies just past the table's end at 600. Row 28,
    // from 570 to 614, is cut off as well but has its centre at 592 and counts as on screen.
    const auto row30 = screenElement("Cell", "Row 30", Rect(0, 580, 390, 44));
    const auto row31 = screenElement("Cell", "Row 31", Rect(0, 624, 390, 44));
    const auto row29 = screenElement("Cell", "Row 29", Rect(0, 536, 390, 44));
    const auto row28 = screenElement("Cell", "Row 28", Rect(0, 570, 390, 44));
    // A list that runs under a navigation bar at the top and a tab bar at
    // the bottom, as a translucent bar's does: what the bars cover isn't in
    // sight, what lies in a bar is.
    const auto barred = [](std::vector<AccessibilityTree::Node> rows, std::vector<AccessibilityTree::Node> others) {
        // The table is node 1, the rows follow, and the two bars come after them. The bars overlap
        // the table without being its children.
        auto table = screenElement("Table", std::nullopt, Rect(0, 0, 390, 844));
        auto navigation = screenElement("NavigationBar", "Rows", Rect(0, 54, 390, 44));
        auto tabs = screenElement("TabBar", std::nullopt, Rect(0, 760, 390, 84));
        std::vector<AccessibilityTree::Node> nodes{table};
        for (auto& row : rows) {
            row.parent = 1;
            nodes.push_back(row);
        }
        nodes.push_back(navigation);
        nodes.push_back(tabs);
        for (auto& other : others) {
            // The application and the table take the indexes 0 and 1, so the navigation bar comes
            // right after the rows: at 2 with no rows, at 4 with two. Adding a node ahead of it
            // would shift this number.
            other.parent = static_cast<std::int64_t>(rows.size()) + 2;  // in the navigation bar
            nodes.push_back(other);
        }
        return appScreen(nodes);
    };
    // Its centre at y 80 lies inside the navigation bar, which covers 54 to 98. Row 20 has its
    // centre at 792, inside the tab bar that starts at 760, while Row 6 begins at 102 and is clear
    // of both.
    const auto underTheBar = screenElement("Cell", "Row 5", Rect(0, 58, 390, 44));
    const auto underTheTabs = screenElement("Cell", "Row 20", Rect(0, 770, 390, 44));
    const auto inSight = screenElement("Cell", "Row 6", Rect(0, 102, 390, 44));
    // Has the same label as the row under the bar but an identity of its own, so the two count as
    // separate elements. The search has to pass the hidden one and go on to this one.
    auto alike = screenElement("Cell", "Row 5", Rect(0, 300, 390, 44));
    alike.objectID = "another row 5";
    const auto back = screenElement("Button", "Back", Rect(8, 54, 120, 44));
    // Matching goes by whole words: "Row 2" finds "Row 2 of 5" but not "Row 24", and "gift wra"
    // finds no line. Points are centres unless an activation point is given, so Cancel at y 760
    // and 50 high gives 785. When nothing is found the label is empty, the point is (0, 0), and
    // isComplete still tells whether the reading could be relied on.
    const std::vector<Case> cases = {
        {"the first element", checkoutScreen(), "cancel", "Cancel", "Button", {195, 785}, true},
        {"named by its identifier", appScreen({byIdentifier}), "checkout", "checkout", "Button", {70, 120}, true},
        {"an empty label names it", appScreen({emptyLabel}), "total", "", "Button", {70, 120}, true},
        {"else its value", appScreen({valueOnly}), "total", "Total", "StaticText", {70, 120}, true},
        {"at its activation point", appScreen({atItsPoint}), "buy", "Buy", "Button", {120.9, 30.2}, true},
        {"a line off the picture", checkoutScreen(), "gift", "Gift wrap", "Text", {60, 610}, true},
        {"a line while the device describes the screen", stale, "gift", "Gift wrap", "Text", {60, 610}, false},
        {"nothing", checkoutScreen(), "refund", std::nullopt, "", {0, 0}, true},
        {"nothing while the device describes the screen", stale, "refund", std::nullopt, "", {0, 0}, false},
        // Only what a person reads counts.
        {"an identifier isn't shown", appScreen({showAlert}), "Hello", std::nullopt, "", {0, 0}, true},
        {"the shown text, not a control whose identifier says it", appScreen({showAlert, alertTitle}), "Hello",
         "Hello", "StaticText", {195, 410}, true},
        {"an identifier as written", appScreen({showAlert}), "hello", "Show Alert", "Button", {195, 364}, true},
        {"a part of a word", appScreen({row24}), "Row 2", std::nullopt, "", {0, 0}, true},
        {"whole words of a longer text", appScreen({row24, row2of5}), "Row 2", "Row 2 of 5", "Cell", {195, 166}, true},
        {"a part of a word in a line off the picture", checkoutScreen(), "gift wra", std::nullopt, "", {0, 0}, true},
        {"a row with its centre under its list's edge isn't on screen yet", list({row29, row30}), "Row 30",
         std::nullopt, "", {0, 0}, true},
        {"a row that shows past its centre, at its centre", list({row28}), "Row 28", "Row 28", "Cell", {195, 592},
         true},
        {"a row under the navigation bar isn't on screen yet", barred({underTheBar, inSight}, {}), "Row 5",
         std::nullopt, "", {0, 0}, true},
        {"a row under the tab bar isn't on screen yet", barred({underTheTabs}, {}), "Row 20", std::nullopt, "",
         {0, 0}, true},
        {"a row just below the bar is", barred({underTheBar, inSight}, {}), "Row 6", "Row 6", "Cell", {195, 124},
         true},
        {"the bar's own button is", barred({}, {back}), "Back", "Back", "Button", {68, 76}, true},
        {"of two rows alike, the one in sight", barred({underTheBar, alike}, {}), "Row 5", "Row 5", "Cell",
         {195, 322}, true},
        {"a row the list hides wholly isn't on screen", list({row30, row31}), "Row 31", std::nullopt, "", {0, 0}, true},
        {"a row the list shows whole, at its centre", list({row29, row30}), "Row 29", "Row 29", "Cell", {195, 558},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScreenTextEngine engine;
        engine.lines = checkoutLines();
        engine.tree = [&c] { return c.tree; };
        const auto sighting = tt::firstMatch(c.text, engine);
        EXPECT_EQ(sighting.label, c.label);
        // Without a match there is no element whose type could be compared.
        if (c.label) {
            EXPECT_EQ(sighting.type, c.type);
        }
        EXPECT_EQ(sighting.point, c.point);
        EXPECT_EQ(sighting.isComplete, c.isComplete);
        // Whatever the match, the texts reported for the screen are those of an unfiltered lookUp
        // of the same text.
        EXPECT_EQ(sighting.screen, tt::lookUp(c.text, engine, {}).screen);
    }
}

}  // namespace
}  // namespace tolvane
