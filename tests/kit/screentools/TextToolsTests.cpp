// tap_text, scroll_to and wait_for as the tool table calls them, on a
// scripted screen: what they touch, what they answer, and what they refuse
// before anything reaches the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/TextRecognizer.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "screentools/PositionTexts.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/FakeOCRHelpers.h"
#include "support/LoggedErrors.h"
#include "support/ManualClockRunner.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "support/ScreenTextEngine.h"
#include "support/TestSupport.h"
#include "tools/ToolWrapper.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;
using namespace std::chrono_literals;
using testing::appScreen;
using testing::lineOfText;
using testing::screenElement;

// The display name is checked word for word in refusals such as "no element list for Test Phone
// yet", so changing it here breaks those expected texts.
DeviceRecord textToolsPhone() { return testing::bootedPhoneRecord("SIM-TEXT", "Test Phone"); }

// A shop's screen: a Pay button, two Delete buttons, a small Like button and
// a cell holding a label, over a 390×844 app.
AccessibilityTree shopTextScreen() {
    // Centres are what the answers quote: x 20 + 350/2 = 195 and y 700 + 50/2 = 725. Moving or
    // resizing an element here changes expected points, log lines and refusals throughout the
    // tests below.
    auto pay = screenElement("Button", "Pay now", Rect(20, 700, 350, 50));
    auto deleteTop = screenElement("Button", "Delete", Rect(300, 40, 80, 44));
    deleteTop.objectID = "delete-top";
    auto deleteBottom = screenElement("Button", "Delete", Rect(20, 600, 80, 44));
    auto like = screenElement("Button", "Like", Rect(20, 100, 30, 30));
    auto cell = screenElement("Cell", "Shipping", Rect(0, 300, 390, 60));
    auto express = screenElement("StaticText", "Express", Rect(20, 320, 100, 20));
    // The parent is a position in the finished tree, where the app comes first at 0: Pay now is 1,
    // the Delete buttons 2 and 3, Like 4, and the cell 5. Refs count from one, so the cell is e6
    // and Pay now e2. Adding an element before the cell shifts both this number and the refs in
    // the tests.
    express.parent = 5;
    auto blank = screenElement("Button", "", Rect(200, 100, 100, 44));
    // With an empty label, this button can be found by its value alone. It has to stay last in the
    // list: the wait_for test takes it away with pop_back().
    blank.value = "Total";
    return appScreen({pay, deleteTop, deleteBottom, like, cell, express, blank});
}

// The handlers reach the device through context: context leads to host, and host finds the engine
// under the device's udid. A test that swaps the engine must therefore also register the new one
// in host->engines.
class TextTools : public ::testing::Test {
protected:
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        // Reads the member at each look instead of keeping a copy, so a test can change `screen`
        // after SetUp, for instance mark it stale, and the next look sees the change.
        engine->tree = [this] { return screen; };
    }

    // Makes mcpCall the current call while the handler runs, which is how a handler can leave a
    // structured record on it. The member is read at the time of the call, so a test that wants a
    // fresh record replaces mcpCall first.
    std::vector<MCPContent> call(tt::ContextHandler handler, const json& arguments) {
        return MCPCall::withCurrent(mcpCall, [&] { return handler(arguments, context); });
    }
    // Gives the first content's text; further contents need call(). A TolvaneError passes straight
    // through to the test.
    std::string answer(tt::ContextHandler handler, const json& arguments) {
        const auto contents = call(handler, arguments);
        EXPECT_FALSE(contents.empty());
        // EXPECT_FALSE doesn't stop the function, so the empty case still needs its own answer:
        // front() on an empty vector is undefined.
        return contents.empty() ? "" : contents.front().text;
    }
    // Both lists grow for the whole test unless cleared, so this speaks for everything since the
    // start of the test, not just the last call.
    void expectNothingTouched() {
        EXPECT_TRUE(engine->taps().empty());
        EXPECT_TRUE(host->acted.empty());
    }

    // The order of these members matters, as they are built from top to bottom: engine is made
    // from device, and context from host and listings.
    DeviceRecord device = textToolsPhone();
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<testing::ScreenTextEngine> engine = std::make_shared<testing::ScreenTextEngine>(device);
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    tt::ToolContext context{host, listings, {}};
    std::shared_ptr<MCPCall> mcpCall = std::make_shared<MCPCall>(std::nullopt, false);
    AccessibilityTree screen = shopTextScreen();
};

