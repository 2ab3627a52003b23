/*
 * Checks the text and the row data that an accessibility tree gives for one phone-sized screen.
 * Trees are parsed from small JSON strings, listed with different options and mostly compared with
 * whole strings, so indentation, row order and the wording of the notes are pinned. The helpers
 * for expected lines repeat the numbering and coordinates of the helpers that build the JSON, so a
 * change to one side needs the same change on the other. listedRows gives the same page as rows
 * and counters, for what the text alone does not show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "tests/kit/accessibility/TreeFixtures.h"

using namespace tolvane;
using tolvane::testing::keyElements;
using tolvane::testing::treeFromJSON;
using Options = AccessibilityTree::ListOptions;

namespace {

const Size listedPhone{390, 844};

// An object without the enclosing array brackets, so that further elements can be appended before
// the whole is wrapped in [ and ]. It has to come first, because the others name it as their
// parent with "p":0.
const std::string appElement = R"({"y":"Application","l":"Demo","pid":5,"f":[0,0,390,844]})";

// The application and five buttons under it.
AccessibilityTree fiveButtons() {
    // Each further element brings its own leading comma. The tops run from 100 for B1 to 300 for
    // B5, all inside the 844 point height, so no button is off screen.
    std::string elements = appElement;
    for (int i = 0; i < 5; ++i)
        elements += R"(,{"y":"Button","p":0,"d":1,"l":"B)" + std::to_string(i + 1) + R"(","f":[20,)" +
                    std::to_string(100 + 50 * i) + ",100,44]}";
    return treeFromJSON("[" + elements + "]");
}

// Takes the button's number counted from 1. The application is e1, so button n is e(n+1), and its
// top is 50 + 50n: buttonLine(3) gives e4, "B3" and y 200, the frame the loop in fiveButtons makes
// for i = 2.
std::string buttonLine(int n) {
    return "  e" + std::to_string(n + 1) + " Button \"B" + std::to_string(n) + "\" (20," + std::to_string(50 + 50 * n) +
           ",100,44)";
}

const std::string appLine = "e1 Application \"Demo\" (0,0,390,844)";

// Sets the two paging values and leaves every other option at its default.
Options listOptions(std::int64_t maxElements, std::int64_t offset) {
    Options options;
    options.maxElements = maxElements;
    options.offset = offset;
    return options;
}

// The app, a keyboard container holding 26 letter keys and 7 other keys, a
// label above the keyboard and two labels lying on it.
AccessibilityTree withKeyboard() {
    std::vector<std::string> alphabet;
    for (char c = 'a'; c <= 'z'; ++c) alphabet.emplace_back(1, c);
    // The keyboard is node 1, which the keys name as their parent. The letters follow as nodes 2
    // to 27, so they are listed as e3 to e28.
    std::string elements = appElement + R"(,{"y":"Keyboard","p":0,"d":1,"f":[0,480,390,300]},)" +
                           keyElements(alphabet, 1, 2);
    // These become nodes 28 to 34, or e29 to e35. They carry an id and no label, and they are not
    // among the 26 that the keys row counts.
    for (const char* id : {"shift", "delete", "more", "emoji", "dictation", "space", "return"})
        elements += R"(,{"y":"Key","p":1,"d":2,"id":")" + std::string(id) + R"(","f":[0,550,40,40]})";
    elements += R"(,{"y":"StaticText","p":0,"d":1,"l":"Above","f":[0,100,100,20]})";
    elements += R"(,{"y":"StaticText","p":0,"d":1,"l":"On keys","f":[10,505,20,20]})";
    // Starts at x 100, clear of the seven keys above, which end at x 40, but inside the
    // container's span from y 480 to 780. It must still count as covered.
    elements += R"(,{"y":"StaticText","p":0,"d":1,"l":"Hint","f":[100,552,30,30]})";
    return treeFromJSON("[" + elements + "]");
}

// Names the first twelve of the 26 letters and then gives the total. The four leading spaces are
// the indentation of the keys, two levels deep.
const std::string keysRow =
    "    Keys \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" \"i\" \"j\" \"k\" \"l\" … (26 character keys, Latin letters: "
    "type_text types text; include_keyboard lists every key)";

}  // namespace

TEST(ElementListing, PagesThroughTheRows) {
    const auto tree = fiveButtons();
    struct Case {
        Options options;
        std::vector<std::string> lines;
    };
    // The tree has six rows. With a limit of 2 from offset 2, B2 and B3 are listed, two rows
    // remain and the next offset is 4. A page that reaches the last row has no note. An empty page
    // is worded by its offset: at 0 it says that nothing is on screen, above 0 that the offset is
    // past the end.
    const std::vector<Case> cases = {
        {Options{}, {appLine, buttonLine(1), buttonLine(2), buttonLine(3), buttonLine(4), buttonLine(5)}},
        {listOptions(2, 0), {appLine, buttonLine(1), "… 4 more not listed (max_elements): next offset 2"}},
        {listOptions(2, 2), {buttonLine(2), buttonLine(3), "… 2 more not listed (max_elements): next offset 4"}},
        {listOptions(2, 4), {buttonLine(4), buttonLine(5)}},
        {listOptions(400, 5), {buttonLine(5)}},
        {listOptions(400, 6), {"No more elements (offset 6 is past the end)."}},
        {listOptions(400, 10), {"No more elements (offset 10 is past the end)."}},
        {listOptions(0, 0), {"No elements on screen."}},
        {listOptions(-1, 3), {"No more elements (offset 3 is past the end)."}},
        {listOptions(1, -3), {appLine, "… 5 more not listed (max_elements): next offset -2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.maxElements) + " from " + std::to_string(c.options.offset));
        std::string expected;
        // Puts a newline between lines but not after the last, since the listing does not end in
        // one.
        for (const auto& line : c.lines) expected += (expected.empty() ? "" : "\n") + line;
        EXPECT_EQ(tree.listing(listedPhone, c.options), expected);
    }

    const auto page = tree.listedRows(listedPhone, listOptions(2, 2));
    ASSERT_EQ(page.rows.size(), 2u);
    // Offset 2 skips the application and B1, so the first row is node 2. Two skipped, two listed
    // and two omitted make up the six.
    EXPECT_EQ(page.rows[0], AccessibilityTree::ListedRow::element(tree.nodes[2]));
    EXPECT_EQ(page.omitted, 2);
    EXPECT_EQ(page.skipped, 2);
    EXPECT_EQ(page.hidden, 0);
    EXPECT_EQ(page.covered, 0);
    EXPECT_EQ(AccessibilityTree().listing(listedPhone, Options{}), "No elements on screen.");
}

TEST(ElementListing, IndentationAndGeometryFollowNestingAndControls) {
    // The depths are deliberately uneven. Depth 20 is indented by 24 spaces, as twelve levels
    // would be, depth 3 by six, and depth -2 by none. Both images have an activation point, but
    // only the one with the Button trait shows its frame and tap point.
    const auto tree = treeFromJSON(R"([
        {"y":"Other","d":20,"f":[0,10,50,50]},
        {"y":"StaticText","d":3,"l":"Title","f":[0,100,50,20]},
        {"y":"Image","d":-2,"l":"Logo","f":[0,200,50,20],"c":[40,215]},
        {"y":"Image","d":1,"l":"Close","t":["Button"],"f":[0,300,50,20],"c":[44,310]}])");
    EXPECT_EQ(tree.listing(listedPhone, Options{}),
              std::string(24, ' ') + "e1 Other\n"
                                     "      e2 StaticText \"Title\"\n"
                                     "e3 Image \"Logo\"\n"
                                     "  e4 Image \"Close\" (0,300,50,20) tap=(44,310)");
    Options controls;
    controls.controlsOnly = true;
    // A controls-only listing drops the indentation, as the parents may be absent, but the element
    // keeps its number e4 from the full tree.
    EXPECT_EQ(tree.listing(listedPhone, controls), "e4 Image \"Close\" (0,300,50,20) tap=(44,310)");
    EXPECT_EQ(AccessibilityTree::describe(tree.nodes[3], false), "e4 Image \"Close\"");
    EXPECT_EQ(AccessibilityTree::describe(tree.nodes[3], true), "e4 Image \"Close\" (0,300,50,20) tap=(44,310)");
}

TEST(ElementListing, NotesCountWhatWasLeftOut) {
    // The screen ends at y 844, so the three elements from y 900 down are off screen.
    auto tree = treeFromJSON("[" + appElement + R"(,
        {"y":"Button","p":0,"d":1,"l":"Top","f":[0,100,100,40]},
        {"y":"Cell","p":0,"d":1,"l":"Below 1","f":[0,900,390,40]},
        {"y":"Cell","p":0,"d":1,"l":"Below 2","f":[0,950,390,40]},
        {"y":"StaticText","p":0,"d":1,"l":"Below 3","f":[0,1000,390,40]}])");
    EXPECT_EQ(tree.listing(listedPhone, Options{}),
              appLine + "\n  e2 Button \"Top\" (0,100,100,40)\n… 3 off screen (include_offscreen)");
    Options offscreen;
    offscreen.includeOffscreen = true;
    EXPECT_EQ(tree.listing(listedPhone, offscreen),
              appLine + "\n  e2 Button \"Top\" (0,100,100,40)\n  e3 Cell \"Below 1\" (0,900,390,40)\n"
                        "  e4 Cell \"Below 2\" (0,950,390,40)\n  e5 StaticText \"Below 3\"");

    // Set by hand, since the count stands for elements that are not in the tree at all.
    tree.truncated = 25;
    // Only the Top button counts as not listed. The three off-screen elements have a count of
    // their own and do not add to the paging count, so the next offset is 1.
    EXPECT_EQ(tree.listing(listedPhone, listOptions(1, 0)),
              appLine + "\n… 1 more not listed (max_elements): next offset 1, 3 off screen (include_offscreen), "
                        "25 cut off by the bridge's limit");
    // Cuts the listing at its last newline, which leaves just the line of notes.
    EXPECT_EQ(tree.listing(listedPhone, offscreen).substr(tree.listing(listedPhone, offscreen).rfind('\n')),
              "\n… 25 cut off by the bridge's limit");

    // Only text: no rows, so no notes either, though the count is kept.
    const auto text = treeFromJSON(R"([{"y":"StaticText","l":"Hello","f":[0,100,100,20]},
                                       {"y":"Image","l":"Sun","f":[0,200,100,20]},
                                       {"y":"Button","l":"Far","f":[0,2000,100,20]}])");
    Options controls;
    controls.controlsOnly = true;
    EXPECT_EQ(text.listing(listedPhone, controls), "No elements on screen.");
    EXPECT_EQ(text.listedRows(listedPhone, controls).hidden, 1);
}

TEST(ElementListing, TheKeyboardIsOneRowAndHidesWhatItCovers) {
    const auto tree = withKeyboard();
    const std::string above = "  e36 StaticText \"Above\"";
    EXPECT_EQ(tree.listing(listedPhone, Options{}),
              appLine + "\n  e2 Keyboard\n" + keysRow + "\n" + above +
                  "\n… 2 under the keyboard (hide_keyboard, or include_offscreen)");
    const auto rows = tree.listedRows(listedPhone, Options{});
    ASSERT_EQ(rows.rows.size(), 4u);
    // The four rows are the application, the keyboard, the keys and the label above. The keys row
    // stands for the whole run of keys and carries the first of them, node 2.
    EXPECT_EQ(rows.rows[2].kind, AccessibilityTree::ListedRow::Kind::keys);
    EXPECT_EQ(rows.rows[2].node, tree.nodes[2]);
    EXPECT_EQ(rows.covered, 2);
    EXPECT_EQ(rows.omitted + rows.hidden + rows.skipped, 0);

    // The keys row counts as one listable row when paging.
    EXPECT_EQ(tree.listing(listedPhone, listOptions(1, 2)),
              keysRow + "\n… 1 more not listed (max_elements): next offset 3, 2 under the keyboard (hide_keyboard, "
                        "or include_offscreen)");

    Options everyKey;
    everyKey.includeKeyboard = true;
    const auto keys = tree.listedRows(listedPhone, everyKey);
    // The application, the keyboard and the label above, plus 26 letters and 7 other keys. Listing
    // the keys one by one does not uncover the two labels.
    ASSERT_EQ(keys.rows.size(), 3u + 33u);
    EXPECT_EQ(keys.covered, 2);
    const auto text = tree.listing(listedPhone, everyKey);
    // The newline in front makes the search check the four-space indentation too.
    EXPECT_NE(text.find("\n    e3 Key \"a\" (0,500,10,40)\n"), std::string::npos);
    EXPECT_NE(text.find("\n    e29 Key id=shift (0,550,40,40)\n"), std::string::npos);
    // The "s" and the space keep this from matching the single Key rows or the Keyboard row.
    EXPECT_EQ(text.find("Keys "), std::string::npos);
    EXPECT_EQ(text.find("On keys"), std::string::npos);

    Options offscreen;
    offscreen.includeOffscreen = true;
    // Covered labels come back with this option, but the keys stay folded into one row, as only
    // includeKeyboard unfolds them.
    EXPECT_EQ(tree.listing(listedPhone, offscreen),
              appLine + "\n  e2 Keyboard\n" + keysRow + "\n" + above + "\n  e37 StaticText \"On keys\"\n" +
                  "  e38 StaticText \"Hint\"");

    // Covered nodes are counted even when a controls-only listing would skip them.
    Options controls;
    controls.controlsOnly = true;
    // The keys row counts as a control and stays, without its four leading spaces. The
    // application, the keyboard container and the label above drop out.
    EXPECT_EQ(tree.listing(listedPhone, controls),
              keysRow.substr(4) + "\n… 2 under the keyboard (hide_keyboard, or include_offscreen)");
}
