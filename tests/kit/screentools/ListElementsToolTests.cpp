// The list_elements handler over a scripted engine: what it answers for a
// tree, when it falls back to text read off the picture and why, what it
// remembers, and the record a command-line call gets.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clirecords/CLIElements.h"
#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "foundation/Json.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPCall.h"
#include "screentools/PromptAdvice.h"
#include "screentools/PromptHandoff.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/LoggedErrors.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
namespace tt = TolvaneTools;

// An engine whose tree, screen size and text read off the picture come
// from the test; each may throw.
class ListingEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // The callbacks are run on each call and not captured once, so a test can swap the size, or
    // make it throw, between two listings on the same engine.
    std::function<Size()> size = [] { return Size{390, 844}; };
    std::function<std::vector<UIElementInfo>()> read = [] { return std::vector<UIElementInfo>{}; };
    std::optional<std::int64_t> turns = 0;

    Size screenSize() override { return size(); }
    std::vector<UIElementInfo> elements() override { return read(); }
    std::optional<std::int64_t> orientationTurns() const override { return turns; }
};

// The label goes in twice, as elementNode's first argument and as the node's label, so tests can
// find a row by the text they gave it.
Node listedNode(std::string type, std::optional<std::string> label, Rect frame) {
    return testing::elementNode(label.value_or(type), std::move(type), label, frame);
}

// The Shop app's screen: a title, a button and a switch; without `app` no
// application node names it.
AccessibilityTree shopTree(bool app = true) {
    // The application node comes first, so the title, button and switch sit at positions 1, 2 and
    // 3. Rows are numbered from one: the button at position 2 is listed as e3.
    auto tree = testing::appTree({listedNode("StaticText", "Welcome", Rect(20, 60, 350, 30)),
                                  listedNode("Button", "Buy", Rect(20, 120, 350, 50)),
                                  listedNode("Switch", "Gift wrap", Rect(20, 180, 350, 44))},
                                 7, "Shop");
    // The last node is the switch, so this must run before anything else is appended.
    tree.nodes.back().value = "0";
    if (!app) {
        // Erasing the first node shifts the others down by one, so the indexes are written again
        // to keep each equal to its node's position.
        tree.nodes.erase(tree.nodes.begin());
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    }
    // A known starting generation lets a test tell which reading was remembered after it raises
    // the number.
    tree.generation = 1;
    return tree;
}

// Builds an element as a picture reading gives it: the type is Text and the last field is "ocr",
// whatever the label says.
UIElementInfo textElement(std::string label, Rect frame, std::optional<std::string> value = std::nullopt) {
    return {"Text", std::move(label), std::move(value), frame, "ocr"};
}

DeviceRecord listedSimulator() { return testing::bootedPhoneRecord("LIST-SIM", "iPhone 17"); }

// A test changes `tree` or the engine's callbacks, calls one of the list helpers, then checks the
// answer, the remembered listing or the call's record. GoogleTest builds a new fixture for each
// test, so a remembered listing lasts across calls within one test but not into the next.
class ListElementsTool : public ::testing::Test {
protected:
    // The host finds its engine by udid, so the record, the selection and the engine map must all
    // use the same one. The tree callback copies the member at each reading, so later changes to
    // `tree` show up without installing it again.
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        engine->tree = [this] { return tree; };
    }
    // The handoff is installed through a free function and outlives the fixture. Its callbacks may
    // hold references to a test's locals, so they have to be dropped before the next test runs.
    void TearDown() override { tt::installPromptHandoff({}); }

    // Runs the handler with a new MCPCall as the current one. The call is kept in the fixture
    // because the structured record is left on it and isn't part of the returned pieces.
    std::vector<MCPContent> list(const json& arguments = json::object(), bool wantsData = false) {
        call = std::make_shared<MCPCall>(std::nullopt, wantsData);
        return MCPCall::withCurrent(call, [&] { return tt::listElements(arguments, context); });
    }
    // The answer's text pieces.
    std::vector<std::string> texts(const json& arguments = json::object()) {
        std::vector<std::string> pieces;
        for (const auto& piece : list(arguments)) pieces.push_back(piece.text);
        return pieces;
    }
    std::string firstLine(const json& arguments = json::object()) {
        const auto pieces = texts(arguments);
        if (pieces.empty()) return {};
        // Without a newline find gives npos, and substr then returns the whole piece, so an answer
        // of one line works too.
        return pieces.front().substr(0, pieces.front().find('\n'));
    }
    // Computed from `tree` as it stands now. A test that goes on to change the tree must save the
    // hash first if it needs the earlier one.
    std::string hash() const { return tree.screenHash(tree.screenSize().value_or(Size{390, 844})); }
    std::optional<AccessibilityTree> remembered() const { return listings->lastListing(device.udid.text()); }

    // Members are initialised in the order they are declared: the engine is built from `device`,
    // and the context from `host` and `listings`, so those must stay above them.
    DeviceRecord device = listedSimulator();
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    std::shared_ptr<ListingEngine> engine = std::make_shared<ListingEngine>(device);
    tt::ToolContext context{host, listings, {}};
    std::shared_ptr<MCPCall> call;
    AccessibilityTree tree = shopTree();
};

