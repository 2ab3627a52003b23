// The gesture handlers on a scripted engine: the exact strokes, holds and
// finger paths they send, their answers, and what they refuse before
// anything is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/GestureHelpers.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/GestureEngine.h"
#include "support/Refusal.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane {
namespace {

using nlohmann::json;
using Node = AccessibilityTree::Node;
namespace tt = TolvaneTools;
using testing::SentGesture;

Node gestureNode(std::string objectID, std::string type, std::optional<std::string> label,
                 std::optional<std::string> value, std::optional<Rect> frame) {
    Node node = testing::elementNode(std::move(objectID), std::move(type), std::move(label), frame);
    node.value = std::move(value);
    return node;
}

// A 390×844 reading of the mixer app: the application node, then the given nodes.
AccessibilityTree appReading(std::vector<Node> nodes, std::uint64_t generation) {
    return testing::appReading(std::move(nodes), generation, "Mixer");
}

// An extra content block changes the joined text, so comparing with a one-line answer also checks
// that nothing was appended to it.
std::string joinedTexts(const std::vector<MCPContent>& contents) {
    std::string all;
    for (const auto& content : contents) all += (all.empty() ? "" : "\n---\n") + content.text;
    return all;
}

// Compares with a tolerance, since the points come from divisions and, for rotations, from sines
// and cosines.
void expectNormal(NormalizedPoint actual, NormalizedPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

class GestureTools : public ::testing::Test {
protected:
    // Files the record and the engine under the same identifier and selects that device, so a call
    // without a "device" argument reaches this engine.
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
    }

    using Handler = std::vector<MCPContent> (*)(const json&, const tt::ToolContext&);
    std::string call(Handler handler, const json& arguments) { return joinedTexts(handler(arguments, context)); }
    // The message of a failed call; the call must have sent nothing and
    // marked no agent action.
    std::string failure(Handler handler, const json& arguments) {
        // The two checks after this make it unsuitable for a case that fails midway through
        // sending. Such a test has to catch the error itself.
        const auto message = testing::errorMessage([&] { handler(arguments, context); });
        EXPECT_TRUE(engine->sent.empty()) << message;
        EXPECT_TRUE(host->acted.empty()) << message;
        return message;
    }
    // The reference points into the engine's list of sent gestures, so it must not be used after
    // reset() or another call. With nothing sent, the failure is recorded and an empty gesture
    // stands in, because front() on an empty vector is undefined.
    const SentGesture& only() {
        EXPECT_EQ(engine->sent.size(), 1u);
        static const SentGesture none;
        return engine->sent.empty() ? none : engine->sent.front();
    }
    // Clears what was recorded and nothing else. The screen size, tree, keyboard setting and
    // listings stay as a test left them, so a loop that varies one of those has to set it in each
    // pass.
    void reset() {
        engine->sent.clear();
        engine->sizeQuestions = 0;
        host->acted.clear();
    }

    // The order of these members matters: the engine is built from the device, and the context
    // from the host and the listings.
    DeviceRecord device{"PHONE-1", "Test Phone"};
    std::shared_ptr<testing::GestureEngine> engine = std::make_shared<testing::GestureEngine>(device);
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    tt::ToolContext context{host, listings, {}};
};

// ---- swipe and drag

TEST_F(GestureTools, SwipesWithAndWithoutMomentum) {
    // Picked for round fractions: 40/400 = 0.1, 240/400 = 0.6 and 400/800 = 0.5.
    engine->size = {400, 800};
    const json from = {{"from_x", 40}, {"from_y", 400}, {"to_x", 240}, {"to_y", 400}};
    struct Case {
        json extra;
        double duration;
        double rest;
        // Two points are a straight stroke from end to end. Without momentum the path has 30
        // steps, which makes 31 points with the start.
        std::size_t points;
        std::string answer;
    };
    // With momentum the duration is used as given, even 0, and defaults to 0.3 s. Without it, 100
    // ms is raised to 0.6 s while 900 ms stays 0.9 s.
    const std::vector<Case> cases = {
        {json::object(), 0.3, 0, 2, "Swiped."},
        {{{"duration_ms", 1500}, {"momentum", true}}, 1.5, 0, 2, "Swiped."},
        {{{"duration_ms", 0}}, 0, 0, 2, "Swiped."},
        // Without momentum the stroke takes at least 0.6 s and rests before lifting.
        {{{"momentum", false}}, 0.6, 0.15, 31, "Swiped (no momentum)."},
        {{{"momentum", false}, {"duration_ms", 100}}, 0.6, 0.15, 31, "Swiped (no momentum)."},
        {{{"momentum", false}, {"duration_ms", 900}}, 0.9, 0.15, 31, "Swiped (no momentum)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        reset();
        auto arguments = from;
        // Lays the case's own arguments over a copy of the shared ends, so one case leaves nothing
        // behind for the next.
        arguments.update(c.extra);
        EXPECT_EQ(call(tt::swipe, arguments), c.answer);
        const auto& stroke = only();
        EXPECT_EQ(stroke.kind, "swipe");
        EXPECT_DOUBLE_EQ(stroke.duration, c.duration);
        EXPECT_EQ(stroke.holdAtEnd, c.rest);
        ASSERT_EQ(stroke.points.size(), c.points);
        expectNormal(stroke.points.front(), {0.1, 0.5});
        expectNormal(stroke.points.back(), {0.6, 0.5});
        // One stroke marks the device as acted on once, under its own identifier.
        EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    }
}

TEST_F(GestureTools, ASwipeWithoutMomentumKeepsItsSteadyStartShort) {
    struct Case {
        double length;
        double cruise;
    };
    // The expected shares fit a steady part of 15 points, capped at half the stroke: 15/200 =
    // 0.075, while 15/20 = 0.75 is cut to 0.5, as is the one-point stroke.
    for (const auto& c : std::vector<Case>{{200, 0.075}, {20, 0.5}, {1, 0.5}}) {
        SCOPED_TRACE(c.length);
        reset();
        call(tt::swipe, {{"from_x", 100}, {"from_y", 100}, {"to_x", 100}, {"to_y", 100 + c.length}, {"momentum", false}});
        // Built with the same helper that eases the path, so this pins the number of steps, the
        // ends and the steady share passed to it, not the shape of the curve.
        const auto expected = easedPath(30, {100 / 390.0, 100 / 844.0}, {100 / 390.0, (100 + c.length) / 844}, c.cruise);
        const auto& path = only().points;
        ASSERT_EQ(path.size(), expected.size());
        for (std::size_t i = 0; i < path.size(); ++i) expectNormal(path[i], expected[i]);
    }
}

TEST_F(GestureTools, EachEndIsNormalisedByTheSizeReadBesideIt) {
    // The screen turns between the two readings.
    engine->sizes = {{400, 800}, {800, 400}};
    call(tt::drag, {{"from_x", 200}, {"from_y", 400}, {"to_x", 200}, {"to_y", 400}});
    expectNormal(only().points[0], {0.5, 0.5});
    expectNormal(only().points[1], {0.25, 1});
    EXPECT_EQ(engine->sizeQuestions, 2);
}

TEST_F(GestureTools, SwipeAndDragRefuseMissingEndsAndAnUnknownScreen) {
    struct Case {
        json arguments;
        Size size;
        std::string message;
        // Shows how far the call got. The start is checked before the size is read, giving 0, and
        // the size before the end is looked at, giving 1.
        int sizeQuestions;
    };
    // In the last row both the end and the size are missing, and the size is what gets reported. A
    // coordinate given as a string counts as missing, and a negative side counts as unknown just
    // like zero.
    const std::vector<Case> cases = {
        {{{"from_x", 10}, {"to_x", 1}, {"to_y", 1}}, {390, 844}, "Missing from_x/from_y", 0},
        {{{"from_y", 10}}, {390, 844}, "Missing from_x/from_y", 0},
        {{{"from_x", 10}, {"from_y", 10}, {"to_x", 1}}, {390, 844}, "Missing to_x/to_y", 1},
        {{{"from_x", "10"}, {"from_y", 10}, {"to_x", 1}, {"to_y", 1}}, {390, 844}, "Missing from_x/from_y", 0},
        {{{"from_x", 10}, {"from_y", 10}, {"to_x", 1}, {"to_y", 1}}, {0, 844}, "Screen size unknown", 1},
        {{{"from_x", 10}, {"from_y", 10}, {"to_x", 1}, {"to_y", 1}}, {390, -1}, "Screen size unknown", 1},
        {{{"from_x", 10}, {"from_y", 10}}, {0, 0}, "Screen size unknown", 1},
    };
    for (auto handler : {tt::swipe, tt::drag}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.arguments.dump());
            reset();
            // Set after reset(), which leaves the size alone, so that a bad screen from one case
            // doesn't carry over into the next.
            engine->size = c.size;
            EXPECT_EQ(testing::plainFailure([&] { handler(c.arguments, context); }), c.message);
            EXPECT_TRUE(engine->sent.empty());
            EXPECT_EQ(engine->sizeQuestions, c.sizeQuestions);
        }
    }
}

