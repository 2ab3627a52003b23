/*
 * Pins how a tap target, given as a ref or as x/y, becomes a normalised point on the mirror, which
 * calls are refused with what text and code, and when a press through accessibility replaces a
 * touch. The fixture keeps two readings apart: the one stored in the listings, which refs are
 * numbered from, and the one the scripted engine returns during the call. show() sets both and has
 * to run before resolve() for a ref to succeed, while refusal() turns a thrown error into a pair
 * that tables can compare. The press test builds its targets by hand and uses no listing.
 */
#include "screentools/ElementTargets.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPCall.h"
#include "support/LoggedErrors.h"
#include "support/ScriptedEngine.h"
#include "toolbase/ToolListings.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
namespace tt = TolvaneTools;

Node targetNode(std::string objectID, std::string type, std::optional<std::string> label, std::optional<Rect> frame) {
    return testing::elementNode(std::move(objectID), std::move(type), std::move(label), frame);
}

// A 390×844 reading of the shop app: the application node, then the given
// nodes.
AccessibilityTree reading(std::vector<Node> nodes, std::uint64_t generation) {
    // The application node takes e1, so the first node passed in is e2 and sits at nodes[1].
    // Putting a new node at the front shifts the refs a test uses.
    return testing::appReading(std::move(nodes), generation, "Shop");
}

// A scripted engine whose accessibility press answers what the test says and
// counts its calls.
class PressingEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // Starts as a press that didn't happen, so a test has to ask for a successful one explicitly.
    AccessibilityPress answer = AccessibilityPress::notPressed;
    // Tells a press that was tried and declined from one that was never tried: both leave the
    // caller without an outcome.
    int presses = 0;
    // Held apart from the frames in the tree, so a test can change the screen's size without
    // building another reading.
    Size size{390, 844};
    // Declaring this override hides the base class's functions of the same name, which is why the
    // using declaration after it is needed.
    AccessibilityPress press(const Node&, const AccessibilityTree&) override {
        ++presses;
        return answer;
    }
    using ScriptedEngine::press;
    Size screenSize() override { return size; }
};

class ElementTargetsTest : public ::testing::Test {
protected:
    // Lists `listed` (the agent's last listing) and makes `fresh` the reading
    // the engine gives now.
    void show(const AccessibilityTree& listed, const AccessibilityTree& fresh) {
        // Filed under the device's identifier, the key that resolving looks up. A list filed under
        // another identifier counts as no list for this device.
        listings.rememberListing(listed, device.udid.text());
        // The reading is captured by value because callers pass temporaries, which are gone by the
        // time the engine is asked for its tree.
        engine.tree = [fresh] { return fresh; };
    }
    tt::Target resolve(const json& arguments) {
        return tt::resolveTarget(tt::TargetArguments::read(arguments), device, engine, listings);
    }
    // The refusal of a call, "" when it resolves.
    std::pair<std::string, std::optional<ToolErrorCode>> refusal(const json& arguments) {
        try {
            resolve(arguments);
            return {"", std::nullopt};
        } catch (const TolvaneError& e) {
            // Plain failures such as "Screen size unknown" carry no code and skip this check. A
            // refusal with a code must also state that no input was sent.
            if (e.code()) {
                EXPECT_EQ(e.inputSent(), false) << e.message();
            }
            return {e.message(), e.code()};
        }
    }

    // Declared before the engine, which is constructed from it. The name also turns up in the
    // refusal texts, as in "for Test Phone".
    DeviceRecord device{"PHONE-1", "Test Phone"};
    PressingEngine engine{device};
    tt::Listings listings;
};

