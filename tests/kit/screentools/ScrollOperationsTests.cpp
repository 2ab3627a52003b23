/*
 * Runs the scroll functions against a test engine that records the gestures it is sent, then
 * compares those with gestures worked out by hand. Points sent are shares of the screen from 0 to
 * 1, while distances, slop and tree frames are in points, so many expected values are written as
 * divisions. The finger moves against the scroll: "down" starts low and ends high. Where a
 * keyboard matters, its top edge comes from the engine's own answer or else from an accessibility
 * tree set by the test. Table tests reuse one engine for all their rows, so each loop resets the
 * state its rows depend on.
 */
#include "screentools/ScrollOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GestureHelpers.h"
#include "foundation/Task.h"
#include "screentools/ElementTargets.h"
#include "support/GestureEngine.h"
#include "support/Refusal.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
namespace tt = TolvaneTools;

Node scrollNode(std::string type, std::optional<std::string> label, Rect frame) {
    Node node;
    node.type = std::move(type);
    node.label = std::move(label);
    node.frame = frame;
    node.isEnabled = true;
    return node;
}

// A reading of an app `appSize` large with a letter keyboard whose top edge
// is at `keyboardTop` points (none: no keyboard); `displaySize` as reported.
AccessibilityTree readingWithKeyboard(Size appSize, std::optional<double> keyboardTop,
                                      std::optional<Size> displaySize = std::nullopt) {
    // The tree is flat: the app comes first, then a text field, then the keyboard if one is asked
    // for. With a size of {0, 0} the app frame says nothing about the screen, which leaves
    // `displaySize` as the source of its height.
    AccessibilityTree tree;
    Node app = scrollNode("Application", "Notes", Rect(0, 0, appSize.width, appSize.height));
    app.pid = 9;
    tree.nodes.push_back(app);
    tree.nodes.push_back(scrollNode("TextField", "Title", Rect(20, 120, 300, 44)));
    if (keyboardTop) {
        // Ten single-letter keys, 38 points apart and 34 wide, run from x = 4 to x = 380, so the
        // row fits a 390-point screen.
        const std::string letters = "qwertyuiop";
        for (std::size_t i = 0; i < letters.size(); ++i)
            tree.nodes.push_back(scrollNode("Key", std::string(1, letters[i]), Rect(4 + 38.0 * i, *keyboardTop, 34, 42)));
        // This button lies 150 points below the letters, so a top edge taken from it instead of
        // from the keys would miss the expected values.
        tree.nodes.push_back(scrollNode("Button", "Next keyboard", Rect(4, *keyboardTop + 150, 40, 42)));
    }
    // Numbering waits until every node is in, so that an index equals the node's position whether
    // or not a keyboard was added.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) tree.nodes[i].index = static_cast<std::int64_t>(i);
    tree.displaySize = displaySize;
    tree.isFull = true;
    return tree;
}

class ScrollOperationsTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::GestureEngine> engine = std::make_shared<testing::GestureEngine>();

    void showTree(AccessibilityTree tree) {
        // The closure holds its own copy and hands out a fresh one on each call, so the caller's
        // tree may go out of scope.
        engine->tree = [tree] { return tree; };
    }
    // Returns the one gesture sent. The count check doesn't stop the test, so with nothing sent an
    // empty gesture is returned rather than calling front() on an empty vector. The reference
    // lasts only until `sent` is changed or cleared.
    const testing::SentGesture& only() {
        EXPECT_EQ(engine->sent.size(), 1u);
        static const testing::SentGesture none;
        return engine->sent.empty() ? none : engine->sent.front();
    }
};