TEST_F(GestureTools, AnUnknownDeviceEndsTheCallBeforeAnyArgumentIsRead) {
    // The host knows Test Phone alone, so this name can't be matched. The wording is left open,
    // and the check asks just that the call failed.
    EXPECT_NE(failure(tt::swipe, {{"device", "Kitchen iPad"}}), "(no failure)");
    EXPECT_EQ(engine->sizeQuestions, 0);
}

TEST_F(GestureTools, DragsHoldMoveRestAndAnswerInWholePoints) {
    struct Case {
        json arguments;
        double hold, duration;
        std::string answer;
    };
    // Defaults are a 0.6 s hold and a 0.8 s move. The answer cuts coordinates towards zero, so
    // 100.9 reads 100 and -5.7 reads -5. An end beyond the screen is sent as given rather than
    // refused.
    const std::vector<Case> cases = {
        {{{"from_x", 100.9}, {"from_y", 200}, {"to_x", -5.7}, {"to_y", 0.2}}, 0.6, 0.8,
         "Dragged from (100, 200) to (-5, 0)."},
        {{{"from_x", 39}, {"from_y", 84.4}, {"to_x", 351}, {"to_y", 84.4}, {"hold_seconds", 0}, {"duration_ms", 250}},
         0, 0.25, "Dragged from (39, 84) to (351, 84)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        reset();
        EXPECT_EQ(call(tt::drag, c.arguments), c.answer);
        const auto& drag = only();
        EXPECT_EQ(drag.kind, "drag");
        EXPECT_DOUBLE_EQ(drag.holdAtStart, c.hold);
        EXPECT_DOUBLE_EQ(drag.duration, c.duration);
        // The rest before lifting is the same in both cases and doesn't follow the caller's hold
        // or duration.
        EXPECT_EQ(drag.holdAtEnd, 0.3);
        // Computed from the uncut arguments: the whole points in the answer are for reading, and
        // the finger goes to the exact ones.
        expectNormal(drag.points[0], {c.arguments["from_x"].get<double>() / 390, c.arguments["from_y"].get<double>() / 844});
        expectNormal(drag.points[1], {c.arguments["to_x"].get<double>() / 390, c.arguments["to_y"].get<double>() / 844});
        EXPECT_EQ(host->acted.size(), 1u);
    }
}

TEST_F(GestureTools, DragHasNoScreenAnswer) {
    // Gives the engine something to list, so a second content would be possible if drag took any
    // notice of "then".
    engine->tree = [] { return appReading({}, 1); };
    const auto answer = tt::drag({{"from_x", 1}, {"from_y", 1}, {"to_x", 2}, {"to_y", 2}, {"then", "elements"}}, context);
    EXPECT_EQ(answer.size(), 1u);
}

// ---- scroll

TEST_F(GestureTools, ScrollAnswers) {
    engine->size = {390, 800};
    engine->keyboardShown = false;
    // Added when a distance was asked for, since the content may end before the strokes have
    // covered it. A plain flick promises no distance and gets the short answer.
    const std::string end = ", or to the end of the content where it ends sooner.";
    struct Case {
        json arguments;
        std::string answer;
        std::size_t strokes;
    };
    // A distance is rounded in the answer, so 2.5 reads 3 and 10.49 reads 10, unlike the
    // coordinates of a drag, which are cut. On this 800-point screen 300 points fit one stroke and
    // 1000 take three.
    const std::vector<Case> cases = {
        {json::object(), "Scrolled down.", 1},
        {{{"direction", "left"}}, "Scrolled left.", 1},
        {{{"direction", "down"}, {"distance", 1000}}, "Scrolled down 1000 points in 3 strokes" + end, 3},
        {{{"direction", "up"}, {"distance", 300}}, "Scrolled up 300 points" + end, 1},
        {{{"direction", "down"}, {"distance", 2.5}}, "Scrolled down 3 points" + end, 1},
        {{{"direction", "right"}, {"distance", 10.49}}, "Scrolled right 10 points" + end, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        reset();
        EXPECT_EQ(call(tt::scroll, c.arguments), c.answer);
        EXPECT_EQ(engine->sent.size(), c.strokes);
        // However many strokes a scroll needs, the device is marked once for the whole call.
        EXPECT_EQ(host->acted.size(), 1u);
    }
    // The flick's duration tells it from a stroke.
    reset();
    call(tt::scroll, json::object());
    EXPECT_EQ(only().duration, 0.35);
}

TEST_F(GestureTools, ScrollWorksAtARefsElement) {
    // The table's centre is (195/2, 100 + 600/2) = (97.5, 400), so the strokes are expected at x
    // 97.5/390 = 0.25.
    const auto list = appReading({gestureNode("list", "Table", "Songs", std::nullopt, Rect(0, 100, 195, 600))}, 3);
    listings->rememberListing(list, device.udid.text());
    engine->tree = [list] { return list; };
    engine->keyboardShown = false;

    call(tt::scroll, {{"ref", "e2"}, {"direction", "up"}});
    // A flick is laid around the element's centre. To scroll up the finger moves down, so it
    // starts 0.15 of the screen's height above that centre.
    expectNormal(only().points[0], {0.25, 400 / 844.0 - 0.15});

    reset();
    call(tt::scroll, {{"ref", "e2"}, {"direction", "down"}, {"distance", 100}});
    // With a distance, the stroke starts on the centre itself and not to one side of it.
    expectNormal(only().points.front(), {0.25, 400 / 844.0});
}

TEST_F(GestureTools, AScrollRefFromNoListingSendsNothing) {
    // The engine could describe the screen, but the ref has no listing to come from, and the
    // refusal has to arrive before a stroke is sent.
    engine->tree = [] { return appReading({}, 1); };
    const auto message = failure(tt::scroll, {{"ref", "e2"}, {"distance", 100}});
    EXPECT_EQ(message, "Nothing was sent: no element list for Test Phone yet: call list_elements, then use its refs.");
}

TEST_F(GestureTools, ScrollAndSwipeAppendTheScreenAfter) {
    engine->tree = [] { return appReading({gestureNode("b", "Button", "Play", std::nullopt, Rect(10, 10, 80, 44))}, 2); };
    engine->keyboardShown = false;
    // One set of arguments serves both handlers: swipe can't run without its ends, and both read
    // "then".
    for (auto handler : {tt::scroll, tt::swipe}) {
        const auto answer = handler({{"from_x", 1}, {"from_y", 1}, {"to_x", 9}, {"to_y", 9}, {"then", "elements"}}, context);
        // The handler's own sentence comes first and the list of elements second. The button is e2
        // there because the application node is e1.
        ASSERT_EQ(answer.size(), 2u);
        EXPECT_NE(answer[1].text.find("e2 Button \"Play\""), std::string::npos) << answer[1].text;
    }
}

// ---- pinch

TEST_F(GestureTools, PinchesAroundAnyCentre) {
    struct Case {
        json arguments;
        NormalizedPoint centre;
        double scale;
    };
    // Each centre is divided by the default 390×844 screen: 39/390 = 0.1 and 211/844 = 0.25.
    // Leaving out the scale gives 2.
    const std::vector<Case> cases = {
        {{{"x", 195}, {"y", 422}}, {0.5, 0.5}, 2},
        {{{"x", 39}, {"y", 211}, {"scale", 0.5}}, {0.1, 0.25}, 0.5},
        // The screen's far corner is on it.
        {{{"x", 390}, {"y", 844}, {"scale", 3}}, {1, 1}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        reset();
        EXPECT_EQ(call(tt::pinch, c.arguments), "Pinched.");
        const auto& pinch = only();
        EXPECT_EQ(pinch.kind, "pinch");
        expectNormal(pinch.points.at(0), c.centre);
        EXPECT_EQ(pinch.scale, c.scale);
        EXPECT_EQ(pinch.duration, 0.4);
        EXPECT_EQ(host->acted.size(), 1u);
    }
}

TEST_F(GestureTools, PinchRefusals) {
    // The missing y is noticed before the screen size is asked for, which the count of 0 confirms.
    EXPECT_EQ(failure(tt::pinch, {{"x", 10}}), "Missing x/y");
    EXPECT_EQ(engine->sizeQuestions, 0);
    // Both coordinates are off the screen, one below zero and one past the height, and the refusal
    // quotes them as given.
    EXPECT_EQ(failure(tt::pinch, {{"x", -390}, {"y", 1688}}),
              "Nothing was sent: (-390, 1688) is outside the screen (390×844 points).");
    // From here the size is unknown for the rest of the test, so checks that need a real screen
    // belong before this line.
    engine->size = {0, 0};
    EXPECT_EQ(testing::plainFailure([&] { tt::pinch({{"x", 10}, {"y", 10}}, context); }), "Screen size unknown");
    EXPECT_TRUE(engine->sent.empty());
}

// ---- two fingers

struct FingerCase {
    const char* name;
    json arguments;
    Size screen;
    // Points in one finger's path with its start included; both fingers must have the same number
    // so that they move in step.
    std::size_t points;
    std::vector<Point> first, second;  // the ends of each path, in points
    // In seconds. The defaults seen in the cases are 0.6 for a turn, 0.4 for a swipe and 0.08 for
    // a tap.
    double duration;
    std::string answer;
};

TEST_F(GestureTools, TwoFingerPaths) {
    // Its middle is (201, 437), where a gesture without x and y is centred. Together with the
    // default radius of 60, that puts the fingers of a turn at x 141 and 261.
    const Size phone{402, 874};
    // A turn takes a step per 5 degrees and at least 8 steps: 90 degrees give 18 steps and 19
    // points, 360 give 73 points, and 30 would give 6 steps but gets 8, so 9 points. The path
    // follows -12.9 degrees exactly, while the answer says -12. Taps and swipes keep the fingers
    // 20 points either side of the centre: one above the other for a sideways swipe, side by side
    // for a vertical one and for a tap.
    const std::vector<FingerCase> cases = {
        {"rotate 90 around the middle: fingers from left and right, turning clockwise", {{"degrees", 90}}, phone, 19,
         {{141, 437}, {201, 377}}, {{261, 437}, {201, 497}}, 0.6, "Turned two fingers 90\u00B0 around (201, 437)."},
        {"rotate 30: at least 8 steps", {{"kind", "rotate"}, {"degrees", 30}, {"x", 100}, {"y", 200}, {"radius", 50}},
         phone, 9, {{50, 200}, {100 - 50 * std::cos(std::numbers::pi / 6), 200 - 25}}, {{150, 200}, {100 + 50 * std::cos(std::numbers::pi / 6), 225}},
         0.6, "Turned two fingers 30\u00B0 around (100, 200)."},
        {"rotate -360: a whole turn anticlockwise", {{"degrees", -360}, {"duration", 2}}, phone, 73,
         {{141, 437}, {141, 437}}, {{261, 437}, {261, 437}}, 2, "Turned two fingers -360\u00B0 around (201, 437)."},
        {"rotate -12.9: fraction dropped", {{"degrees", -12.9}, {"x", 200.7}, {"y", 300.2}}, phone, 9,
         {{140.7, 300.2}, {200.7 - 60 * std::cos(12.9 * std::numbers::pi / 180), 300.2 + 60 * std::sin(12.9 * std::numbers::pi / 180)}},
         {{260.7, 300.2}, {200.7 + 60 * std::cos(12.9 * std::numbers::pi / 180), 300.2 - 60 * std::sin(12.9 * std::numbers::pi / 180)}}, 0.6,
         "Turned two fingers -12\u00B0 around (200, 300)."},
        {"tap ignores radius", {{"kind", "tap"}, {"x", 100}, {"y", 200}, {"radius", 300}}, phone, 2,
         {{80, 200}, {80, 200}}, {{120, 200}, {120, 200}}, 0.08, "Tapped with two fingers around (100, 200)."},
        {"a finger exactly on the edge is on the screen", {{"kind", "tap"}, {"x", 382}, {"y", 874}}, phone, 2,
         {{362, 874}, {362, 874}}, {{402, 874}, {402, 874}}, 0.08, "Tapped with two fingers around (382, 874)."},
        {"swipe left", {{"kind", "swipe"}, {"direction", "left"}, {"distance", 100}, {"x", 200}, {"y", 400}}, phone, 2,
         {{200, 380}, {100, 380}}, {{200, 420}, {100, 420}}, 0.4, "Swiped two fingers left around (200, 400)."},
        {"swipe up", {{"kind", "swipe"}, {"direction", "up"}, {"distance", 100}, {"x", 200}, {"y", 400}}, phone, 2,
         {{180, 400}, {180, 300}}, {{220, 400}, {220, 300}}, 0.4, "Swiped two fingers up around (200, 400)."},
        {"swipe down", {{"kind", "swipe"}, {"direction", "down"}, {"distance", 50}, {"x", 200}, {"y", 400}}, phone, 2,
         {{180, 400}, {180, 450}}, {{220, 400}, {220, 450}}, 0.4, "Swiped two fingers down around (200, 400)."},
        {"swipe right", {{"kind", "swipe"}, {"direction", "right"}, {"distance", 50}, {"duration", 1}}, phone, 2,
         {{201, 417}, {251, 417}}, {{201, 457}, {251, 457}}, 1, "Swiped two fingers right around (201, 437)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        engine->size = c.screen;
        EXPECT_EQ(call(tt::twoFingerGesture, c.arguments), c.answer);
        const auto& gesture = only();
        EXPECT_EQ(gesture.kind, "twoFingers");
        EXPECT_EQ(gesture.duration, c.duration);
        ASSERT_EQ(gesture.points.size(), c.points);
        ASSERT_EQ(gesture.second.size(), c.points);
        // The cases are written in points, as a caller would think of them, and the engine
        // receives fractions of the screen, so expected ends are converted before comparing.
        auto normal = [&](Point p) { return NormalizedPoint{p.x / c.screen.width, p.y / c.screen.height}; };
        expectNormal(gesture.points.front(), normal(c.first[0]));
        expectNormal(gesture.points.back(), normal(c.first[1]));
        expectNormal(gesture.second.front(), normal(c.second[0]));
        expectNormal(gesture.second.back(), normal(c.second[1]));
        EXPECT_EQ(host->acted.size(), 1u);
    }
}

TEST_F(GestureTools, RotationStepsFollowTheCircle) {
    // Sets no screen size and so runs on the default 390×844, which the expected points are
    // divided by.
    call(tt::twoFingerGesture, {{"degrees", 90}, {"x", 200}, {"y", 400}, {"radius", 100}});
    const auto& gesture = only();
    // 18 steps of 5 degrees; every point stays on the circle.
    for (std::size_t i = 0; i < gesture.second.size(); ++i) {
        // Step i lies i times 5 degrees into the turn. At the last one, i = 18, the second finger
        // has gone from (300, 400) to (200, 500), and the first, on the opposite side, from (100,
        // 400) to (200, 300).
        const double angle = static_cast<double>(i) * 5 * std::numbers::pi / 180;
        expectNormal(gesture.second[i], {(200 + 100 * std::cos(angle)) / 390, (400 + 100 * std::sin(angle)) / 844});
        expectNormal(gesture.points[i], {(200 - 100 * std::cos(angle)) / 390, (400 - 100 * std::sin(angle)) / 844});
    }
}

TEST_F(GestureTools, TwoFingerRefusals) {
    struct Case {
        // An empty object means a rotation, as that is the default kind, and degrees of 0 are
        // treated like none.
        json arguments;
        std::string message;
        ToolErrorCode code;
    };
    const std::string needsDegrees = "rotate needs degrees";
    const std::string needsSwipe = "swipe needs direction and distance";
    // The point named is the first one off the screen, cut to whole points. Around (195, 800) with
    // radius 60 the second finger turns downwards: at 45 degrees its y is 842.4, at 50 it is
    // 845.96, hence (233, 845). The swipe ends at 400.5 - 500 = -99.5, shown as -99, and the tap's
    // right finger is at 385 + 20 = 405.
    const std::vector<Case> cases = {
        {json::object(), needsDegrees, ToolErrorCode::invalidArguments},
        {{{"kind", "rotate"}, {"degrees", 0}, {"radius", 20}}, needsDegrees, ToolErrorCode::invalidArguments},
        {{{"kind", "swipe"}, {"direction", "up"}}, needsSwipe, ToolErrorCode::invalidArguments},
        {{{"kind", "swipe"}, {"distance", 50}}, needsSwipe, ToolErrorCode::invalidArguments},
        {{{"kind", "spin"}, {"direction", "up"}, {"distance", 50}}, needsSwipe, ToolErrorCode::invalidArguments},
        {{{"degrees", 90}, {"x", 50}, {"y", 400}, {"radius", 100}},
         "Nothing was sent: a finger would go outside the screen, at (-50, 400): move (x, y) or make radius smaller.",
         ToolErrorCode::offScreen},
        // The first finger's path is checked first, then the second's.
        {{{"degrees", 90}, {"x", 195}, {"y", 800}, {"radius", 60}},
         "Nothing was sent: a finger would go outside the screen, at (233, 845): move (x, y) or make radius smaller.",
         ToolErrorCode::offScreen},
        {{{"kind", "swipe"}, {"direction", "up"}, {"distance", 500}, {"x", 100}, {"y", 400.5}},
         "Nothing was sent: a finger would go outside the screen, at (80, -99): move (x, y) or make radius smaller.",
         ToolErrorCode::offScreen},
        {{{"kind", "tap"}, {"x", 385}},
         "Nothing was sent: a finger would go outside the screen, at (405, 422): move (x, y) or make radius smaller.",
         ToolErrorCode::offScreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        reset();
        EXPECT_EQ(testing::refusalMessage([&] { tt::twoFingerGesture(c.arguments, context); }, c.code), c.message);
        EXPECT_TRUE(engine->sent.empty());
        EXPECT_TRUE(host->acted.empty());
    }
    // The tap gives no x or y, so its centre would have to come from the screen size, which a zero
    // height makes unusable.
    engine->size = {402, 0};
    EXPECT_EQ(testing::plainFailure([&] { tt::twoFingerGesture({{"kind", "tap"}}, context); }), "Screen size unknown");
}

// ---- set_slider

class SetSlider : public GestureTools {
protected:
    // The slider as listed, and the readings after the first and second drag
    // (none: the same as before the drag).
    void slide(Node slider, std::vector<std::optional<AccessibilityTree>> afterDrags = {}) {
        // The title comes first and takes e2, which makes the slider e3, the ref used by the tests
        // in this group. It shares the label "Volume" but not the type.
        const auto listed = appReading({gestureNode("title", "StaticText", "Volume", std::nullopt, Rect(20, 100, 200, 20)),
                                        std::move(slider)},
                                       1);
        listings->rememberListing(listed, device.udid.text());
        // Picks the reading by how many gestures have been sent at the moment of asking: none
        // gives the listing, one gives the first entry and two the second. Where an entry is
        // missing or empty the listing is returned, as if the drag had changed nothing. Copies are
        // captured, since the arguments don't outlive slide().
        engine->tree = [this, listed, afterDrags] {
            const auto drags = engine->sent.size();
            if (drags == 0 || drags > afterDrags.size() || !afterDrags[drags - 1]) return listed;
            return *afterDrags[drags - 1];
        };
    }
    // The frame runs from x 50 to 350 with its middle at y 315, the numbers behind the expected
    // drags in these tests.
    static Node volume(std::optional<std::string> value, std::optional<Rect> frame = Rect(50, 300, 300, 30)) {
        return gestureNode("volume", "Slider", "Volume", std::move(value), frame);
    }
    // The generation differs from the listing's 1, so this is a new reading and the slider has to
    // be found in it again. A second drag's reading is given 3.
    static AccessibilityTree afterDrag(Node slider, std::uint64_t generation = 2) {
        return appReading({gestureNode("title", "StaticText", "Volume", std::nullopt, Rect(20, 100, 200, 20)),
                           std::move(slider)},
                          generation);
    }
    // The x of each drag's start and end, in points of the 390-point width.
    std::vector<std::pair<double, double>> dragXs() {
        std::vector<std::pair<double, double>> xs;
        for (const auto& drag : engine->sent) {
            EXPECT_EQ(drag.kind, "drag");
            // The slider is dragged with much shorter holds than the drag tool uses: 0.05 s before
            // moving and 0.15 s before lifting.
            EXPECT_EQ(drag.holdAtStart, 0.05);
            EXPECT_EQ(drag.duration, 0.5);
            EXPECT_EQ(drag.holdAtEnd, 0.15);
            EXPECT_NEAR(drag.points[0].y * 844, 315, 1e-9);
            // Assumes the default width of 390. A test that changes the engine's size can't use
            // these numbers.
            xs.emplace_back(drag.points[0].x * 390, drag.points[1].x * 390);
        }
        return xs;
    }
};

TEST_F(SetSlider, AlreadyThereSendsNothing) {
    struct Case {
        std::string value;
        double wanted;
        std::string answer;
    };
    // A difference of one percentage point counts as there, in either direction: 51 for a wanted
    // 50, and 50 for a wanted 51. A value that reads as a fraction is answered with its percentage
    // added, and one that is a percentage already is not.
    const std::vector<Case> cases = {
        {"0.5", 50, "e3 reads 0.5 (50%): it was there already."},
        {"0.51", 50, "e3 reads 0.51 (51%): it was there already."},
        {"50%", 51, "e3 reads 50%: it was there already."},
        {"0%", 0, "e3 reads 0%: it was there already."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        reset();
        slide(volume(c.value));
        EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", c.wanted}}), c.answer);
        EXPECT_TRUE(engine->sent.empty());
        // With no drag sent, the device must not be marked as acted on either.
        EXPECT_TRUE(host->acted.empty());
    }
}

TEST_F(SetSlider, OneDragThatLands) {
    // The reading after the drag matches what was asked for, so no correction follows.
    slide(volume("50%"), {afterDrag(volume("60%"))});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 60}}), "e3 reads 60%.");
    // 300 points wide at x 50: inset 15, track 270.
    const auto xs = dragXs();
    ASSERT_EQ(xs.size(), 1u);
    // The thumb's centre at 50% is 50 + 15 + 0.5 × 270 = 200, and at 60% it is 65 + 0.6 × 270 =
    // 227.
    EXPECT_NEAR(xs[0].first, 200, 1e-9);
    EXPECT_NEAR(xs[0].second, 227, 1e-9);
    EXPECT_EQ(host->acted.size(), 1u);
}

// To an end of the range the finger goes on to the end of the frame, past
// where the thumb's centre stops.
TEST_F(SetSlider, ADragToAnEndEndsAtTheEndOfTheFrame) {
    struct Case {
        double wanted;
        const char* reads;
        double endX;
    };
    // By the track alone the ends would be 65 and 335, where the thumb's centre stops. The finger
    // goes the further 15 points to 50 and 350.
    const std::vector<Case> cases = {{0, "0%", 50}, {100, "100%", 350}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        reset();
        slide(volume("50%"), {afterDrag(volume(c.reads))});
        EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", c.wanted}}), std::string("e3 reads ") + c.reads + ".");
        const auto xs = dragXs();
        ASSERT_EQ(xs.size(), 1u);
        EXPECT_NEAR(xs[0].first, 200, 1e-9);
        EXPECT_NEAR(xs[0].second, c.endX, 1e-9);
    }
}

TEST_F(SetSlider, AFractionValueIsAnsweredWithItsPercentage) {
    // A fraction works on the same scale as a percentage: 0.75 meets the wanted 75, so one drag is
    // enough.
    slide(volume("0.52"), {afterDrag(volume("0.75"))});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 75}}), "e3 reads 0.75 (75%).");
    ASSERT_EQ(engine->sent.size(), 1u);
}