TEST_F(ListElementsTool, ListsTheTreeUnderAHeaderThatSaysWhatToKnowOfIt) {
    struct Case {
        std::string name;
        std::function<void(AccessibilityTree&)> change;
        json arguments;
        std::string header;  // after the screen's hash
    };
    // The stale and covered cases ask for the accessibility source, because without it such a tree
    // is passed over for text read off the picture and there would be no tree header to check.
    const std::vector<Case> cases{
        {"a full reading", [](auto&) {}, json::object(), ""},
        {"controls only", [](auto&) {}, {{"view", "controls"}}, ", controls only"},
        {"a quick pass", [](auto& t) { t.isFull = false; }, json::object(), ", quick pass (identifiers may be missing)"},
        {"a stale reading, asked for the tree", [](auto& t) { t.isLikelyStale = true; }, {{"source", "accessibility"}},
         ". The device is still describing the screen after the last change: this tree may be out of date"},
        {"a covered reading, asked for the tree", [](auto& t) { t.isCovered = true; }, {{"source", "accessibility"}},
         ". The picture shows none of these elements: something is drawn over them (the app's launch logo or a "
         "loading screen?), and a tap would land on that"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from a plain tree, or the flags set by one case would carry over into the
        // next.
        tree = shopTree();
        c.change(tree);
        const auto pieces = texts(c.arguments);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].substr(0, pieces[0].find('\n')),
                  "Shop — accessibility tree, 390x844 points, screen " + hash() + c.header);
        // This holds for the controls view as well: the button stays e3 though the rows before it
        // are left out, so the numbers belong to the tree and not to the rows shown.
        EXPECT_NE(pieces[0].find("e3 Button \"Buy\" (20,120,350,50)\n"), std::string::npos) << pieces[0];
        ASSERT_TRUE(remembered());
        // The whole tree is remembered, even when the view listed just its controls.
        EXPECT_EQ(remembered()->nodes, tree.nodes);
    }
}

TEST_F(ListElementsTool, NamesTheDeviceWhenNoAppIsNamedAndUsesTheEngineSizeWithoutATreeSize) {
    tree = shopTree(false);
    // Fractions show that the header cuts the size down and doesn't round it, as 402.7 becomes
    // 402, while the hash is taken from the uncut size.
    engine->size = [] { return Size{402.7, 874.2}; };
    EXPECT_EQ(firstLine(), "iPhone 17 — accessibility tree, 402x874 points, screen " + tree.screenHash({402.7, 874.2}));
}