// Checks the arguments' shape alone, with no device, engine or listing involved.
TEST(ElementTargetArguments, RefOrBothCoordinates) {
    const std::string badRef = "ref must look like e12 (from list_elements)";
    const std::string neither = "Give ref (from list_elements) or both x and y";
    // The prefix may be either case and six digits still pass, while seven don't. A well-formed
    // ref wins even beside an unusable x, and a ref that is a number rather than a string is
    // passed over in favour of x and y. A coordinate written as a string counts as missing.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"ref", "e12"}}, ""},
        {{{"ref", "E7"}}, ""},
        {{{"ref", "e123456"}}, ""},
        {{{"ref", "e1234567"}}, badRef},
        {{{"ref", "12"}}, badRef},
        {{{"ref", "e12"}, {"x", "far"}}, ""},
        {{{"x", 1}, {"y", 2.5}}, ""},
        {{{"ref", 12}, {"x", 1}, {"y", 2}}, ""},
        {{{"x", 1}}, neither},
        {{{"x", 1}, {"y", "2"}}, neither},
        {json::object(), neither},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(arguments.dump());
        try {
            tt::checkTargetArguments(tt::TargetArguments::read(arguments));
            // Reached when nothing was thrown, so a case that expected a refusal fails here
            // instead of slipping through.
            EXPECT_EQ(message, "");
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), message);
            EXPECT_EQ(e.code(), ToolErrorCode::invalidArguments);
            EXPECT_EQ(e.inputSent(), false);
        }
    }
}