TEST_F(SetSlider, ACorrectionDragFromWhereTheFirstLanded) {
    // The first drag lands at 70%, five short of 75, which calls for a second. That one ends at
    // 74%, and the value is reported as it stands.
    slide(volume("50%"), {afterDrag(volume("70%")), afterDrag(volume("74%"), 3)});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 75}}), "Dragged e3's thumb: it reads 74% (74%).");
    const auto xs = dragXs();
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_NEAR(xs[0].first, 200, 1e-9);
    EXPECT_NEAR(xs[0].second, 267.5, 1e-9);
    // Starts from the value read after the first drag, 65 + 0.7 × 270 = 254, and not from 267.5,
    // where the finger was lifted. Starting there would miss the thumb's actual centre.
    EXPECT_NEAR(xs[1].first, 65 + 0.7 * 270, 1e-9);
    EXPECT_NEAR(xs[1].second, 267.5, 1e-9);
    EXPECT_EQ(host->acted.size(), 2u);
}

TEST_F(SetSlider, AfterACorrectionTheAnswerSaysDraggedWhereverItLanded) {
    // The second drag ends exactly on the wanted 40%, and the answer still has the longer form:
    // the wording depends on the correction having been made, not on the result.
    slide(volume("20%"), {afterDrag(volume("30%")), afterDrag(volume("40%"), 3)});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 40}}), "Dragged e3's thumb: it reads 40% (40%).");
    EXPECT_EQ(engine->sent.size(), 2u);
}

