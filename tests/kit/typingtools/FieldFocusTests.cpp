// Finding a field by its label, aiming the tap into the field's visible
// middle, and the check that the cursor left the field that had it, on
// scripted screens.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "screentools/PositionTexts.h"
#include "support/FakeAgentHost.h"
#include "support/FocusEngine.h"
#include "support/LoggedErrors.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "typingtools/FieldFocus.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using Node = AccessibilityTree::Node;
using testing::appScreen;
using testing::screenElement;

// A sign-up form: two e-mail fields, a street field named only by its
// placeholder beside a Street number field, two Phone fields and a Phone
// extension, and a line of text that is no field.
AccessibilityTree signUpForm() {
    auto email = screenElement("TextField", "Email", Rect(20, 100, 350, 44));
    email.placeholder = "you@example.com";
    auto street = screenElement("TextField", std::nullopt, Rect(20, 220, 350, 44));
    street.placeholder = "Street";
    auto phone = screenElement("TextField", "Phone", Rect(20, 340, 350, 44));
    auto workPhone = screenElement("TextField", "Phone", Rect(20, 400, 350, 44));
    workPhone.objectID = "work-phone";
    return appScreen({email, screenElement("TextField", "Email confirmation", Rect(20, 160, 350, 44)), street,
                      screenElement("TextField", "Street number", Rect(20, 280, 350, 44)), phone, workPhone,
                      screenElement("TextField", "Phone extension", Rect(20, 460, 350, 44)),
                      screenElement("StaticText", "Terms of use", Rect(20, 600, 350, 20))});
}

class LabelledField : public ::testing::Test {
protected:
    void SetUp() override { engine->setScreen(signUpForm()); }

    std::shared_ptr<testing::FocusEngine> engine =
        std::make_shared<testing::FocusEngine>(testing::bootedPhoneRecord("SIM-FORM", "Test Phone"));
};

TEST_F(LabelledField, FindsTheOneFieldTheLabelNames) {
    struct Case {
        const char* label;
        std::int64_t index;       // of the node tapped
        std::string description;  // of the target
    };
    const std::vector<Case> cases = {
        {"email", 1, "TextField \"Email\" at (195, 122)"},
        // Only one field's text equals it: that one, though another contains it.
        {"EMAIL CONFIRMATION", 2, "TextField \"Email confirmation\" at (195, 182)"},
        {"confirm", 2, "TextField \"Email confirmation\" at (195, 182)"},
        // The placeholder counts, and names a field without a label.
        {"you@example", 1, "TextField \"Email\" at (195, 122)"},
        {"street", 3, "TextField \"Street\" at (195, 242)"},
        // No field: the element of the look-up that shows it.
        {"Terms of use", 8, "StaticText \"Terms of use\" at (195, 610)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto target = tt::labelledFieldTarget(c.label, *engine);
        ASSERT_TRUE(target.node);
        EXPECT_EQ(target.node->index, c.index);
        EXPECT_EQ(target.description, c.description);
        ASSERT_TRUE(target.treePoint && target.tree);
        EXPECT_EQ(target.point, (NormalizedPoint{target.treePoint->x / 390, target.treePoint->y / 844}));
    }
    const auto email = tt::labelledFieldTarget("Email", *engine);
    EXPECT_EQ(email.trace, "e2 TextField frame 20,100 350×44, point 195,122 of " + coordinateSpaceNote(*email.tree) +
                               " → 0.500,0.145 of the mirror's 390×844 pt (interface 0°)");
    EXPECT_TRUE(engine->taps().empty());
}

TEST_F(LabelledField, RefusesWhatNamesSeveralOrNothing) {
    const std::string hint = " elements, so nothing was tapped. Give fill the field's ref from list_elements, or its x/y:";
    // Two fields are called Phone: every field that contains it is listed.
    try {
        tt::labelledFieldTarget("phone", *engine);
        ADD_FAILURE() << "nothing was refused";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "\"phone\" matches 3" + hint +
                                   "\n  TextField \"Phone\" at (195, 362)\n  TextField \"Phone\" at (195, 422)\n  "
                                   "TextField \"Phone extension\" at (195, 482)");
        EXPECT_EQ(e.code(), ToolErrorCode::ambiguous);
        EXPECT_EQ(e.inputSent(), false);
    }
    EXPECT_EQ(testing::plainFailure([&] { tt::labelledFieldTarget("Coupon", *engine); }),
              "Couldn't find a field \"Coupon\" on screen. Call list_elements to see what is there.");
    // The picture was searched before giving up.
    EXPECT_EQ(engine->pictureReads, 1);
}