// One listing, taken at generation 1, is held against a series of fresh readings that differ from
// it in one respect or two. Here e2 is the OK button and e3 is Save.
TEST_F(ElementTargetsTest, RefsThatATouchWouldMissAreRefused) {
    const Node ok = targetNode("ok", "Button", "OK", Rect(30, 20, 60, 44));
    const Node save = targetNode("save", "Button", "Save", Rect(30, 100, 60, 44));
    const auto listed = reading({ok, save}, 1);
    auto relabelled = ok;
    relabelled.label = "Okay";
    auto movedSave = save;
    // Four points lower with the same look. With no second Save around it is still recognised and
    // resolves; once the twin is added, two elements fit and the ref is ambiguous.
    movedSave.frame = Rect(30, 104, 60, 44);
    auto twin = save;
    twin.objectID = "save-2";
    twin.frame = Rect(200, 100, 60, 44);
    auto lowOK = ok;
    // The centre becomes (30 + 60/2, 900 + 44/2) = (60, 922), past the 844-point height, and that
    // is the point the refusal names.
    lowOK.frame = Rect(30, 900, 60, 44);
    auto nowhere = ok;
    nowhere.frame.reset();
    // The stale and covered readings hold the same two elements as the listing, so the flag alone
    // can cause the refusal.
    auto stale = reading({ok, save}, 2);
    stale.isLikelyStale = true;
    auto covered = reading({ok, save}, 2);
    covered.isCovered = true;

    struct Case {
        const char* name;
        AccessibilityTree fresh;
        const char* ref;
        std::string message;
        std::optional<ToolErrorCode> code;
    };
    // The last two rows resolve. In "same reading" the label differs from the listed one, yet the
    // generation is still 1, so the ref is taken as current; the same nodes at generation 2 are
    // refused as gone. The ref is echoed as it was typed, hence E2 in the stale text.
    const std::vector<Case> cases = {
        {"not listed", reading({ok, save}, 1), "e9",
         "Nothing was sent: e9 isn't in the last list_elements for Test Phone (it had e1…e3).", ToolErrorCode::noListing},
        {"still settling", stale, "E2",
         "Nothing was sent: the screen changed and the device is still describing it, so E2 may not be where it was. "
         "Call list_elements again, or tap by x/y.",
         ToolErrorCode::staleTree},
        {"covered", covered, "e2",
         "Nothing was sent: e2 Button \"OK\" isn't showing: something is drawn over the app's elements (its launch "
         "logo or a loading screen?), and a tap would land on that. take_screenshot shows the screen; wait_for the "
         "element's text, then list_elements again.",
         ToolErrorCode::screenCovered},
        {"relabelled", reading({relabelled, save}, 2), "e2",
         "Nothing was sent: e2 Button \"OK\" is no longer on screen. Call list_elements again.",
         ToolErrorCode::elementGone},
        {"moved among look-alikes", reading({ok, movedSave, twin}, 2), "e3",
         "Nothing was sent: e3 Button \"Save\" moved, and 2 elements look like it. Call list_elements again.",
         ToolErrorCode::ambiguous},
        {"no position", reading({nowhere, save}, 2), "e2",
         "Nothing was sent: e2 Button \"OK\" has no position on screen.", ToolErrorCode::offScreen},
        {"below the screen", reading({lowOK, save}, 2), "e2",
         "Nothing was sent: e2 Button \"OK\" is off screen at (60, 922). Scroll it into view first.",
         ToolErrorCode::offScreen},
        {"moved alone", reading({ok, movedSave}, 2), "e3", "", std::nullopt},
        {"same reading", reading({relabelled, save}, 1), "e2", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(listed, c.fresh);
        const auto [message, code] = refusal({{"ref", c.ref}});
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(code, c.code);
    }

    // An identifier that only one of the readings has tells nothing apart:
    // the element gained or lost one, and is still the one listed.
    auto identified = ok;
    identified.identifier = "okButton";
    // Runs both ways round: the identifier appears in the fresh reading, then disappears from it.
    // Both have to resolve to the listed button.
    for (const auto& [before, after] : {std::pair{reading({ok, save}, 1), reading({identified, save}, 2)},
                                        std::pair{reading({identified, save}, 1), reading({ok, save}, 2)}}) {
        show(before, after);
        EXPECT_EQ(refusal({{"ref", "e2"}}).first, "") << "listed with " << before.nodes[1].identifier.value_or("none");
    }
}

// The keyboard is recognised from the nodes in the reading, as no flag is set on it. The refs are
// e2 for the note, e3 for the title, e4 for the q key and e5 for the button that switches
// keyboards.
TEST_F(ElementTargetsTest, AnElementUnderTheKeyboardIsRefused) {
    // Its centre is (20 + 200/2, 600 + 40/2) = (120, 620). That lies in neither key's own frame,
    // so the refusal depends on the area the keyboard covers as a whole, which begins at y 560.
    const auto note = targetNode("note", "TextField", "Note", Rect(20, 600, 200, 40));
    const auto title = targetNode("title", "TextField", "Title", Rect(20, 100, 200, 40));
    const auto key = targetNode("q", "Key", "q", Rect(0, 560, 39, 50));
    const auto next = targetNode("next", "Button", "Next keyboard", Rect(350, 790, 40, 50));
    const auto typing = reading({note, title, key, next}, 4);
    show(typing, typing);
    const auto [message, code] = refusal({{"ref", "e2"}});
    EXPECT_EQ(message,
              "Nothing was sent: the on-screen keyboard covers e2 TextField \"Note\" at (120, 620): a tap there would "
              "type a key. Scroll it above the keyboard, or hide_keyboard, then call list_elements again.");
    EXPECT_EQ(code, ToolErrorCode::keyboardCovered);
    // Above the keyboard, and the keys themselves, are touched.
    EXPECT_EQ(refusal({{"ref", "e3"}}).first, "");
    // The q key's centre, (19.5, 585), is inside the keyboard's area, so keys have to be exempt
    // from the check or typing by ref would be impossible.
    EXPECT_EQ(refusal({{"ref", "e4"}}).first, "");
}

TEST_F(ElementTargetsTest, AReadingWithoutAListingOrFromAnotherDeviceIsRefused) {
    // The engine does have a reading here. Without a remembered listing there is still nothing to
    // look e1 up in.
    engine.tree = [] { return reading({}, 1); };
    const auto [message, code] = refusal({{"ref", "e1"}});
    EXPECT_EQ(message, "Nothing was sent: no element list for Test Phone yet: call list_elements, then use its refs.");
    EXPECT_EQ(code, ToolErrorCode::noListing);

    // This list has an e1 of its own, so a lookup that ignored the device would resolve the ref
    // instead of refusing it.
    listings.rememberListing(reading({targetNode("a", "Button", "A", Rect(0, 0, 50, 50))}, 1), "OTHER-DEVICE");
    EXPECT_EQ(refusal({{"ref", "e1"}}).second, ToolErrorCode::noListing);
}

TEST_F(ElementTargetsTest, ARefBecomesTheElementsPointInTheFreshReading) {
    std::vector<Node> nodes;
    // Eleven fillers without frames take e2 to e12 and push the button to e13. Nodes that have no
    // position still use up a number, and the ref needs two digits.
    for (int i = 0; i < 11; ++i) nodes.push_back(targetNode("filler" + std::to_string(i), "StaticText", "x", std::nullopt));
    nodes.push_back(targetNode("back", "Button", std::nullopt, Rect(30, 20, 60, 44)));
    const auto listed = reading(nodes, 3);
    show(listed, listed);

    // Resolving writes the element it found into the call that is current at that moment, so the
    // resolve has to run inside withCurrent for the recorded name to be checked afterwards.
    auto call = std::make_shared<MCPCall>(std::nullopt, false);
    const auto target = MCPCall::withCurrent(call, [&] { return resolve({{"ref", "e13"}}); });
    EXPECT_EQ(target.description, "e13 Button at (60, 42)");
    // The centre of the frame, (30 + 60/2, 20 + 44/2) = (60, 42), divided by the screen's 390×844.
    EXPECT_NEAR(target.point.x, 60.0 / 390, 1e-12);
    EXPECT_NEAR(target.point.y, 42.0 / 844, 1e-12);
    // The trace rounds to three decimals: 60/390 gives 0.154 and 42/844 gives 0.050. The top is
    // the nearest edge because 42 is less than the 60 points to the left one.
    EXPECT_EQ(target.trace,
              "e13 Button frame 30,20 60×44, point 60,42 of a 390×844 tree (interface 0°, full) → 0.154,0.050 of the "
              "mirror's 390×844 pt (interface 0°); nearest edge: top, 42 pt");
    // Stops the test here if one of them is unset, since the lines after it dereference them.
    ASSERT_TRUE(target.node && target.tree && target.treePoint);
    EXPECT_EQ(target.node->objectID, "back");
    EXPECT_EQ(*target.treePoint, (Point{60, 42}));
    // A recorded flow names the element, not the ref.
    EXPECT_EQ(call->named.get(), (MCPCall::Element{"Button", std::nullopt, std::nullopt, 60.0, 42.0}));
}

TEST_F(ElementTargetsTest, AMovedElementKeepsItsOffCentreActivationPoint) {
    auto slider = targetNode("s", "Slider", "Volume", Rect(20, 100, 200, 30));
    // Lies 20 points right of and 15 below the frame's corner, away from the centre at (120, 115).
    // That offset is what has to survive the move.
    slider.activationPoint = Point{40, 115};
    auto movedSlider = slider;
    movedSlider.frame = Rect(20, 160, 200, 30);
    // The fresh reading gives no activation point, so the one expected can come just from the
    // listed offset: (20 + 20, 160 + 15) = (40, 175).
    movedSlider.activationPoint.reset();
    show(reading({slider}, 1), reading({movedSlider}, 2));
    EXPECT_EQ(*resolve({{"ref", "e2"}}).treePoint, (Point{40, 175}));

    // Resized: the new frame's centre.
    movedSlider.frame = Rect(20, 160, 100, 30);
    // The width went from 200 to 100, and an offset measured on the old size no longer says where
    // to touch. The centre is used instead: (20 + 100/2, 160 + 30/2) = (70, 175).
    show(reading({slider}, 1), reading({movedSlider}, 2));
    EXPECT_EQ(*resolve({{"ref", "e2"}}).treePoint, (Point{70, 175}));
}

TEST_F(ElementTargetsTest, APointOnTheScreensFarEdgeIsOnScreen) {
    const auto corner = targetNode("c", "Button", "Corner", Rect(380, 834, 20, 20));
    auto onEdge = corner;
    // Equal to the screen's width and height. The bounds include the far edge, so this normalises
    // to exactly (1, 1) although the frame runs on past the screen.
    onEdge.activationPoint = Point{390, 844};
    show(reading({onEdge}, 1), reading({onEdge}, 1));
    const auto target = resolve({{"ref", "e2"}});
    EXPECT_EQ(target.point, (NormalizedPoint{1, 1}));
}

TEST_F(ElementTargetsTest, PointTargetsOnTheScreenAreResolvedAndOthersRefused) {
    // Needs no listing. The description cuts the coordinates to whole points, while the point that
    // is sent keeps its fractions, 100.7/390 and 50.2/844.
    auto target = resolve({{"x", 100.7}, {"y", 50.2}});
    EXPECT_EQ(target.description, "(100, 50)");
    EXPECT_EQ(target.point, (NormalizedPoint{100.7 / 390, 50.2 / 844}));
    // A point target carries no element data, so code that uses one of these fields has to check
    // it first.
    EXPECT_FALSE(target.node || target.tree || target.treePoint);
    EXPECT_EQ(target.trace, "100.7,50.2 of the mirror's 390×844 pt (interface 0°) → 0.258,0.059; nearest edge: top, 50 pt");

    // The far edge is on the screen; a point past it is refused.
    listings.rememberListing(reading({targetNode("b", "Button", "Buy", Rect(380, 400, 40, 40))}, 1),
                             device.udid.text());
    // The button covers x from 380 to 420 and y from 400 to 440, so this point is inside it. Its
    // name reaches the trace from the remembered listing and helps explain a tap; it does not
    // change the point.
    target = resolve({{"x", 390}, {"y", 420}});
    EXPECT_EQ(target.point, (NormalizedPoint{1, 420.0 / 844}));
    EXPECT_EQ(target.trace,
              "390,420 of the mirror's 390×844 pt (interface 0°) → 1.000,0.498; under it in the last list: Button "
              "frame 380,400 40×40 (a 390×844 tree (interface 0°, full)); nearest edge: right, 0 pt");
    // The refusal names the point as given, never one the check takes, and
    // the size the check used, cut to hundredths so that the point lies past it.
    struct Refused {
        // Varies per case because the printed size matters as much as the point: a width of
        // 411.42857 is cut to 411.42. Rounded to 411.43, it would make the refused x of 411.429
        // look as if it fitted.
        Size screen;
        json point;
        const char* message;
    };
    for (const auto& c : {
             Refused{{390, 844}, {{"x", 390.5}, {"y", 420}}, "(390.5, 420) is outside the screen (390×844 points)."},
             Refused{{411.42857142857144, 923.4285714285714},
                     {{"x", 411.5}, {"y", 10}},
                     "(411.5, 10) is outside the screen (411.42×923.42 points)."},
             Refused{{411.42857142857144, 923.4285714285714},
                     {{"x", 411.429}, {"y", -0.25}},
                     "(411.429, -0.25) is outside the screen (411.42×923.42 points)."},
         }) {
        SCOPED_TRACE(c.point.dump());
        engine.size = c.screen;
        EXPECT_EQ(refusal(c.point), (std::pair<std::string, std::optional<ToolErrorCode>>{
                                        std::string("Nothing was sent: ") + c.message, ToolErrorCode::offScreen}));
    }
    // Puts the usual size back, so the next check fails for its missing y and not for a leftover
    // screen.
    engine.size = {390, 844};

    EXPECT_EQ(refusal({{"x", 1}}).first, "Missing x/y");
    // A zero width can't be divided by, so the call fails before a point is computed. This failure
    // carries no code, unlike a point outside the screen.
    engine.size = {0, 844};
    EXPECT_EQ(refusal({{"x", 1}, {"y", 1}}), (std::pair<std::string, std::optional<ToolErrorCode>>{
                                                  "Screen size unknown", std::nullopt}));
}

TEST(AccessibilityPressDecision, OnlyARealPhonesRiskyTouchesArePressed) {
    DeviceRecord phone("REAL-1", "Real Phone");
    SimulatorInfo info;
    info.udid = DeviceIdentifier("SIM-1");
    info.name = "Sim";
    const DeviceRecord simulator(info);
    DeviceRecord tv("TV-1", "Den");
    tv.deviceClass = "AppleTV";
    DeviceRecord watch("W-1", "Wrist");
    watch.deviceClass = "Watch";

    // One side under 44 points is enough to count as small, however long the other is. The 44×44
    // button after it sits exactly on the limit and is left to a touch.
    auto narrow = targetNode("n", "Button", "i", Rect(100, 100, 43, 100));
    auto square = targetNode("q", "Button", "Go", Rect(100, 300, 44, 44));
    // Its centre, (210, 510), lies inside the cell, which spans y from 480 to 540. The button is
    // also smaller than 44 points, so its case shows that the cell behind it is the reason given
    // first.
    auto small = targetNode("s", "Button", "x", Rect(200, 500, 20, 20));
    auto cell = targetNode("c", "Cell", "Row", Rect(0, 480, 390, 60));
    const auto tree = reading({narrow, square, small, cell}, 1);
    // The index counts the application node at 0, so 1 is the narrow button, 2 the square one and
    // 3 the one over the cell.
    auto targetOf = [&](std::size_t index) {
        tt::Target target;
        target.node = tree.nodes[index];
        target.tree = tree;
        target.treePoint = tree.nodes[index].tapPoint();
        return target;
    };
    const std::string wide = "Tolvane's touches on a real iPhone or iPad are about 5 screens wide and ";
    struct Case {
        const char* name;
        DeviceRecord device;
        tt::Target target;
        // Rows that expect no press still answer "pressed", so asking the engine by mistake would
        // show up in the outcome as well as in the count.
        AccessibilityPress answer;
        // Empty means that the caller goes on to touch. The flag in the outcome is true for the
        // unconfirmed press and false for the confirmed one.
        std::optional<tt::PressOutcome> outcome;
        int presses;
        std::optional<std::string> logged;  // after the device's tag
    };
    const std::vector<Case> cases = {
        {"narrow", phone, targetOf(1), AccessibilityPress::pressed,
         tt::PressOutcome{wide + "can miss a control this small", false}, 1,
         "pressed through accessibility: Button smaller than 44 pt"},
        {"square", phone, targetOf(2), AccessibilityPress::pressed, std::nullopt, 0, std::nullopt},
        {"under a cell", phone, targetOf(3), AccessibilityPress::unconfirmed,
         tt::PressOutcome{wide + "would go to the Cell \"Row\" behind it", true}, 1,
         "unconfirmed through accessibility: Button over a bigger Cell"},
        {"refused", phone, targetOf(1), AccessibilityPress::notPressed, std::nullopt, 1,
         "the accessibility press didn't happen: touching instead"},
        {"point target", phone, tt::Target{}, AccessibilityPress::pressed, std::nullopt, 0, std::nullopt},
        {"simulator", simulator, targetOf(1), AccessibilityPress::pressed, std::nullopt, 0, std::nullopt},
        {"tv", tv, targetOf(1), AccessibilityPress::pressed, std::nullopt, 0, std::nullopt},
        {"watch", watch, targetOf(1), AccessibilityPress::pressed, std::nullopt, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case starts the press count at zero and belongs to that case's device.
        PressingEngine engine(c.device);
        engine.answer = c.answer;
        // Has to exist before the press is decided in order to collect what is logged.
        testing::LoggedLines info('I');
        EXPECT_EQ(tt::accessibilityPress(c.target, c.device, engine), c.outcome);
        EXPECT_EQ(engine.presses, c.presses);
        // A case without a text expects no line to be logged, not an empty one.
        const auto expected = c.logged ? std::vector<std::string>{"[" + c.device.logTag() + "] " + *c.logged}
                                       : std::vector<std::string>{};
        EXPECT_EQ(info.lines(), expected);
    }
}

}  // namespace
}  // namespace tolvane