TEST_F(SetSlider, ASliderGoneAfterTheDragReportsTheValueBeforeIt) {
    auto other = volume("90%");
    // Type, label and frame are those of the listed slider, so the identity is what tells them
    // apart. The 90% it reads is the wanted value, but belongs to another control and must not be
    // reported as success.
    other.objectID = "balance";
    slide(volume("50%"), {afterDrag(other)});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 90}}), "Dragged e3's thumb: it reads 50% (50%).");
    EXPECT_EQ(engine->sent.size(), 1u);
}

TEST_F(SetSlider, AValueThatIsNoPositionAfterTheCorrectionIsStillAnswered) {
    // After the correction there is no position left to compute, so an unreadable value goes into
    // the answer as it is, without a percentage, instead of failing the call.
    slide(volume("50%"), {afterDrag(volume("70%")), afterDrag(volume("loud"), 3)});
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 75}}), "Dragged e3's thumb: it reads loud.");
    // slide() may come before reset() because the tree function counts the sent drags when it is
    // asked, not when it is set. Without the reset the count would start at 2 and the call would
    // begin on the last reading.
    slide(volume("50%"), {afterDrag(volume("70%")), afterDrag(volume(std::nullopt), 3)});
    reset();
    EXPECT_EQ(call(tt::setSlider, {{"ref", "e3"}, {"value", 75}}), "Dragged e3's thumb: it reads ?.");
}