TEST_F(LabelledField, ReadsThePictureWhenTheTreeCantServe) {
    auto stale = signUpForm();
    stale.isLikelyStale = true;
    engine->setScreen(stale);
    engine->lines = {testing::lineOfText("Sign in", Rect(20, 600, 80, 20))};
    const auto target = tt::labelledFieldTarget("sign in", *engine);
    EXPECT_EQ(target.description, "\"Sign in\" at (60, 610)");
    EXPECT_EQ(target.point, (NormalizedPoint{60.0 / 390, 610.0 / 844}));
    EXPECT_EQ(target.trace, "text read off the screen at 60,610 of the mirror's 390×844 pt (interface 0°) → 0.154,0.723");
    EXPECT_FALSE(target.node || target.tree || target.treePoint);

    engine->lines = {testing::lineOfText("Gift wrap", Rect(20, 600, 80, 20)),
                     testing::lineOfText("Gift card", Rect(20, 630, 80, 20))};
    try {
        tt::labelledFieldTarget("gift", *engine);
        ADD_FAILURE() << "nothing was refused";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "\"gift\" matches 2 elements, so nothing was tapped. Give fill the field's ref from "
                               "list_elements, or its x/y:\n  Text \"Gift wrap\" at (60, 610)\n  Text \"Gift card\" at "
                               "(60, 640)");
        EXPECT_EQ(e.code(), ToolErrorCode::ambiguous);
    }
}

// A field (e2) on a screen that shows a keyboard of ten keys and a Next
// keyboard key over 0…100 × 500…580.
AccessibilityTree screenWithKeyboard(Node field) {
    std::vector<Node> nodes{std::move(field)};
    for (int i = 0; i < 10; ++i)
        nodes.push_back(screenElement("Key", std::string(1, static_cast<char>('a' + i)), Rect(10.0 * i, 500, 10, 40)));
    nodes.push_back(screenElement("Button", "Next keyboard", Rect(0, 540, 40, 40)));
    return appScreen(nodes);
}

// A target on the reading's e2 at a point, described as a ref target is.
tt::Target fieldTargetAt(const AccessibilityTree& tree, Point point) {
    tt::Target target;
    target.node = tree.nodes[1];
    target.tree = tree;
    target.treePoint = point;
    target.point = tree.touchPoint(point, 0, {390, 844});
    target.description = "e2 " + target.node->type + " \"Name\" at (" + std::to_string(int(point.x)) + ", " +
                         std::to_string(int(point.y)) + ")";
    return target;
}

TEST(FieldAim, MovesTheTouchIntoTheVisibleMiddleOfAField) {
    struct Case {
        const char* name;
        const char* type;
        Rect frame;
        Point at;
        std::optional<Point> aimed;  // none: the target stays as it was
    };
    const std::vector<Case> cases = {
        {"14 points below the middle of a 30-point field", "TextField", Rect(20, 200, 350, 30), {195, 229}, Point{195, 215}},
        {"5 points below it", "TextField", Rect(20, 200, 350, 30), {195, 220}, std::nullopt},
        {"a point left of the field is held inside it", "SearchField", Rect(20, 200, 350, 30), {5, 229}, Point{20, 215}},
        {"half under the top of the screen", "TextView", Rect(20, -40, 350, 80), {195, 0}, Point{195, 20}},
        {"7 points of it on the screen", "TextField", Rect(20, -23, 350, 30), {195, -8}, std::nullopt},
        {"no text field", "Button", Rect(20, 200, 350, 30), {195, 229}, std::nullopt},
        {"the keyboard over its middle", "TextField", Rect(20, 470, 350, 80), {50, 475}, std::nullopt},
        {"its middle beside the keyboard", "TextField", Rect(20, 470, 350, 80), {300, 475}, Point{300, 510}},
    };
    testing::ScreenTextEngine engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = screenWithKeyboard(screenElement(c.type, "Name", c.frame));
        const auto before = fieldTargetAt(tree, c.at);
        const auto after = tt::aimAtField(before, engine);
        const Point expected = c.aimed.value_or(c.at);
        EXPECT_EQ(after.treePoint, expected);
        EXPECT_EQ(after.point, tree.touchPoint(expected, 0, {390, 844}));
        EXPECT_EQ(after.description, "e2 " + std::string(c.type) + " \"Name\" at (" + std::to_string(int(expected.x)) +
                                         ", " + std::to_string(int(expected.y)) + ")");
        if (!c.aimed) {
            EXPECT_EQ(after.trace, before.trace);
        }
    }

    // The new point's account, and a description without a place kept as it is.
    const auto tree = screenWithKeyboard(screenElement("TextField", "Name", Rect(20, -40, 350, 80)));
    auto unplaced = fieldTargetAt(tree, {195, 0});
    unplaced.description = "the Name field";
    const auto aimed = tt::aimAtField(unplaced, engine);
    EXPECT_EQ(aimed.description, "the Name field");
    EXPECT_EQ(aimed.trace, "e2 TextField frame 20,-40 350×80, point 195,20 of " + coordinateSpaceNote(tree) +
                               " → 0.500,0.024 of the mirror's 390×844 pt (interface 0°); nearest edge: top, 20 pt");
    // Targets without an element are never moved.
    tt::Target point;
    point.description = "(195, 0)";
    EXPECT_EQ(tt::aimAtField(point, engine).description, "(195, 0)");
}