TEST_F(ListElementsTool, PagesAndKeepsToTheLimit) {
    // Of the four rows, offset 1 skips the application and the limit takes e2 and e3. That leaves
    // one, and the next offset is 1 + 2 = 3.
    const auto pieces = texts({{"offset", 1}, {"max_elements", 2}});
    ASSERT_EQ(pieces.size(), 1u);
    const auto rows = pieces[0].substr(pieces[0].find('\n') + 1);
    // An rfind limited to position 0 is a starts-with check: it proves nothing is listed ahead of
    // e2.
    EXPECT_EQ(rows.rfind("  e2 StaticText \"Welcome\"\n  e3 Button \"Buy\" (20,120,350,50)\n", 0), 0u) << rows;
    EXPECT_NE(rows.find("1 more not listed (max_elements): next offset 3"), std::string::npos) << rows;

    // Without max_elements: 400 of the 404 rows.
    for (int i = 0; i < 400; ++i)
        tree.nodes.push_back(listedNode("StaticText", "Row " + std::to_string(i), Rect(20, 240, 350, 20)));
    // The appended nodes need indexes that match their positions too. Row 0 lands at position 4,
    // so the last row within the limit, e400 at position 399, is Row 395.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    const auto all = texts().at(0);
    EXPECT_NE(all.find("\n  e400 StaticText \"Row 395\""), std::string::npos);
    EXPECT_EQ(all.find("\n  e401 "), std::string::npos);
    EXPECT_NE(all.find("4 more not listed (max_elements): next offset 400"), std::string::npos);
}

TEST_F(ListElementsTool, SinceAnswersUnchangedAndLeavesTheListingAsItWas) {
    list();
    // Saved before the tree changes, as an agent would pass back the hash from its last answer.
    const auto seen = hash();
    tree.generation = 2;  // a new reading of the same screen
    EXPECT_EQ(texts({{"since", seen}}), (std::vector<std::string>{"unchanged (screen " + seen + ")"}));
    // An unchanged answer must not replace the remembered listing, so it still holds the first
    // reading although the engine has since given a second.
    EXPECT_EQ(remembered()->generation, 1u);

    // Another hash, or a stale reading, lists the screen.
    EXPECT_EQ(firstLine({{"since", "00000000"}}).rfind("Shop — accessibility tree", 0), 0u);
    EXPECT_EQ(remembered()->generation, 2u);
    // The nodes are the same and `since` is the saved hash, yet a stale tree can't vouch that the
    // screen is unchanged, so it is listed and remembered.
    tree.isLikelyStale = true;
    tree.generation = 3;
    EXPECT_NE(firstLine({{"since", seen}, {"source", "accessibility"}}).find("this tree may be out of date"),
              std::string::npos);
    EXPECT_EQ(remembered()->generation, 3u);
}

TEST_F(ListElementsTool, FallsBackToTextOffThePictureAndSaysWhy) {
    // The centre comes from the uncut frame: 10.7 + 100.9 / 2 = 61.15 gives 61, where the cut
    // values would give 10 + 50 = 60. The frame's own numbers are cut, so 100.9 prints as 100.
    engine->read = [] { return std::vector<UIElementInfo>{textElement("Play", Rect(10.7, 20.2, 100.9, 30.5))}; };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string reason;
    };
    // A thrown error's message becomes the reason word for word; the other cases get the handler's
    // own wording. The same reason must appear in both the answer and the log.
    const std::vector<Case> cases{
        {"the tree read fails",
         [&] { engine->tree = []() -> AccessibilityTree { throw TolvaneError("The accessibility reader stopped."); }; },
         "The accessibility reader stopped."},
        {"a stale tree", [&] { tree.isLikelyStale = true; },
         "the device is still describing the screen after the last change (a huge or deeply nested screen takes it "
         "several seconds); call list_elements again for the tree"},
        {"a covered tree", [&] { tree.isCovered = true; },
         "something its accessibility tree doesn't have is drawn over the app's elements (the app's launch logo or a "
         "loading screen?), so they aren't showing; list_elements again once it's gone"},
        {"the screen size fails",
         [&] { engine->size = []() -> Size { throw TolvaneError("Input isn't ready on iPhone 17 yet"); }; },
         "Input isn't ready on iPhone 17 yet"},
        {"nothing but the app on screen",
         [&] { tree.nodes.resize(1); },
         "the app on screen exposes no accessibility elements (often a game or custom-drawn view)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree = shopTree();
        // Earlier cases replace these callbacks with ones that throw, so both are restored before
        // the next case is arranged.
        engine->tree = [this] { return tree; };
        engine->size = [] { return Size{390, 844}; };
        c.arrange();
        // Created inside the loop so that its lines belong to this case alone.
        testing::LoggedInfo logged;
        EXPECT_EQ(texts(), (std::vector<std::string>{"Text read off the screen (OCR; no accessibility tree: " +
                                                     c.reason + ").\nText \"Play\" center=(61,35) frame=(10,20,100,30)"}));
        EXPECT_EQ(logged.lines(), (std::vector<std::string>{"[" + device.logTag() + "] accessibility tree unavailable (" +
                                                            c.reason + "); using OCR"}));
        // The listings are shared by all the cases, so this also shows that no earlier fallback
        // left a tree behind.
        EXPECT_FALSE(remembered());
    }
}