// The text is matched without regard to case, while the answer quotes the label as the screen has
// it: "pay now" finds "Pay now".
TEST_F(TextTools, TapTextTapsTheOneElementThatSaysIt) {
    testing::LoggedInfo logged;
    EXPECT_EQ(answer(tt::tapText, {{"text", "pay now"}}), "Tapped \"Pay now\" (Button) at (195, 725).");
    ASSERT_EQ(engine->taps().size(), 1u);
    // The engine gets fractions of the screen, not points: 195/390 = 0.5 across and 725/844, about
    // 0.859, down.
    EXPECT_EQ(engine->taps()[0], (NormalizedPoint{0.5, 725.0 / 844}));
    EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    // The tree alone settled the match, so the picture was left unread.
    EXPECT_EQ(engine->pictureReads, 0);
    const std::string line = "[" + device.logTag() + "] MCP tap_text: e2 Button frame 20,700 350×50, point 195,725 of " +
                             coordinateSpaceNote(screen) + " → 0.500,0.859 of the mirror's 390×844 pt (interface 0°)";
    // Compared before the further taps below, so the whole log is this one line.
    EXPECT_EQ(logged.lines(), std::vector<std::string>{line});

    // An empty label names the element, not its value.
    EXPECT_EQ(answer(tt::tapText, {{"text", "total"}}), "Tapped \"\" (Button) at (250, 122).");
    // Narrowed to the element inside the cell of the last listing.
    listings->rememberListing(screen, device.udid.text());
    // e6 is looked up in the remembered listing, where it is the Shipping cell, and Express is the
    // element whose parent is that cell. Its centre is 20 + 100/2 = 70 and 320 + 20/2 = 330.
    EXPECT_EQ(answer(tt::tapText, {{"text", "express"}, {"within", "e6"}}),
              "Tapped \"Express\" (StaticText) at (70, 330).");
    EXPECT_EQ(engine->taps().size(), 3u);

    // With then, the screen after the tap follows.
    const auto contents = call(tt::tapText, {{"text", "pay now"}, {"then", "elements"}});
    // An assertion rather than an expectation, because the next line indexes the second content.
    ASSERT_EQ(contents.size(), 2u);
    // rfind with position 0 can match at the very start only, so this tests for a prefix.
    EXPECT_EQ(contents[1].text.rfind("Screen after", 0), 0u) << contents[1].text;
}