// A form whose Search field at the top has the cursor, with Name (e3) and
// City (e4) below it.
AccessibilityTree searchFocusedForm() {
    auto search = screenElement("TextField", "Search", Rect(20, 60, 350, 36));
    search.isFocused = true;
    return appScreen({search, screenElement("TextField", "Name", Rect(20, 300, 350, 44)),
                      screenElement("TextField", "City", Rect(20, 360, 350, 44))});
}

void focusOnly(AccessibilityTree& tree, std::int64_t index) {
    for (auto& node : tree.nodes) node.isFocused = node.index == index;
}

class FocusCheck : public ::testing::Test {
protected:
    void SetUp() override {
        auto now = before;
        now.generation = 2;
        engine->setScreen(now);
    }
    // The target of the Name field at its tap point, in the reading before the tap.
    tt::Target nameTarget() const {
        tt::Target target;
        target.node = before.nodes[2];
        target.tree = before;
        target.treePoint = Point{195, 322};
        target.point = {0.5, 322.0 / 844};
        target.description = "e3 TextField \"Name\" at (195, 322)";
        return target;
    }
    // The screen after the tap, with the cursor in the node at `index`.
    void focusMovesTo(std::int64_t index) {
        auto now = engine->screen();
        focusOnly(now, index);
        ++now.generation;
        engine->setScreen(now);
    }

    DeviceRecord device = testing::bootedPhoneRecord("SIM-FOCUS", "Test Phone");
    AccessibilityTree before = searchFocusedForm();
    std::shared_ptr<testing::FocusEngine> engine = std::make_shared<testing::FocusEngine>(device);
    std::string logPrefix = "[" + device.logTag() + "] MCP fill: ";
};

TEST_F(FocusCheck, GoesAheadWhenTheFocusLeftTheFieldThatHadIt) {
    for (std::int64_t index : {2, 3}) {  // into the field, or on to another one
        SCOPED_TRACE(index);
        focusMovesTo(index);
        const auto target = tt::confirmFieldFocus(nameTarget(), device, engine);
        EXPECT_EQ(target.description, nameTarget().description);
        EXPECT_EQ(target.treePoint, nameTarget().treePoint);
    }
    EXPECT_TRUE(engine->taps().empty());
}

TEST_F(FocusCheck, TapsOnceMoreLowerInTheFieldWhenTheFocusStayed) {
    engine->onTap = [](AccessibilityTree& screen) { focusOnly(screen, 2); };
    testing::LoggedInfo logged;
    const auto target = tt::confirmFieldFocus(nameTarget(), device, engine);
    // 10 points above the bottom of the 44-point field.
    EXPECT_EQ(target.treePoint, (Point{195, 334}));
    EXPECT_EQ(target.description, "e3 TextField \"Name\" at (195, 334)");
    ASSERT_EQ(engine->taps().size(), 1u);
    EXPECT_EQ(engine->taps()[0], (NormalizedPoint{0.5, 334.0 / 844}));
    EXPECT_EQ(engine->settles, 1);
    EXPECT_EQ(logged.lines(),
              std::vector<std::string>{logPrefix + "the focus stayed in another field, tapping lower: " + target.trace});
    EXPECT_EQ(target.trace.rfind("e3 TextField frame 20,300 350×44, point 195,334 of ", 0), 0u) << target.trace;
}