// The tolerance absorbs rounding from dividing points by screen sizes; 1e-9 of a screen is far
// below a pixel.
void expectPoint(NormalizedPoint actual, NormalizedPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

// A flick runs 0.15 of the screen to either side of its centre, and its ends are clamped, not the
// centre. For x = -50 on a 390-point width the centre is -0.1282: the start, -0.2782, is held at
// 0, while the end is -0.1282 + 0.15 = 0.0218. Clamping the centre first would give 0.15 instead.
TEST_F(ScrollOperationsTest, FlickSpansAThirdOfTheScreenAroundItsCentre) {
    struct Case {
        std::string direction;
        json arguments;
        std::optional<bool> keyboard;
        NormalizedPoint from, to;
    };
    const std::vector<Case> cases = {
        {"down", json::object(), false, {0.5, 0.65}, {0.5, 0.35}},
        {"up", json::object(), false, {0.5, 0.35}, {0.5, 0.65}},
        {"left", json::object(), false, {0.35, 0.5}, {0.65, 0.5}},
        {"right", json::object(), false, {0.65, 0.5}, {0.35, 0.5}},
        // Above a keyboard the centre rises to 0.3 of the height.
        {"down", json::object(), true, {0.5, 0.45}, {0.5, 0.15}},
        // A given point wins over the keyboard, and the ends stay on the screen.
        {"up", {{"x", 97.5}, {"y", 84.4}}, true, {0.25, 0}, {0.25, 0.25}},
        {"right", {{"x", 390}, {"y", 422}}, false, {1, 0.5}, {0.85, 0.5}},
        {"left", {{"x", -50}, {"y", 422}}, false, {0, 0.5}, {0.02179487179487179, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction + " " + c.arguments.dump());
        // Without this, only() would count the flicks of earlier rows too.
        engine->sent.clear();
        engine->keyboardShown = c.keyboard;
        tt::flickScroll(c.direction, tt::PointArguments::read(c.arguments), engine);
        const auto& flick = only();
        // Must stop the test here, since the next lines index both points.
        ASSERT_EQ(flick.points.size(), 2u);
        expectPoint(flick.points[0], c.from);
        expectPoint(flick.points[1], c.to);
        EXPECT_EQ(flick.duration, 0.35);
        // No hold, so the finger is still moving when it lifts; the strokes of scrollStrokes hold
        // at their end instead.
        EXPECT_EQ(flick.holdAtEnd, 0);
    }
}

// The rows agree with a centre 0.2 above the keyboard's top, held between 0.25 and 0.5. A top at
// 600 of 1000 gives 0.4; 300 would give 0.1 and is raised to 0.25; 900 would give 0.7 and is
// lowered to 0.5.
TEST_F(ScrollOperationsTest, FlickCentreStaysBetweenAQuarterAndHalfTheHeightAboveAKeyboard) {
    // Has to match the tree's height below, because a tree of another height is not used to find
    // the keyboard.
    engine->size = {400, 1000};
    struct Case {
        double keyboardTop;  // points
        double centre;
    };
    for (const auto& c : std::vector<Case>{{600, 0.4}, {300, 0.25}, {900, 0.5}}) {
        SCOPED_TRACE(c.keyboardTop);
        engine->sent.clear();
        showTree(readingWithKeyboard({400, 1000}, c.keyboardTop));
        tt::flickScroll("down", tt::PointArguments::read(json::object()), engine);
        // A downward flick starts below its centre, hence the added 0.15: a centre of 0.4 starts
        // at 0.55.
        EXPECT_NEAR(only().points.at(0).y, c.centre + 0.15, 1e-9);
    }
}

// The engine's yes or no is final: yes gives 0.5 without a tree, no gives nothing even if the tree
// shows keys. Only an unknown or failed answer turns to the tree.
TEST_F(ScrollOperationsTest, KeyboardTopFromTheEngineElseFromAMatchingTree) {
    const Size screen{390, 844};
    struct Case {
        std::string name;
        std::optional<bool> shown;
        // A failed question must count as unknown and not reach the caller as an error.
        bool questionFails;
        std::optional<AccessibilityTree> tree;
        std::optional<double> top;
    };
    // A tree's reported display size goes before its app frame, and its height may differ slightly
    // from the screen's: 845 against 844 is accepted, 846 is not. The result is divided by the
    // tree's own height, so 500 becomes 500 / 845 there.
    const std::vector<Case> cases = {
        {"the engine sees one", true, false, std::nullopt, 0.5},
        {"the engine sees none, whatever the tree", false, false, readingWithKeyboard(screen, 500), std::nullopt},
        {"unknown: the tree's keyboard", std::nullopt, false, readingWithKeyboard(screen, 500), 500.0 / 844},
        {"failed question: the tree's keyboard", std::nullopt, true, readingWithKeyboard(screen, 422), 0.5},
        {"the tree's display size counts", std::nullopt, false, readingWithKeyboard({0, 0}, 500, Size{390, 845}),
         500.0 / 845},
        {"a tree of another height", std::nullopt, false, readingWithKeyboard(screen, 500, Size{390, 846}),
         std::nullopt},
        {"a tree of a turned screen", std::nullopt, false, readingWithKeyboard({844, 390}, 200), std::nullopt},
        {"no keyboard in the tree", std::nullopt, false, readingWithKeyboard(screen, std::nullopt), std::nullopt},
        {"no tree", std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->keyboardShown = c.shown;
        engine->keyboardQuestionFails = c.questionFails;
        if (c.tree)
            showTree(*c.tree);
        else
            engine->tree = nullptr;  // the interface's refusal
        const auto top = tt::keyboardTop(engine, screen);
        // Both must agree on having a value before either is dereferenced.
        ASSERT_EQ(top.has_value(), c.top.has_value());
        if (top) {
            EXPECT_NEAR(*top, *c.top, 1e-9);
        }
    }
}

TEST_F(ScrollOperationsTest, KeyboardTopIgnoresALikelyStaleTree) {
    // Same tree as the one that gives 500 / 844 in the table above, so the stale flag alone
    // accounts for the empty result.
    auto stale = readingWithKeyboard({390, 844}, 500);
    stale.isLikelyStale = true;
    showTree(stale);
    EXPECT_EQ(tt::keyboardTop(engine, {390, 844}), std::nullopt);
}

// The whole plan: where each stroke starts and ends, and how many.
struct StrokePlan {
    std::string name;
    std::string direction;
    // Points the content should move in total, over all strokes and without slop.
    double distance;
    json arguments;
    Size screen;
    // Points added to every stroke on top of its share of the distance.
    double slop;
    std::optional<double> keyboardTop;  // points, from the tree
    int strokes;
    // Shared by all strokes of a plan: each one starts again at the same place and covers the same
    // length.
    NormalizedPoint from, to;
};

// The distance is split evenly and the slop is added to each part, not once to the whole. So 500
// points in two strokes with a slop of 12 make 250 + 12 = 262 points each, and on an 800-point
// screen a stroke from 0.2 ends at 0.2 + 0.3275 = 0.5275.
TEST_F(ScrollOperationsTest, StrokePlans) {
    const Size phone{390, 800};
    const std::vector<StrokePlan> cases = {
        {"down a long way: three strokes from 0.8", "down", 1000, json::object(), phone, 10, std::nullopt, 3,
         {0.5, 0.8}, {0.5, 0.8 - (10 + 1000.0 / 3) / 800}},
        {"down less than a stroke", "down", 300, json::object(), phone, 10, std::nullopt, 1, {0.5, 0.8},
         {0.5, 0.8 - 310.0 / 800}},
        {"up from 0.2", "up", 300, json::object(), phone, 10, std::nullopt, 1, {0.5, 0.2}, {0.5, 0.2 + 310.0 / 800}},
        // Room 0.75 of 800 less the slop of 12: 468 a stroke.
        {"up needs a second stroke", "up", 500, json::object(), phone, 12, std::nullopt, 2, {0.5, 0.2},
         {0.5, 0.2 + 262.0 / 800}},
        {"left from 0.2 of the width", "left", 100, json::object(), phone, 10, std::nullopt, 1, {0.2, 0.5},
         {0.2 + 110.0 / 390, 0.5}},
        {"right from 0.8 of the width", "right", 100, json::object(), phone, 10, std::nullopt, 1, {0.8, 0.5},
         {0.8 - 110.0 / 390, 0.5}},
        {"a given point sets both start and side", "down", 100, {{"x", 100}, {"y", 400}}, phone, 10, std::nullopt, 1,
         {100.0 / 390, 0.5}, {100.0 / 390, 0.5 - 110.0 / 800}},
        {"a given point is held inside the margins", "right", 50, {{"x", 1000}, {"y", -20}}, phone, 0, std::nullopt,
         1, {0.9, 0.08}, {0.9 - 50.0 / 390, 0.08}},
        // Keyboard top at 0.5: the lowest point is 0.45, the side across 0.4.
        {"down above a keyboard", "down", 100, json::object(), phone, 10, 400.0, 1, {0.5, 0.45},
         {0.5, 0.45 - 110.0 / 800}},
        {"up stops above a keyboard", "up", 100, json::object(), phone, 10, 400.0, 1, {0.5, 0.2},
         {0.5, 0.2 + 110.0 / 800}},
        {"left beside a keyboard", "left", 100, json::object(), phone, 10, 400.0, 1, {0.2, 0.4},
         {0.2 + 110.0 / 390, 0.4}},
        // A keyboard covering nearly everything still leaves 0.3.
        {"down with a tall keyboard", "down", 100, json::object(), phone, 10, 80.0, 1, {0.5, 0.3},
         {0.5, 0.3 - 110.0 / 800}},
        // With y given the keyboard isn't asked about.
        {"a given y ignores the keyboard", "up", 100, {{"y", 400}}, phone, 10, 80.0, 1, {0.5, 0.5},
         {0.5, 0.5 + 110.0 / 800}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->sent.clear();
        engine->slop = c.slop;
        // Leaves the question open, so that the keyboard in the tree decides; a yes would put its
        // top at 0.5 in every row.
        engine->keyboardShown = std::nullopt;
        // Built at the row's screen size so that the heights match and the keyboard is taken into
        // account.
        showTree(readingWithKeyboard(c.screen, c.keyboardTop));
        EXPECT_EQ(tt::scrollStrokes(c.direction, c.distance, tt::PointArguments::read(c.arguments), engine, c.screen),
                  c.strokes);
        // Checked apart from the returned count, which could be right even if fewer swipes were
        // sent.
        ASSERT_EQ(engine->sent.size(), static_cast<std::size_t>(c.strokes));
        for (const auto& stroke : engine->sent) {
            EXPECT_EQ(stroke.kind, "swipe");
            EXPECT_EQ(stroke.duration, 0.6);
            // Resting before the lift leaves the finger without speed, so the content doesn't
            // coast past the distance asked for.
            EXPECT_EQ(stroke.holdAtEnd, 0.15);
            // Thirty steps make 31 points, as the start is included.
            ASSERT_EQ(stroke.points.size(), 31u);
            expectPoint(stroke.points.front(), c.from);
            expectPoint(stroke.points.back(), c.to);
        }
    }
}

// The expected path comes from easedPath itself, so this pins the arguments passed to it (steps,
// ends and cruise share), not the shape of the curve.
TEST_F(ScrollOperationsTest, StrokesSlowToAStopWithAShortSteadyStart) {
    engine->keyboardShown = false;
    // The slop isn't set here, so the 10 in the length below is the test engine's own value.
    tt::scrollStrokes("down", 1000, tt::PointArguments::read(json::object()), engine, {390, 800});
    // Each stroke is 10 + 333.3 points long: a steady start of 15 of them.
    const double length = 10 + 1000.0 / 3;
    const auto expected = easedPath(30, {0.5, 0.8}, {0.5, 0.8 - length / 800}, 15 / length);
    const auto& path = engine->sent.at(0).points;
    ASSERT_EQ(path.size(), expected.size());
    for (std::size_t i = 0; i < path.size(); ++i) expectPoint(path[i], expected[i]);
}

// The share is 15 points over the stroke's length, measured in points and not in normalized units,
// and at most 0.5. For {0.45, 0.3} the sides are 90 and 120 points, the length 150 and the share
// 0.1; for 20 points 15 / 20 is capped. A stroke of no length gets 0.5 too, where dividing would
// fail.
TEST_F(ScrollOperationsTest, SettlingStrokeCruiseShare) {
    struct Case {
        NormalizedPoint to;
        double cruise;
    };
    // On a 200 × 400 screen from its top left corner.
    const std::vector<Case> cases = {
        {{1, 0}, 15.0 / 200},
        {{0, 0.05}, 0.5},   // 20 points: no shorter than half the way
        {{0.45, 0.3}, 0.1},  // 150 points along the diagonal
        {{0.004, 0}, 0.5},  // under a point
        {{0, 0}, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.to.x << "," << c.to.y);
        const auto path = tt::settlingStroke({0, 0}, c.to, {200, 400});
        const auto expected = easedPath(30, {0, 0}, c.to, c.cruise);
        ASSERT_EQ(path.size(), 31u);
        for (std::size_t i = 0; i < path.size(); ++i) expectPoint(path[i], expected[i]);
    }
}

// Width and height must both be positive whichever way the scroll goes, and the distance must be
// positive and finite. A bad distance gives the same message as a bad screen. NaN has its own row
// because every ordered comparison with it is false, so a plain "not above zero" test could let it
// through.
TEST_F(ScrollOperationsTest, StrokePlanRefusals) {
    engine->keyboardShown = false;
    const std::string unknown = "Screen size unknown";
    struct Case {
        std::string direction;
        double distance;
        json arguments;
        Size screen;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"down", 100, json::object(), {0, 800}, unknown},
        {"left", 100, json::object(), {390, -1}, unknown},
        {"down", 0, json::object(), {390, 800}, unknown},
        {"down", std::nan(""), json::object(), {390, 800}, unknown},
        {"down", INFINITY, json::object(), {390, 800}, unknown},
        // From 0.9 of a 300-point screen, up leaves 0.05: 15 points less the slop.
        {"up", 100, {{"y", 790}}, {390, 300}, "No room to scroll up from there: give x/y further from the screen's edge."},
        {"down", 100, {{"y", 40}}, {390, 400}, "No room to scroll down from there: give x/y further from the screen's edge."},
        {"right", 100, {{"x", 20}}, {100, 800},
         "No room to scroll right from there: give x/y further from the screen's edge."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction + " " + std::to_string(c.distance) + " " + c.arguments.dump());
        // Read outside the lambda, so an error in reading the arguments can't pass for the refusal
        // under test.
        const auto point = tt::PointArguments::read(c.arguments);
        EXPECT_EQ(testing::plainFailure([&] { tt::scrollStrokes(c.direction, c.distance, point, engine, c.screen); }),
                  c.message);
        // A refusal comes before the first gesture, so nothing on the screen has moved.
        EXPECT_TRUE(engine->sent.empty());
    }
}

// An engine whose first stroke cancels the call that made it.
class CancellingStrokesEngine : public testing::GestureEngine {
public:
    InlineTask call{"scroll"};
    // The stroke is recorded before the cancel, so it counts as sent, and the swipe itself returns
    // normally. The cancellation must then be noticed by the scrolling code.
    void swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) override {
        GestureEngine::swipe(points, duration, holdAtEnd);
        call.cancel();
    }
};

// A distance of 1000 on an 800-point screen takes three strokes, as in the stroke plans, so there
// are strokes left to stop.
TEST(ScrollStrokesCancellation, ACancelledScrollStopsBeforeTheNextStroke) {
    auto engine = std::make_shared<CancellingStrokesEngine>();
    engine->keyboardShown = false;
    const auto point = tt::PointArguments::read(json::object());
    // The scroll has to run inside the engine's own `call`, since that is the task swipe()
    // cancels.
    EXPECT_THROW(engine->call.run([&] { return tt::scrollStrokes("down", 1000, point, engine, {390, 800}); }),
                 CancellationError);
    // One stroke and no more: zero would mean it stopped too early, two that the cancel was
    // noticed late.
    EXPECT_EQ(engine->sent.size(), 1u);
}

}  // namespace
}  // namespace tolvane