TEST_F(TextTools, TapTextRefusesWithoutTouchingAnything) {
    struct Case {
        const char* name;
        json arguments;
        bool listed;  // the agent listed the screen before
        std::string message;
        ToolErrorCode code;
        // Whether the refusal comes after a look at the tree; false means the arguments or the
        // listing already ruled the call out.
        bool readsScreen;
        int pictureReads;
    };
    // The cases run from refusals that needed the screen to those that didn't. "E6" shows that a
    // ref is taken in either case and quoted back as it was typed. A missing listing and a ref
    // absent from the listing share the code noListing, though their messages differ.
    const std::vector<Case> cases = {
        {"two elements say it", {{"text", "Delete"}}, false, "\"Delete\" matches 2 elements, so nothing was tapped. Tap "
         "the one you mean with tap x/y (or its ref from list_elements), or call tap_text with more of its text:\n  "
         "Button \"Delete\" at (340, 62)\n  Button \"Delete\" at (60, 622)", ToolErrorCode::ambiguous, true, 0},
        {"nothing says it", {{"text", "Refund"}}, false,
         "Nothing was sent: couldn't find \"Refund\" on screen. Call list_elements to see what is there.",
         ToolErrorCode::notFound, true, 1},
        {"nothing of that type", {{"text", "Pay now"}, {"type", "Switch"}}, false,
         "Nothing was sent: couldn't find \"Pay now\" of type Switch on screen. Call list_elements to see what is "
         "there.", ToolErrorCode::notFound, true, 0},
        {"nothing inside it", {{"text", "Pay now"}, {"type", "Button"}, {"within", "E6"}}, true,
         "Nothing was sent: couldn't find \"Pay now\" of type Button inside E6 on screen. Call list_elements to see "
         "what is there.", ToolErrorCode::notFound, true, 0},
        {"within before any listing", {{"text", "Express"}, {"within", "e6"}}, false,
         "Nothing was sent: no element list for Test Phone yet: call list_elements, then use its refs.",
         ToolErrorCode::noListing, false, 0},
        {"within not in the listing", {{"text", "Express"}, {"within", "e99"}, {"match", "regex"}}, true,
         "Nothing was sent: e99 isn't in the last list_elements for Test Phone.", ToolErrorCode::noListing, false, 0},
        {"a regular expression that doesn't compile", {{"text", "(unclosed"}, {"match", "regex"}}, false,
         "text isn't a valid regular expression", ToolErrorCode::invalidArguments, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, or the listing remembered by an earlier case would make
        // "within before any listing" pass the check it is meant to fail. The context holds its
        // own pointer, so it has to be pointed at the new store too.
        listings = std::make_shared<tt::Listings>();
        context.listings = listings;
        if (c.listed) listings->rememberListing(screen, device.udid.text());
        // The engine serves all the cases, so its counters start again from zero here.
        engine->treeReads = 0;
        engine->pictureReads = 0;
        try {
            call(tt::tapText, c.arguments);
            ADD_FAILURE() << "nothing was refused";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.code(), c.code);
            // inputSent() is optional, and an unset one isn't equal to false: the refusal must say
            // outright that no input went out.
            EXPECT_EQ(e.inputSent(), false);
        }
        // Only whether the tree was read is compared; how many reads a search takes is left open.
        EXPECT_EQ(engine->treeReads > 0, c.readsScreen);
        // Only a search that isn't narrowed falls back to the picture.
        EXPECT_EQ(engine->pictureReads, c.pictureReads);
        expectNothingTouched();
    }
}

TEST_F(TextTools, TapTextTapsALineReadOffThePictureWhenTheTreeCantServe) {
    // A stale tree isn't searched, so the texts have to come from the picture's lines.
    screen.isLikelyStale = true;
    // The two Gift lines share a word, so "gift wrap" picks one while "gift" alone is ambiguous.
    // Next runs from 380 to 420 on a screen 390 wide, which puts its centre at 400, past the edge.
    engine->lines = {lineOfText("Gift wrap", Rect(20, 600, 80, 20)), lineOfText("Gift card", Rect(20, 630, 80, 20)),
                     lineOfText("Next", Rect(380, 200, 40, 20))};
    testing::LoggedInfo logged;
    // The type and the mode play no part on the picture.
    EXPECT_EQ(answer(tt::tapText, {{"text", "gift wrap"}, {"type", "Button"}}), "Tapped \"Gift wrap\" at (60, 610).");
    // A line whose centre lies past the screen's edge is touched at the edge.
    EXPECT_EQ(answer(tt::tapText, {{"text", "next"}, {"match", "regex"}}), "Tapped \"Next\" at (400, 210).");
    ASSERT_EQ(engine->taps().size(), 2u);
    EXPECT_EQ(engine->taps()[0], (NormalizedPoint{60.0 / 390, 610.0 / 844}));
    // 400/390 is about 1.026, beyond the screen, so the touch goes to x = 1. The answer still says
    // 400 and the log gives the fraction before clamping.
    EXPECT_EQ(engine->taps()[1], (NormalizedPoint{1, 210.0 / 844}));
    const std::string tag = "[" + device.logTag() + "] MCP tap_text: ";
    EXPECT_EQ(logged.lines(),
              (std::vector<std::string>{
                  tag + "text read off the screen at 60,610 of the mirror's 390×844 pt (interface 0°) → 0.154,0.723",
                  tag + "text read off the screen at 400,210 of the mirror's 390×844 pt (interface 0°) → 1.026,0.249; "
                        "off the screen: clamped to its edge; nearest edge: right, 0 pt"}));

    // The two taps above were recorded as actions. Clearing them lets the end of the test check
    // that the refusals added none.
    host->acted.clear();
    const auto taps = engine->taps().size();
    // Lines off the picture have no element type, so the refusal lists them as Text. The points
    // are their centres: 600 + 20/2 = 610 and 630 + 20/2 = 640.
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::tapText, {{"text", "gift"}}); }, ToolErrorCode::ambiguous),
              "\"gift\" matches 2 elements, so nothing was tapped. Tap the one you mean with tap x/y (or its ref from "
              "list_elements), or call tap_text with more of its text:\n  Text \"Gift wrap\" at (60, 610)\n  Text "
              "\"Gift card\" at (60, 640)");
    // With something to look within, a reading that can't be searched is the end.
    listings->rememberListing(shopTextScreen(), device.udid.text());
    // The cell is still in the tree, but the tree is marked stale, so it can't be relied on to
    // hold e6. "gift wrap" is among the picture's lines, and yet the call is refused rather than
    // falling back to them.
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::tapText, {{"text", "gift wrap"}, {"within", "e6"}}); },
                                      ToolErrorCode::elementGone),
              "Nothing was sent: the element to look within (e6 Cell) is no longer on screen. Call list_elements "
              "again.");
    // The taps themselves can't be expected to be empty here, since two were made earlier, so the
    // count is compared with the one kept before the refusals.
    EXPECT_EQ(engine->taps().size(), taps);
    EXPECT_TRUE(host->acted.empty());
}