TEST_F(ListElementsTool, AskedForTheTreePassesTheEngineErrorsAndListsWhateverTreeComes) {
    engine->tree = []() -> AccessibilityTree { throw TolvaneError("The accessibility reader stopped."); };
    // EXPECT_THROW checks just the type, so the inner catch checks the message and throws again
    // for the outer check.
    EXPECT_THROW(
        {
            try {
                list({{"source", "accessibility"}});
            } catch (const TolvaneError& e) {
                EXPECT_EQ(e.message(), "The accessibility reader stopped.");
                throw;
            }
        },
        TolvaneError);
    // The tree has to work again here, or its error would hide the one from the screen size.
    engine->tree = [this] { return tree; };
    engine->size = []() -> Size { throw TolvaneError("Input isn't ready on iPhone 17 yet"); };
    EXPECT_THROW(list({{"source", "accessibility"}}), TolvaneError);

    engine->size = [] { return Size{390, 844}; };
    // With the application node alone, the default source would fall back to the picture; asking
    // for the tree lists it anyway.
    tree.nodes.resize(1);
    EXPECT_EQ(firstLine({{"source", "accessibility"}}), "Shop — accessibility tree, 390x844 points, screen " + hash());
}

TEST_F(ListElementsTool, ReadsThePictureWhenAskedAndKeepsToTheLimit) {
    EXPECT_EQ(texts({{"source", "ocr"}}), (std::vector<std::string>{"No elements found."}));
    EXPECT_EQ(texts({{"source", "ocr"}, {"max_elements", 3}}), (std::vector<std::string>{"No elements found."}));

    engine->read = [] {
        std::vector<UIElementInfo> read;
        for (int i = 0; i < 5; ++i)
            read.push_back(textElement("Line " + std::to_string(i), Rect(0, 10.0 * i, 50, 10),
                                       i == 0 ? std::optional<std::string>("7") : std::nullopt));
        return read;
    };
    EXPECT_EQ(texts({{"source", "ocr"}, {"max_elements", 2}, {"offset", 3}, {"view", "controls"}}),
              (std::vector<std::string>{"Text \"Line 0\" value=\"7\" center=(25,5) frame=(0,0,50,10)\n"
                                        "Text \"Line 1\" center=(25,15) frame=(0,10,50,10)\n"
                                        "… 3 more not listed (max_elements)"}));
    EXPECT_FALSE(remembered());

    // There is nothing further to fall back to, so the engine's error reaches the caller.
    engine->read = []() -> std::vector<UIElementInfo> { throw TolvaneError("iPhone 17 has no picture yet."); };
    EXPECT_THROW(list({{"source", "ocr"}}), TolvaneError);
}

TEST_F(ListElementsTool, AddsAdviceWhenTheScreenShowsASystemPrompt) {
    tree.nodes.push_back(listedNode("StaticText", "Enter Passcode", Rect(20, 300, 350, 30)));
    // Appended last, the node's index is the new size less one, which keeps indexes and positions
    // equal.
    tree.nodes.back().index = static_cast<std::int64_t>(tree.nodes.size() - 1);
    const std::string reason = "The device is asking for its passcode.";

    auto pieces = texts();
    ASSERT_EQ(pieces.size(), 2u);
    // With no handoff installed, the advice is built with false and userOnly. It comes as a second
    // piece, leaving the listing itself as the first.
    EXPECT_EQ(pieces[1], tt::promptAdvice(reason, false, ActForUser::Handling::userOnly()));

    std::vector<std::string> asked;
    // The first callback's true and the second's handling become the last two arguments of the
    // expected advice.
    tt::installPromptHandoff(
        {[&](const PromptDetector::Match& match, const DeviceRecord& on) {
             asked.push_back(match.kind + " on " + on.udid.text());
             return true;
         },
         [&](const std::string& kind, const std::string& udid) {
             asked.push_back(kind + " for " + udid);
             return ActForUser::Handling::typesSecret(SavedSecretKind::passcode);
         }});
    pieces = texts();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], tt::promptAdvice(reason, true, ActForUser::Handling::typesSecret(SavedSecretKind::passcode)));
    // Compares order as well as content: the match is handed over first, then the handling is
    // asked for, once each.
    EXPECT_EQ(asked, (std::vector<std::string>{"passcode on LIST-SIM", "passcode for LIST-SIM"}));
}