TEST_F(SetSlider, RefusalsBeforeAnyDrag) {
    struct Case {
        std::optional<std::string> value;
        std::string message;
        ToolErrorCode code;
    };
    // "5" is neither a fraction from 0 to 1 nor a percentage, so there is no telling where the
    // thumb stands and no start for a drag. A missing value is refused the same way and shown as
    // "none".
    const std::vector<Case> cases = {
        {"5", "Nothing was sent: e3's value (5) doesn't read as a position: drag its thumb instead.",
         ToolErrorCode::unsupported},
        {std::nullopt, "Nothing was sent: e3's value (none) doesn't read as a position: drag its thumb instead.",
         ToolErrorCode::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        reset();
        slide(volume(c.value));
        EXPECT_EQ(testing::refusalMessage([&] { tt::setSlider({{"ref", "e3"}, {"value", 80}}, context); }, c.code),
                  c.message);
        EXPECT_TRUE(engine->sent.empty());
    }
    // A point target has no element, so no frame.
    reset();
    EXPECT_EQ(testing::refusalMessage([&] { tt::setSlider({{"x", 10}, {"y", 10}, {"value", 80}}, context); },
                                      ToolErrorCode::elementGone),
              "Nothing was sent:  has no frame on screen.");
}

TEST_F(SetSlider, RefusalsAfterTheFirstDragSayInputWasSent) {
    struct Case {
        Node after;
        // Without the "Nothing was sent" prefix used before a drag, since by now one has gone out.
        std::string message;
        ToolErrorCode code;
    };
    // Both readings leave the correction without something it needs: the first has no position to
    // start from, the second no frame to measure the track on, and its 40% is too far from 80 to
    // stop there.
    const std::vector<Case> cases = {
        {volume("loud"), "e3's value (loud) doesn't read as a position: drag its thumb instead.",
         ToolErrorCode::unsupported},
        {volume("40%", std::nullopt), "e3 has no frame on screen.", ToolErrorCode::elementGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        reset();
        slide(volume("50%"), {afterDrag(c.after)});
        try {
            tt::setSlider({{"ref", "e3"}, {"value", 80}}, context);
            // Without this, a call that returned normally would pass through the try block
            // unnoticed.
            ADD_FAILURE() << "nothing failed";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.code(), c.code);
            // Tells the caller that the slider may have moved, so the call can't be repeated as if
            // nothing had happened.
            EXPECT_EQ(error.inputSent(), true);
        }
        EXPECT_EQ(engine->sent.size(), 1u);
    }
}

TEST_F(SetSlider, AnAppleTVIsRefused) {
    DeviceRecord tv{"TV-1", "Living Room"};
    tv.deviceClass = "AppleTV";
    // Replaces the phone that SetUp registered. Nothing has been listed in this test, so the
    // refusal for the device's class has to come before the ref is looked up.
    host->records = {tv};
    host->selected = tv.udid.text();
    host->engines = {{tv.udid.text(), std::make_shared<testing::GestureEngine>(tv)}};
    EXPECT_EQ(testing::refusalMessage([&] { tt::setSlider({{"ref", "e3"}, {"value", 80}}, context); },
                                      ToolErrorCode::unsupported),
              "Nothing was sent: Living Room is an Apple TV: it has no touchscreen to drag a slider on. press_key up, "
              "down, left, right moves the focus (a selected slider takes left and right).");
}

TEST_F(SetSlider, AScreenAnswerFollowsTheText) {
    slide(volume("50%"), {afterDrag(volume("60%"))});
    const auto answer = tt::setSlider({{"ref", "e3"}, {"value", 60}, {"then", "elements"}}, context);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].text, "e3 reads 60%.");
    // The list shows 60%, so it was read after the drag and not taken from the listing, which
    // still says 50%.
    EXPECT_NE(answer[1].text.find("e3 Slider \"Volume\" value=\"60%\""), std::string::npos) << answer[1].text;
}

}  // namespace
}  // namespace tolvane