TEST_F(TextTools, TapTextPressesASmallControlThroughAccessibilityOnARealPhone) {
    DeviceRecord phone("PHONE-TEXT", "Desk iPhone");
    phone.deviceClass = "iPhone";
    phone.osVersion = "27.0";
    phone.usbDeviceID = 3;
    auto real = std::make_shared<testing::ScreenTextEngine>(phone);
    real->tree = [this] { return screen; };
    host->records = {phone};
    host->selected = phone.udid.text();
    // Replaces the whole map, so the fixture's own engine is out of reach and the checks below
    // look at `real`.
    host->engines = {{phone.udid.text(), real}};
    // Like is 30×30 points, small enough for the tool to try an accessibility press first. The
    // scripted answer then decides what follows: pressed and unconfirmed end the call, notPressed
    // goes on to a touch.
    real->pressAnswer = AccessibilityPress::pressed;
    EXPECT_EQ(answer(tt::tapText, {{"text", "like"}}),
              "Pressed \"Like\" (Button) at (35, 115) through accessibility, not a touch: Tolvane's touches on a real "
              "iPhone or iPad are about 5 screens wide and can miss a control this small.");
    EXPECT_EQ(real->presses, 1);
    EXPECT_TRUE(real->taps().empty());
    // A press through accessibility counts as acting on the phone, even though no tap was made.
    EXPECT_EQ(host->acted, std::vector<std::string>{phone.udid.text()});
    // A press the device didn't confirm isn't followed by a touch either.
    real->pressAnswer = AccessibilityPress::unconfirmed;
    EXPECT_NE(answer(tt::tapText, {{"text", "like"}}).find("didn't confirm it in time"), std::string::npos);
    // The press may have worked without being confirmed, and a touch on top of it could press Like
    // twice.
    EXPECT_TRUE(real->taps().empty());
    // A press that didn't happen becomes a touch.
    real->pressAnswer = AccessibilityPress::notPressed;
    EXPECT_EQ(answer(tt::tapText, {{"text", "like"}}), "Tapped \"Like\" (Button) at (35, 115).");
    EXPECT_EQ(real->taps().size(), 1u);
}