TEST_F(FocusCheck, RefusesToTypeWhenTheFocusStaysInTheOtherField) {
    testing::LoggedInfo logged;
    const std::string refusal =
        ", but the cursor stayed in TextField \"Search\": the tap didn't reach the field, so nothing was typed (it "
        "would have replaced that field's text). The field may sit under the status bar or a bar of the app: scroll "
        "it towards the middle of the screen (scroll, scroll_to), then fill it again.";
    EXPECT_EQ(testing::plainFailure([&] { tt::confirmFieldFocus(nameTarget(), device, engine); }),
              "Tapped e3 TextField \"Name\" at (195, 334)" + refusal);
    EXPECT_EQ(engine->taps().size(), 1u);  // the one retry, no second
    ASSERT_EQ(logged.lines().size(), 2u);
    EXPECT_EQ(logged.lines()[1], logPrefix + "the focus stayed in another field after 2 taps: nothing typed");

    // No room for a lower tap in a field 6 points high: refused after the first.
    before.nodes[2].frame = Rect(20, 300, 350, 6);
    engine->setScreen(before);
    logged.clear();
    auto thin = nameTarget();
    thin.treePoint = Point{195, 303};
    EXPECT_EQ(testing::plainFailure([&] { tt::confirmFieldFocus(thin, device, engine); }),
              "Tapped e3 TextField \"Name\" at (195, 322)" + refusal);
    EXPECT_EQ(engine->taps().size(), 1u);
    EXPECT_EQ(logged.lines(),
              std::vector<std::string>{logPrefix + "the focus stayed in another field after 1 taps: nothing typed"});
}

TEST_F(FocusCheck, IsLeftOutWhereItCantTellOrNeedntAsk) {
    struct Case {
        const char* name;
        std::function<void(tt::Target&, DeviceRecord&, testing::FocusEngine&)> change;
    };
    const std::vector<Case> cases = {
        {"the field had the cursor already", [](tt::Target& t, DeviceRecord&, testing::FocusEngine&) {
             focusOnly(*t.tree, 2);
         }},
        {"no field had it", [](tt::Target& t, DeviceRecord&, testing::FocusEngine&) { focusOnly(*t.tree, -1); }},
        {"the target is no text field", [](tt::Target& t, DeviceRecord&, testing::FocusEngine&) {
             t.node->type = "StaticText";
         }},
        {"the target has no reading", [](tt::Target& t, DeviceRecord&, testing::FocusEngine&) { t.tree.reset(); }},
        {"the engine takes no composed text", [](tt::Target&, DeviceRecord&, testing::FocusEngine& e) {
             e.composed = false;
         }},
        {"an Apple TV", [](tt::Target&, DeviceRecord& d, testing::FocusEngine&) { d.deviceClass = "AppleTV"; }},
        {"an Apple Watch", [](tt::Target&, DeviceRecord& d, testing::FocusEngine&) { d.deviceClass = "Watch"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = nameTarget();
        auto record = device;
        auto checked = std::make_shared<testing::FocusEngine>(record);
        checked->setScreen(engine->screen());
        c.change(target, record, *checked);
        const auto after = tt::confirmFieldFocus(target, record, checked);
        EXPECT_EQ(after.description, target.description);
        EXPECT_EQ(checked->treeReads, 0);
        EXPECT_TRUE(checked->taps().empty());
    }
}

TEST_F(FocusCheck, WaitsForNewerReadingsUntilTheDeadline) {
    using namespace std::chrono_literals;
    testing::ScopedManualClock clock;
    const std::vector<Node> had{before.nodes[1]};
    // Each newer reading comes 0.6 s after the last, the focus still stuck,
    // until the one given by `movesAt` shows it in the Name field.
    int newerReadings = 0;
    int movesAt = 0;
    engine->newer = [&](const AccessibilityTree& than) -> std::optional<AccessibilityTree> {
        clock->advance(600ms);
        auto now = than;
        ++now.generation;
        if (++newerReadings == movesAt) focusOnly(now, 2);
        return now;
    };

    movesAt = 2;
    EXPECT_FALSE(tt::waitForFocusToMove(had, before.nodes[2], engine));
    EXPECT_EQ(newerReadings, 2);

    newerReadings = 0;
    movesAt = 4;  // too late: 1.8 s have passed after the third
    const auto stuck = tt::waitForFocusToMove(had, before.nodes[2], engine);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(newerReadings, 3);
    EXPECT_EQ(stuck->focused.label, "Search");
    EXPECT_EQ(stuck->field.label, "Name");
    EXPECT_EQ(stuck->reading.generation, 5u);

    // A target that is gone from the screen tells nothing.
    auto gone = before.nodes[2];
    gone.objectID = "gone";
    gone.label = "Gone";
    EXPECT_FALSE(tt::waitForFocusToMove(had, gone, engine));
    // Lets the tree reads' timers go.
    clock->advance(10s);
}

}  // namespace
}  // namespace tolvane