TEST_F(ListElementsTool, ACommandLineCallGetsTheRecordAndAnAgentsCallDoesNot) {
    list({{"view", "controls"}});
    // The handler leaves the record unset when the call didn't ask for data.
    EXPECT_EQ(call->structured.get(), std::nullopt);

    list({{"view", "controls"}}, true);
    AccessibilityTree::ListOptions controls;
    controls.controlsOnly = true;
    // The record is compared as text, so key order and slash escaping must match what the handler
    // writes.
    const auto expected = writeJson(json(CLIElements::from(tree, {390, 844}, controls)),
                                    JsonStyle{.sortedKeys = true, .escapeSlashes = false});
    EXPECT_EQ(call->structured.get(), expected);
    const auto record = json::parse(*call->structured.get());
    EXPECT_EQ(record["source"], "accessibility");
    // The button and the switch; the application and the title aren't controls.
    EXPECT_EQ(record["elements"].size(), 2u);

    // Read off the picture: what was read, and why.
    tree.isCovered = true;
    // The record rounds frames to the nearest half point, so 10.3 becomes 10.5 and 100.9 becomes
    // 101, unlike the text answer, which cuts to whole numbers.
    engine->read = [] {
        return std::vector<UIElementInfo>{textElement("Play", Rect(10.3, 20.2, 100.9, 30.5)),
                                          textElement("Quit", Rect(10, 60, 100, 30))};
    };
    // One of the two elements fits the limit, so `omitted` is 1. The note carries the same reason
    // the text answer would give.
    list({{"max_elements", 1}}, true);
    const auto read = json::parse(*call->structured.get());
    EXPECT_EQ(read, (json{{"source", "ocr"},
                          {"elements", {{{"type", "Text"}, {"label", "Play"},
                                         {"frame", {{"x", 10.5}, {"y", 20.0}, {"width", 101.0}, {"height", 30.5}}}}}},
                          {"omitted", 1},
                          {"offscreen", 0},
                          {"underKeyboard", 0},
                          {"note", "something its accessibility tree doesn't have is drawn over the app's elements (the "
                                   "app's launch logo or a loading screen?), so they aren't showing; list_elements "
                                   "again once it's gone"}}));
    // The tree is still covered, but the caller chose the picture, so there is no fallback to
    // explain and no note.
    list({{"source", "ocr"}}, true);
    EXPECT_FALSE(json::parse(*call->structured.get()).contains("note"));

    // Nothing read is a record too.
    engine->read = [] { return std::vector<UIElementInfo>{}; };
    list({{"source", "ocr"}}, true);
    EXPECT_EQ(json::parse(*call->structured.get()),
              (json{{"source", "ocr"}, {"elements", json::array()}, {"omitted", 0}, {"offscreen", 0}, {"underKeyboard", 0}}));
}

TEST_F(ListElementsTool, LogsWhenTheTreeAndTheMirrorDisagree) {
    // The tree's width and height are swapped against the engine's 390x844, as if one were turned
    // and the other not.
    tree.displaySize = Size{844, 390};
    testing::LoggedInfo logged;
    list();
    // Exactly one line also rules out the fallback's own log line, so the disagreement is logged
    // without giving up the tree.
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0].rfind("[" + device.logTag() + "] list_elements: the tree and the mirror disagree", 0), 0u)
        << logged.lines()[0];
}

}  // namespace
}  // namespace tolvane