// Ten rows of a list at a time, the next ten after each scroll, until the
// list's last row shows; `rows` 0 shows no rows at all.
AccessibilityTree listScreen(std::size_t scrolls, int rows) {
    std::vector<AccessibilityTree::Node> cells;
    // The start is held between the first row and the last full ten. With 60 rows, one scroll
    // gives min(10, 50) + 1 = 11, so rows 11 to 20 show. With 20 rows, the second scroll gives
    // min(20, 10) + 1 = 11 again, the same screen, which is how a list's end looks. With no rows,
    // min gives -10 and max lifts it to 0.
    const int first = std::max(0, std::min(static_cast<int>(scrolls) * 10, rows - 10)) + 1;
    // The second condition stops short lists early and leaves the screen without cells when rows
    // is 0. Rows are 44 points apart, so Row 16 on the screen starting at 11 lies at y 320 with
    // its centre at 342.
    for (int row = first; row < first + 10 && row <= rows; ++row)
        cells.push_back(screenElement("Cell", "Row " + std::to_string(row),
                                      Rect(0, 100 + 44 * (row - first), 390, 44)));
    return appScreen(cells);
}

TEST_F(TextTools, ScrollToScrollsUntilTheTextShowsTheContentEndsOrTheLimitIsReached) {
    struct Case {
        const char* name;
        json arguments;
        int rows;
        std::string outcome;  // the answer, or the failure
        std::size_t scrolls;
    };
    // An end of the content takes one scroll more than the list has to give: 20 rows need one
    // scroll to reach the last ten and a second to show that nothing moves. The 10-row list can't
    // move at all, so one scroll settles it. The limit case stops at rows 21 to 30 of 60, well
    // before any end.
    const std::vector<Case> cases = {
        {"already there", {{"text", "Row 5"}}, 60, "\"Row 5\" (Cell) is on screen at (195, 298) (no scrolling needed).",
         0},
        {"one scroll", {{"text", "Row 16"}}, 60, "\"Row 16\" (Cell) is on screen at (195, 342) after 1 scroll.", 1},
        {"three scrolls", {{"text", "row 36"}}, 60, "\"Row 36\" (Cell) is on screen at (195, 342) after 3 scrolls.", 3},
        {"the list ends", {{"text", "Row 99"}}, 20,
         "Reached the end of the content scrolling down (the last scroll moved nothing), and no \"Row 99\" on Test "
         "Phone. Try the other direction, or list_elements.", 2},
        {"the first scroll moves nothing", {{"text", "Row 99"}, {"direction", "up"}}, 10,
         "Reached the end of the content scrolling up (the last scroll moved nothing), and no \"Row 99\" on Test "
         "Phone. Try the other direction, or list_elements.", 1},
        {"nothing on screen to compare", {{"text", "Row 99"}}, 0,
         "Reached the end of the content scrolling down (the last scroll moved nothing), and no \"Row 99\" on Test "
         "Phone. Try the other direction, or list_elements.", 1},
        {"the limit", {{"text", "Row 99"}, {"max_scrolls", 2}}, 60,
         "Scrolled down 2 times without finding \"Row 99\" on Test Phone. Raise max_scrolls, or try the other "
         "direction.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, because the screen is worked out from the number of swipes
        // made so far and must start at none.
        engine = std::make_shared<testing::ScreenTextEngine>(device);
        host->engines = {{device.udid.text(), engine}};
        host->acted.clear();
        const int rows = c.rows;
        auto* scripted = engine.get();
        // Holds a plain pointer, since a shared one stored inside the engine itself would keep the
        // engine alive for good. The row count is copied because the engine outlives this turn of
        // the loop.
        engine->tree = [scripted, rows] { return listScreen(scripted->swipes().size(), rows); };
        std::string outcome;
        try {
            outcome = answer(tt::scrollTo, c.arguments);
        } catch (const TolvaneError& e) {
            // Not finding the text is an ordinary failure here: it carries no code and makes no
            // claim about whether input was sent, unlike tap_text's refusals.
            EXPECT_EQ(e.code(), std::nullopt);
            EXPECT_EQ(e.inputSent(), std::nullopt);
            outcome = e.message();
        }
        EXPECT_EQ(outcome, c.outcome);
        // Each scroll is one swipe, and the next line wants one recorded action for each as well.
        EXPECT_EQ(engine->swipes().size(), c.scrolls);
        EXPECT_EQ(host->acted.size(), c.scrolls);
        EXPECT_TRUE(engine->taps().empty());
    }
}

TEST_F(TextTools, ScrollToMovesTheContentMoreThanHalfAScreenAScroll) {
    // 0.6 × 800 − 10 = 470 points, in one stroke from 0.8 of the height that
    // first takes up the 10 points before the content follows.
    engine->size = [] { return Size{390, 800}; };
    int looks = 0;
    // The first look finds an empty app, which forces a scroll; from the second look on, the
    // shop's screen is there with Express on it.
    engine->tree = [&looks] { return ++looks == 1 ? appScreen({}) : shopTextScreen(); };
    EXPECT_EQ(answer(tt::scrollTo, {{"text", "Express"}}), "\"Express\" (StaticText) is on screen at (70, 330) after 1 scroll.");
    ASSERT_EQ(engine->swipes().size(), 1u);
    const auto path = engine->swipes().front();
    // Both ends of the stroke are read below, so it needs at least a start and an end.
    ASSERT_GE(path.size(), 2u);
    EXPECT_DOUBLE_EQ(path.front().x, 0.5);
    EXPECT_DOUBLE_EQ(path.front().y, 0.8);
    EXPECT_DOUBLE_EQ(path.back().x, 0.5);
    // The finger travels 480 points, the 470 of content plus the 10 taken up first: 0.8 - 480/800
    // = 0.2 of the height. The tolerance leaves room for rounding.
    EXPECT_NEAR(path.back().y, 0.8 - 480.0 / 800, 1e-9);
}

// Adds a manual clock to the fixture, which is what lets the tests below expect waiting times to
// the tenth of a second.
class WaitForText : public TextTools {
protected:
    testing::ScopedManualClock clock;
    // Built from the clock, so it is declared after it: members are created in this order and
    // destroyed in reverse, and the runner is gone before its clock.
    testing::ManualClockRunner runner{clock.get()};
};

TEST_F(WaitForText, AnswersWhenTheTextShowsOrGoes) {
    mcpCall = std::make_shared<MCPCall>(std::nullopt, true);
    EXPECT_EQ(answer(tt::waitFor, {{"text", "pay now"}}), "\"Pay now\" (Button) is on screen at (195, 725) (after 0.0 s).");
    // The record is compared as text, so the order of its keys counts. Its text is the label
    // found, "Pay now", not the "pay now" that was asked for.
    EXPECT_EQ(mcpCall->structured.get(), R"({"gone":false,"text":"Pay now","waitedMs":0})");
    EXPECT_EQ(engine->treeReads, 1);

    // A text that shows on the third look.
    int looks = 0;
    engine->tree = [&] {
        auto tree = shopTextScreen();
        // Takes away the last element, the button whose value is Total, on the first two looks.
        // Looks come 0.4 s apart, at 0, 0.4 and 0.8 s, so the third one answers after 0.8 s.
        if (++looks < 3) tree.nodes.pop_back();
        return tree;
    };
    mcpCall = std::make_shared<MCPCall>(std::nullopt, true);
    EXPECT_EQ(answer(tt::waitFor, {{"text", "Total"}}), "\"\" (Button) is on screen at (250, 122) (after 0.8 s).");
    EXPECT_EQ(mcpCall->structured.get(), R"({"gone":false,"text":"","waitedMs":800})");

    // A spinner that goes on the third look.
    looks = 0;
    engine->pictureReads = 0;
    engine->tree = [&] {
        auto tree = shopTextScreen();
        if (++looks < 3) tree.nodes.push_back(screenElement("Other", "Loading/saving", Rect(100, 400, 100, 20)));
        // The spinner is added after the tree was built, so the nodes are renumbered to make every
        // index match its position.
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
        return tree;
    };
    mcpCall = std::make_shared<MCPCall>(std::nullopt, true);
    EXPECT_EQ(answer(tt::waitFor, {{"text", "Loading/saving"}, {"gone", true}}),
              "\"Loading/saving\" is gone from Test Phone's screen (after 0.8 s).");
    EXPECT_EQ(mcpCall->structured.get(), R"({"gone":true,"text":"Loading/saving","waitedMs":800})");
    // The picture was read to be sure it had gone.
    EXPECT_EQ(engine->pictureReads, 1);

    // Only the command-line tool gets the record.
    mcpCall = std::make_shared<MCPCall>(std::nullopt, false);
    answer(tt::waitFor, {{"text", "pay now"}});
    // The call succeeds just as above, but with false given to MCPCall no record is left.
    EXPECT_EQ(mcpCall->structured.get(), std::nullopt);
    expectNothingTouched();
}

TEST_F(WaitForText, TimesOutWithWhatItLastSaw) {
    struct Case {
        const char* name;
        json arguments;
        bool stale;
        std::string message;
        int looks;
    };
    // The time is checked after a look, so a wait can run past its limit to the next one. With 1 s
    // the looks fall at 0, 0.4, 0.8 and 1.2 s: four looks, and 1.2 s in the message. With 0.5 s
    // there are three, ending at 0.8 s, and with 0 the single look at the start still happens.
    const std::vector<Case> cases = {
        {"not there, no time to wait", {{"text", "Refund"}, {"timeout_seconds", 0}}, false,
         "After 0.0 s, \"Refund\" is not on Test Phone's screen. Take a screenshot to see why, or wait longer.", 1},
        {"not there", {{"text", "Refund"}, {"timeout_seconds", 1}}, false,
         "After 1.2 s, \"Refund\" is not on Test Phone's screen. Take a screenshot to see why, or wait longer.", 4},
        {"still there by its value", {{"text", "total"}, {"gone", true}, {"timeout_seconds", 0.5}}, false,
         "After 0.8 s, \"total\" is still on Test Phone's screen. Take a screenshot to see why, or wait longer.", 3},
        {"the reading never completes", {{"text", "Refund"}, {"gone", true}, {"timeout_seconds", 0.5}}, true,
         "After 0.8 s, \"Refund\" may still be (the device was still describing the screen) on Test Phone's screen. "
         "Take a screenshot to see why, or wait longer.", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen = shopTextScreen();
        // A stale tree lacking "Refund" doesn't prove that it has gone, so waiting for it to go
        // runs out of time with "may still be" instead of succeeding.
        screen.isLikelyStale = c.stale;
        engine->treeReads = 0;
        mcpCall = std::make_shared<MCPCall>(std::nullopt, true);
        EXPECT_EQ(testing::plainFailure([&] { call(tt::waitFor, c.arguments); }), c.message);
        EXPECT_EQ(engine->treeReads, c.looks);
        // A wait that fails leaves no record, even on a call that asks for one.
        EXPECT_EQ(mcpCall->structured.get(), std::nullopt);
    }
    expectNothingTouched();
}

// A phone whose picture is read through a recogniser of text, as the
// engines read theirs: a white screen, whatever its helper says of it.
class PictureReadingEngine : public testing::ScreenTextEngine {
public:
    // Keeps a reference to the recogniser without owning it, so the recogniser has to be there for
    // as long as pictures are read.
    PictureReadingEngine(DeviceRecord record, TextRecognizer& recognizer)
        : ScreenTextEngine(std::move(record)), recognizer_(recognizer) {}
    std::vector<UIElementInfo> elements() override {
        // This override stands in for the base class's reading, so it has to keep the count that
        // the tests check.
        ++pictureReads;
        auto picture = std::make_shared<RGBAImage>();
        picture->width = 39;
        picture->height = 84;
        picture->pixels.assign(picture->bytesPerRow() * std::size_t(picture->height), 0xFF);
        // The picture is about a tenth of the screen each way, while the 390×844 size handed over
        // with it is in points.
        return recognizer_.elements(std::move(picture), {390, 844}, false, {});
    }

private:
    TextRecognizer& recognizer_;
};

// One phone's reading hangs in its helper: another phone's wait_for still
// reads its own screen and answers at its own bound.
TEST_F(WaitForText, AReadingHeldOnOnePhoneKeepsAnotherPhonesWaitToItsBound) {
    testing::FakeHelperPrograms helpers;
    // The first helper to start holds every frame until the test lets it
    // answer; those started after it answer at once.
    DeviceTextRecognizers recognizers(helpers.programByStart("held", "size"));
    const DeviceRecord held = testing::bootedPhoneRecord("SIM-HELD", "Held Phone");
    // Each phone gets the recogniser kept under its own udid, so a reading held for one needn't
    // stand in the way of the other's.
    auto heldEngine = std::make_shared<PictureReadingEngine>(held, recognizers.of(held.udid.text()));
    auto freeEngine = std::make_shared<PictureReadingEngine>(device, recognizers.of(device.udid.text()));
    for (const auto& phone : {heldEngine, freeEngine}) phone->tree = [this] { return screen; };
    host->records = {held, device};
    host->engines[held.udid.text()] = heldEngine;
    host->engines[device.udid.text()] = freeEngine;

    // Runs one phone's wait in a task of its own, with its own MCPCall, so two can be under way
    // together. The udid is copied because the task may outlast the caller's string. Naming the
    // device in the arguments overrides the host's selected phone.
    const auto waitOn = [this](const std::string& udid) {
        return Task<std::string>::spawn([this, udid] {
            return testing::plainFailure([&] {
                MCPCall::withCurrent(std::make_shared<MCPCall>(std::nullopt, false), [&] {
                    return tt::waitFor({{"device", udid}, {"text", "Refund"}, {"timeout_seconds", 3}}, context);
                });
            });
        });
    };
    auto heldWait = waitOn(held.udid.text());
    // The helpers get their parts by the order they start in, so the second wait mustn't begin
    // until the first phone's reading is under way. Otherwise the free phone could be given the
    // helper that holds.
    ASSERT_TRUE(testing::waitUntil([&] { return helpers.started() && heldEngine->pictureReads == 1; }, 10s));

    auto freeWait = waitOn(device.udid.text());
    // Kept in a variable instead of asserted at once: a failed assertion would leave the test here
    // with the held helper still holding.
    const bool answered = freeWait.waitFor(10s);
    EXPECT_FALSE(heldWait.waitFor(0ms)) << "the held reading answered";
    // Whatever the outcome, the held helper answers now, so both calls end.
    helpers.open(100);
    ASSERT_TRUE(answered) << "the other phone's wait waited behind the held reading";
    EXPECT_EQ(freeWait.value(), "After 3.2 s, \"Refund\" is not on Test Phone's screen. Take a screenshot to see "
                                "why, or wait longer.");
    // Looks at 0, 0.4 and so on up to 3.2 s make nine. At 2.8 s the 3 s limit isn't reached yet,
    // so one more look follows. "Refund" isn't in the tree, so each look goes on to the picture.
    EXPECT_EQ(freeEngine->pictureReads, 9) << "a look every 0.4 s, each reading the picture";
    ASSERT_TRUE(heldWait.waitFor(10s));
    // How long the held phone waited depends on when its helper was let go, so just the start of
    // its message is compared.
    EXPECT_EQ(heldWait.value().rfind("After ", 0), 0u) << heldWait.value();
}

// A device that stops taking input while wait_for looks for a text ends the
// wait at its next look with what became of the device, never with "not on
// the screen" at the end of the time.
TEST_F(WaitForText, ADeviceThatGoesEndsTheWaitSayingSo) {
    int looks = 0;
    engine->tree = [&] {
        // The simulator shuts down in the middle of the second look, in the host's own record,
        // after the wait has begun normally.
        if (++looks == 2) host->records.front().simulator->state = SimulatorState::shutdown;
        return screen;
    };
    // Goes through tt::wrap, where the tests above call the handler directly, so what is checked
    // is the error as it leaves the wrapper.
    const auto wrapped = tt::wrap(true, [&](const json& arguments) { return call(tt::waitFor, arguments); });
    try {
        // The 30 s limit is far beyond the second look at 0.4 s, so running out of time can't be
        // what ends the wait.
        wrapped({{"text", "Never there"}, {"timeout_seconds", 30}});
        ADD_FAILURE() << "answered";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
        EXPECT_EQ(error.message(),
                  "Test Phone isn't ready: The simulator shut down while this call acted on it, so what the call did "
                  "there may not have happened. Call start_simulator (simulator=\"Test Phone\") to start it again, "
                  "then try again.");
    }
    // The wait ended on the look during which the device went, without a third one.
    EXPECT_EQ(looks, 2);
    expectNothingTouched();
}

}  // namespace
}  // namespace tolvane
