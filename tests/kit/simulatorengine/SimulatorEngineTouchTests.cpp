// Touch input of the simulator engine: the exact digitizer messages a
// hosted simulator's digitizer service receives for live touches, scrolls,
// magnifications, taps, presses and swipes, the looks and pinches of an
// Apple Vision Pro, and taps and swipes that change a virtual iPhone.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "HostedSimulatorPlatform.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "EngineTestSupport.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorGazeClient.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using priv::XpcValue;

// A live engine on a hosted simulator that records the touches it gets.
struct TouchRig : testing::HostedEngineRig {
    // Live as soon as it is built, so a test can send at once. The device's name, Touched, is the
    // one the error messages in these tests carry.
    explicit TouchRig(const char* family = "iPhone") : HostedEngineRig(family, "Touched") { startLive(); }

    // Builds the whole message an event should arrive as, so that tests compare complete messages
    // and a wrong edge or a stray second finger shows too. The coordinates are the upright
    // digitizer's, from 0 to 1. Type 0 is a finger going down, 1 a move and 2 a lift.
    XpcValue expected(double x, double y, std::uint8_t type, DigitizerEdge edge = DigitizerEdge::none,
                      std::optional<std::pair<double, double>> second = std::nullopt) const {
        SimulatorHIDEvent::Digitizer d;
        d.x = x;
        d.y = y;
        d.eventType = type;
        d.edge = edge;
        d.second = second;
        return message({d});
    }
};

TEST(SimulatorEngineLiveTouch, ATouchThatStartsAtAnEdgeCarriesItToTheEnd) {
    // Places within 0.004 of a border name that border, and the middle of the screen names none.
    struct Case {
        NormalizedPoint at;
        DigitizerEdge edge;
    } cases[] = {{{0.5, 0.996}, DigitizerEdge::bottom},
                 {{0.5, 0.004}, DigitizerEdge::top},
                 {{0.003, 0.5}, DigitizerEdge::left},
                 {{0.997, 0.5}, DigitizerEdge::right},
                 {{0.5, 0.5}, DigitizerEdge::none}};
    for (const auto& c : cases) {
        // A new rig for each case, so that no finger or message is left over from the one before.
        TouchRig rig;
        rig.engine->touch(TouchPhase::moved, c.at, 0);  // no finger down: nothing
        rig.engine->touch(TouchPhase::began, c.at, 0);
        // Well inside the screen, yet the move is still expected with the edge the touch began at:
        // the edge is settled when the finger goes down.
        rig.engine->touch(TouchPhase::moved, {0.4, 0.4}, 0);
        // A cancelled touch sends the same lift as an ended one, so no finger stays down on the
        // device.
        rig.engine->touch(TouchPhase::cancelled, {0.3, 0.3}, 0);
        rig.engine->touch(TouchPhase::ended, {0.3, 0.3}, 0);  // lifted already: nothing
        const auto got = rig.events(3);
        // Five calls make three messages. One sent for the move before the touch began would come
        // first here and shift the others.
        EXPECT_EQ(got, (std::vector<XpcValue>{rig.expected(c.at.x, c.at.y, 0, c.edge), rig.expected(0.4, 0.4, 1, c.edge),
                                              rig.expected(0.3, 0.3, 2, c.edge)}))
            << c.at.x << "," << c.at.y;
    }
}

// Turned with its interface, the simulator takes the edge of the picture it
// shows: the touch lands on its upright digitizer's side, and names the
// shown border, as the mirror's and the tools' swipes both do.
TEST(SimulatorEngineLiveTouch, OnATurnedPictureTheEdgeIsTheShownOne) {
    // The first row traced: (0.5, 1.02) is brought back to (0.5, 1), and one turn makes (x, y)
    // into (y, 1 - x), which is (1, 0.5). That is the digitizer's right side, but the edge named
    // is bottom, the border the user sees. The 1 - 0.9 is left as a sum because the comparison is
    // exact.
    struct Case {
        int turns;
        NormalizedPoint at;
        std::pair<double, double> digitizer;
        DigitizerEdge edge;
    } cases[] = {{1, {0.5, 1.02}, {1, 0.5}, DigitizerEdge::bottom},
                 {3, {0.5, 1}, {0, 0.5}, DigitizerEdge::bottom},
                 {2, {0.5, 1}, {0.5, 0}, DigitizerEdge::bottom},
                 {1, {0.9, -0.01}, {0, 1 - 0.9}, DigitizerEdge::top},
                 {3, {0.9, 0}, {1, 0.9}, DigitizerEdge::top},
                 {1, {0.001, 0.5}, {0.5, 0.999}, DigitizerEdge::left}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.turns << " turns at " << c.at.x << "," << c.at.y);
        TouchRig rig;
        // Set before the frame goes in, since touches are converted by the turns of the frame
        // shown; the assertion below makes sure it carries them.
        rig.engine->video()->setQuarterTurns(c.turns);
        rig.engine->video()->enqueue(PixelBufferPool::make(900, 1600, pixelFormatBGRA)->take(), std::nullopt);
        ASSERT_EQ(rig.engine->video()->frameTurns(), c.turns);
        rig.engine->touch(TouchPhase::began, c.at, 0);
        rig.engine->touch(TouchPhase::ended, c.at, 0);
        const auto [x, y] = c.digitizer;
        EXPECT_EQ(rig.events(2),
                  (std::vector<XpcValue>{rig.expected(x, y, 0, c.edge), rig.expected(x, y, 2, c.edge)}));
        // The swipe sleeps between its steps on the rig's manual clock. The runner keeps that
        // clock moving, or the call would wait for good.
        testing::ManualClockRunner runner(rig.clock.get(), 1ms);
        rig.engine->swipe({c.at, {0.5, 0.5}}, 0.05, 0);
        const auto swiped = rig.events(3);
        ASSERT_GE(swiped.size(), 3u);
        // Messages 0 and 1 are the touch above, so 2 is the swipe's finger going down. It has to
        // match the touch in place and in edge.
        EXPECT_EQ(swiped[2], rig.expected(x, y, 0, c.edge));
    }
}

TEST(SimulatorEngineLiveTouch, AScrollDragsAFingerFromAnAnchorInsideTheBand) {
    TouchRig rig;
    // Without a scroll begun there is no finger to move, so this sends nothing; a message from it
    // would come first in the list below.
    rig.engine->scroll({0.5, 0.5}, {0, 0.1}, ScrollPhase::changed);  // no scroll begun
    rig.engine->scroll({0.99, 0.02}, {0, 0}, ScrollPhase::began);
    rig.engine->scroll({0.99, 0.02}, {0, 0.1}, ScrollPhase::changed);
    rig.engine->scroll({0.99, 0.02}, {0, 0.1}, ScrollPhase::changed);
    rig.engine->scroll({0.99, 0.02}, {0, 0}, ScrollPhase::ended);
    const auto got = rig.events(4);
    ASSERT_EQ(got.size(), 4u);
    // The anchor is kept between 0.08 and 0.92 on both axes, so (0.99, 0.02) becomes (0.92, 0.08).
    // No edge is named, though the place asked for is close to two borders.
    EXPECT_EQ(got[0], rig.expected(0.92, 0.08, 0));
    // Each change is added to where the finger is: 0.08 + 0.1 is 0.18, then 0.28. The lift comes
    // at the last place reached, not at the point passed with the end.
    EXPECT_EQ(got[1], rig.expected(0.92, 0.18, 1));
    EXPECT_EQ(got[2], rig.expected(0.92, 0.28, 1));
    EXPECT_EQ(got[3], rig.expected(0.92, 0.28, 2));
}

TEST(SimulatorEngineLiveTouch, AMagnificationSpreadsTwoFingersWithinLimits) {
    // The changes are factors that multiply. The fingers start 0.08 either side of the centre, so
    // 2 and then 1.5 give 0.08 * 3 = 0.24. A factor of 10 would give 0.8 and stops at 0.4; one of
    // 0.1 would give 0.008 and stops at 0.02.
    struct Case {
        std::vector<double> changes;
        double half;
    } cases[] = {{{2, 1.5}, 0.24}, {{10}, 0.4}, {{0.1}, 0.02}};
    for (const auto& c : cases) {
        TouchRig rig;
        rig.engine->magnify({0.5, 0.5}, 1, ScrollPhase::began);
        for (double change : c.changes) rig.engine->magnify({0.5, 0.5}, change, ScrollPhase::changed);
        rig.engine->magnify({0.5, 0.5}, 1, ScrollPhase::ended);
        // One message for each change, and two more for the fingers going down and up.
        const auto got = rig.events(c.changes.size() + 2);
        EXPECT_EQ(got.back(), rig.expected(0.5 - c.half, 0.5, 2, DigitizerEdge::none, std::pair(0.5 + c.half, 0.5)))
            << c.half;
    }
}

TEST(SimulatorEngineGestures, TapsPressesAndSwipesSendTheirSteps) {
    TouchRig rig;
    // Gestures wait on the rig's manual clock, so it has to run while they do.
    testing::ManualClockRunner runner(rig.clock.get(), 1ms);
    rig.engine->tap({0.25, 0.75});
    EXPECT_EQ(rig.events(2), (std::vector<XpcValue>{rig.expected(0.25, 0.75, 0), rig.expected(0.25, 0.75, 2)}));

    // A swipe of 0.1 s makes six moves, which is sixty a second. One of no time still makes two,
    // so that the finger doesn't jump from its start to its lift, while a press of no time makes
    // none.
    struct Case {
        const char* what;
        std::function<void(SimulatorEngine&)> gesture;
        NormalizedPoint from, to;
        std::size_t moves;  // between the down and the up
    } cases[] = {
        {"a press of no time", [](SimulatorEngine& e) { e.longPress({0.5, 0.5}, 0); }, {0.5, 0.5}, {0.5, 0.5}, 0},
        {"a swipe of 0.1 s", [](SimulatorEngine& e) { e.swipe({{0.5, 0.8}, {0.5, 0.2}}, 0.1, 0); }, {0.5, 0.8},
         {0.5, 0.2}, 6},
        {"a swipe of no time", [](SimulatorEngine& e) { e.swipe({{0.5, 0.8}, {0.5, 0.2}}, 0, 0); }, {0.5, 0.8},
         {0.5, 0.2}, 2},
    };
    for (const auto& c : cases) {
        // The rig goes on collecting over all the cases, so each one counts from what was there
        // before it.
        const auto before = rig.received().size();
        c.gesture(*rig.engine);
        const auto got = rig.events(before + c.moves + 2);
        ASSERT_EQ(got.size(), before + c.moves + 2) << c.what;
        EXPECT_EQ(got[before], rig.expected(c.from.x, c.from.y, 0)) << c.what;
        EXPECT_EQ(got.back(), rig.expected(c.to.x, c.to.y, 2)) << c.what;
        if (c.moves) {
            // The finger arrives with a move before it lifts, so the lift itself changes no
            // position.
            EXPECT_EQ(got[got.size() - 2], rig.expected(c.to.x, c.to.y, 1)) << "the last move ends there";
        }
    }
    const auto before = rig.received().size();
    rig.engine->swipe({}, 1, 0);
    EXPECT_EQ(rig.received().size(), before) << "an empty path sends nothing";
    // A press of 0.5 s keeps reporting the finger where it is.
    rig.engine->longPress({0.5, 0.5}, 0.5);
    // Counted from before the empty swipe, which sent nothing. At sixty reports a second, 0.5 s
    // gives 30, besides the down and the up.
    const auto held = rig.received().size() - before;
    EXPECT_GE(held, 2u + 30u);
}

// The clock stands while the finger is held: a cancelled press lifts it
// after the move it had sent, long before its end.
TEST(SimulatorEngineGestures, ACancelledPressLiftsTheFingerAtOnce) {
    TouchRig rig;
    // The press runs as a task of its own, since it blocks on a clock that nothing moves here.
    auto pressing = Task<>::spawn([&] { rig.engine->longPress({0.5, 0.5}, 1); });
    // Once the press sleeps on the clock it has sent its down and its first move, so the cancel
    // can't come before them.
    ASSERT_TRUE(rig.clock->waitForSleepers(1, 10s)) << "the finger is down and held";
    pressing.cancel();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    // Waits in real time, because the manual clock stands. It ends when the press does, when more
    // than three messages show that the press goes on, or after ten seconds.
    while (!(ended = pressing.waitFor(20ms)) && rig.received().size() <= 3 && std::chrono::steady_clock::now() < deadline) {
    }
    // Lets a press that took no notice of the cancel run to its end, so that value() below fails
    // the test rather than hanging it.
    if (!ended) rig.clock->advance(2s);  // a press that holds on ends only at its end
    EXPECT_TRUE(ended) << rig.received().size() << " messages";
    // Would throw whatever the press had thrown: a cancelled press comes back normally.
    pressing.value();
    const auto got = rig.events(3);
    ASSERT_EQ(got.size(), 3u) << "down, the one move, up";
    // The lift is sent at the place where the finger was held, so the device isn't left with a
    // finger down.
    EXPECT_EQ(got, (std::vector<XpcValue>{rig.expected(0.5, 0.5, 0), rig.expected(0.5, 0.5, 1),
                                          rig.expected(0.5, 0.5, 2)}));
}

// The input connection closes (the simulator's side went): a press held
// meanwhile fails rather than reporting its end, and the engine fails with
// what happened.
TEST(SimulatorEngineGestures, AClosedInputConnectionFailsTheGestureAndTheEngine) {
    TouchRig rig;
    auto pressing = Task<>::spawn([&] { rig.engine->longPress({0.5, 0.5}, 1); });
    ASSERT_TRUE(rig.clock->waitForSleepers(1, 10s)) << "the finger is down and held";
    // Ends the connection from the simulator's side while the press is asleep.
    rig.hosted->endConnections(rig.service, priv::XpcEvent::connectionInvalid);
    // The end is noticed on its own time, so the status is waited for. The clock stands still
    // meanwhile, and the engine has to fail without the press waking up.
    ASSERT_TRUE(testing::waitUntil([&] { return rig.engine->status().phase == EngineStatus::Phase::failed; }))
        << rig.engine->status().message;
    EXPECT_EQ(rig.engine->status().message, "The connection to the simulator closed");
    EXPECT_FALSE(rig.engine->status().inputReady);
    // The press still sleeps on the manual clock; this takes it past its end, so that it wakes and
    // finds the connection gone.
    rig.clock->advance(2s);
    // The gesture under way carries the full reason and what to do next. The tap after it is
    // turned down before it sends anything, with the shorter message for an engine without input.
    EXPECT_EQ(testing::errorMessage([&] { pressing.value(); }),
              "Touched: The connection to the simulator closed. Call list_devices to see its state: if it shut down, call start_simulator (simulator=\"Touched\") to start it again; if it still runs, Tolvane connects to it again, so try again in about 10 seconds.");
    EXPECT_EQ(testing::errorMessage([&] { rig.engine->tap({0.5, 0.5}); }), "Input isn't ready on Touched yet");
}

TEST(SimulatorEngineGestures, GesturesWaitForInput) {
    testing::InstalledHostedPlatform installed;
    auto hosted = installed.platform->addDevice();
    // Made but not started, so the gestures below have no input to go to.
    auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord(hosted->udid().string(), "Touched"));
    // Each one throws on the calling thread at once, so no clock has to be moved here, even for
    // those that last a second.
    for (auto gesture : std::vector<std::function<void()>>{
             [&] { engine->tap({0.5, 0.5}); }, [&] { engine->longPress({0.5, 0.5}, 1); },
             [&] { engine->swipe({{0, 0}, {1, 1}}, 1, 0); }, [&] { engine->doubleTap({0.5, 0.5}); }})
        EXPECT_EQ(testing::errorMessage(gesture), "Input isn't ready on Touched yet");
    // The slop is known without a start. It is 10 here and 0 on Apple Vision.
    EXPECT_EQ(engine->scrollSlop(), 10);
}

TEST(SimulatorEngineGestures, DragsHoldMoveAndLiftAtTheirEnds) {
    TouchRig rig;
    testing::ManualClockRunner runner(rig.clock.get(), 1ms);
    // No hold, then 0.1 s of moving. The messages are the down at 0, the six moves at 1 to 6 and
    // the lift at 7.
    rig.engine->drag({0.2, 0.2}, {0.8, 0.2}, 0, 0.1, 0);
    auto got = rig.events(8);
    ASSERT_EQ(got.size(), 8u) << "down, 6 moves, up";
    EXPECT_EQ(got.front(), rig.expected(0.2, 0.2, 0));
    EXPECT_EQ(got[6], rig.expected(0.8, 0.2, 1)) << "the last move ends at the target";
    EXPECT_EQ(got.back(), rig.expected(0.8, 0.2, 2));

    // A hold at the start reports the finger where it went down first.
    const auto before = rig.received().size();
    rig.engine->drag({1.5, 0.5}, {0.5, 0.5}, 0.1, 0, 0);
    got = rig.events(before + 2 + 2 + 5);
    EXPECT_EQ(got[before], rig.expected(1, 0.5, 0)) << "clamped to the screen";
    // The message after the down is still at the start: the hold reports the finger there before
    // it moves off. Neither message names an edge, though the finger is on the right border, where
    // a live touch would name one.
    EXPECT_EQ(got[before + 1], rig.expected(1, 0.5, 1));
    EXPECT_EQ(got.back(), rig.expected(0.5, 0.5, 2));
}

TEST(SimulatorEngineGestures, TwoFingersAndPinchesMoveBothFingers) {
    TouchRig rig;
    testing::ManualClockRunner runner(rig.clock.get(), 1ms);
    // One empty path is enough to send nothing, even though the other has a point.
    rig.engine->twoFingers({}, {{0.5, 0.5}}, 1);
    EXPECT_TRUE(rig.received().empty()) << "an empty path sends nothing";
    // With one point for each finger there is nowhere to move, so the second that was asked for
    // adds no messages.
    rig.engine->twoFingers({{0.3, 0.3}}, {{0.7, 0.7}}, 1);
    EXPECT_EQ(rig.events(2), (std::vector<XpcValue>{
                                 rig.expected(0.3, 0.3, 0, DigitizerEdge::none, std::pair(0.7, 0.7)),
                                 rig.expected(0.3, 0.3, 2, DigitizerEdge::none, std::pair(0.7, 0.7))}))
        << "single points: down and up only";

    // The fingers end 0.08 times the scale either side of the centre, kept between 0.02 and 0.4: a
    // scale of 2 gives 0.16, 10 stops at 0.4 and 0.1 stops at 0.02.
    struct Case {
        double scale;
        double lastHalf;
    } cases[] = {{1, 0.08}, {10, 0.4}, {0.1, 0.02}, {2, 0.16}};
    for (const auto& c : cases) {
        const auto before = rig.received().size();
        rig.engine->pinch({0.5, 0.5}, c.scale, 0);
        // A pinch of no time sends four messages: the down, two moves and the lift.
        const auto got = rig.events(before + 4);
        ASSERT_EQ(got.size(), before + 4) << c.scale;
        // Whatever the scale, the fingers go down 0.08 either side of the centre, at 0.42 and
        // 0.58.
        EXPECT_EQ(got[before], rig.expected(0.42, 0.5, 0, DigitizerEdge::none, std::pair(0.58, 0.5)));
        const auto& lift = got.back();
        const auto expectedLift = rig.expected(0.5 - c.lastHalf, 0.5, 2, DigitizerEdge::none, std::pair(0.5 + c.lastHalf, 0.5));
        EXPECT_EQ(lift, expectedLift) << c.scale << ": " << lift.description();
    }

    // Near an edge the pinch is made around a centre moved in just far
    // enough that its fingers, widest at the end of one that opens and at
    // the start of one that closes, stay on the screen: they lift either
    // side of that centre, neither held at the edge.
    struct EdgeCase {
        NormalizedPoint asked;
        double scale;
        double centre;
        double lastHalf;
    } edges[] = {
        {{0, 0.5}, 2, 0.16, 0.16}, {{1, 0.5}, 10, 0.6, 0.4}, {{0.03, 0.5}, 0.5, 0.08, 0.04}, {{0.5, 0.5}, 2, 0.5, 0.16}};
    for (const auto& c : edges) {
        SCOPED_TRACE(c.asked.x);
        const auto centre = rig.engine->pinchCentre(c.asked, c.scale);
        EXPECT_NEAR(centre.x, c.centre, 1e-9);
        EXPECT_EQ(centre.y, c.asked.y);
        const auto before = rig.received().size();
        // Given the centre already moved in, as pinchCentre returned it.
        rig.engine->pinch(centre, c.scale, 0);
        const auto got = rig.events(before + 4);
        ASSERT_EQ(got.size(), before + 4);
        // The fingers' x as the lift sends them.
        const auto lift = got.back().description();
        // Read from the message's text because these sums may be off in their last digits, where
        // comparing whole messages would be exact. The first number is the left finger's x and the
        // second the right one's.
        static const std::regex xs(R"("pointOne": \{"x": ([-0-9.e]+).*"pointTwo": \{"x": ([-0-9.e]+))");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(lift, found, xs)) << lift;
        EXPECT_NEAR(std::stod(found[1]), c.centre - c.lastHalf, 1e-9) << lift;
        EXPECT_NEAR(std::stod(found[2]), c.centre + c.lastHalf, 1e-9) << lift;
    }
}

TEST(SimulatorEngineGestures, TwoFingerGesturesNeedATouchscreen) {
    struct Case {
        const char* family;
        // What follows the gesture's name in the error. Both gestures end in the same words for a
        // family.
        const char* ending;
    } cases[] = {
        {"Apple TV",
         " needs a touchscreen: Apple TV has a remote (press_key up, down, left, right moves the focus; return selects)"},
        {"Apple Vision", " isn't available on Apple Vision Pro: tap looks and pinches, swipe and scroll drag with a pinch"},
    };
    for (const auto& c : cases) {
        testing::InstalledHostedPlatform installed;
        auto hosted = installed.platform->addDevice();
        // Not started either, yet the refusal names the device's kind and not the missing input:
        // the family is checked first, so nobody waits for input that wouldn't help.
        auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord(hosted->udid().string(), "Touched", c.family));
        EXPECT_EQ(testing::errorMessage([&] { engine->twoFingers({{0, 0}}, {{1, 1}}, 1); }),
                  std::string("Two-finger gestures") + c.ending);
        EXPECT_EQ(testing::errorMessage([&] { engine->pinch({0.5, 0.5}, 2, 1); }),
                  std::string("Pinching to zoom") + c.ending);
    }
}

TEST(SimulatorEngineVision, ATapIsALookThenAShortPinchAtThatPlace) {
    TouchRig rig("Apple Vision");
    EXPECT_EQ(rig.engine->scrollSlop(), 0);
    const auto centre = rig.engine->lookDirection({0.5, 0.5});
    // The middle of the picture looks straight ahead, along negative z.
    EXPECT_EQ(centre, (std::array<float, 4>{0, 0, -1, 0}));
    const auto right = rig.engine->lookDirection({1, 0.5});
    // The right border is 45 degrees to the right: x and -z are both 1 / sqrt(2), about 0.7071.
    // They are compared as floats, allowing for rounding.
    EXPECT_FLOAT_EQ(right[0], float(1 / std::sqrt(2.0)));
    EXPECT_FLOAT_EQ(right[2], float(-1 / std::sqrt(2.0)));

    testing::ManualClockRunner runner(rig.clock.get(), 1ms);
    rig.engine->tap({1, 0.5});
    // Looks go to the gaze client and not to the digitizer, so they are collected in another place
    // than rig.received().
    const auto sent = rig.platform->kit.client->sent();
    ASSERT_EQ(sent.size(), 3u) << "look, pinch, release";
    const SimulatorGazeClient::Point look{right, {0, 0, 0, 0}};
    // The message's time is the only part that differs from one made now.
    auto withoutTime = [](std::vector<std::uint8_t> message) {
        // Blanks the eight bytes from 36 to 43 in both messages, so that the rest can be compared
        // byte by byte.
        std::fill(message.begin() + 36, message.begin() + 44, 0);
        return message;
    };
    // The three messages share one look and differ in the pinch: off to look, on to pinch, off
    // again to let go. The look comes first so that the pinch lands where the eyes already are.
    EXPECT_EQ(withoutTime(sent[0]), withoutTime(SimulatorGazeClient::message(false, 0, look)));
    EXPECT_EQ(withoutTime(sent[1]), withoutTime(SimulatorGazeClient::message(true, 0, look)));
    EXPECT_EQ(withoutTime(sent[2]), withoutTime(SimulatorGazeClient::message(false, 0, look)));
    EXPECT_TRUE(rig.received().empty()) << "no digitizer touches on a headset";
}

// A virtual device of the platform, its elements and where they are in its picture.
class TouchedVirtualDevice : public testing::VirtualSimulatorEngine {
protected:
    explicit TouchedVirtualDevice(SimulatorPlatform platform) : VirtualSimulatorEngine(platform) {}
    // Reads the device's elements anew on each call, so a caller that waits for a change has to
    // call it again. Without such an element there is no value.
    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return testing::findElement([&] { return SimulatorAccessibility::read(*device, false); }, name);
    }
    // Gives the centre of an element as a share of the picture shown. At a scale of 3 on a frame
    // 1206 wide, a centre at 100.5 points is 301.5 pixels, or 0.25. The element needs a frame and
    // the engine a picture. No turning is done here, because the gestures convert to the digitizer
    // themselves.
    NormalizedPoint pointOf(const SimulatorAccessibility::Element& e) {
        const auto size = engine->video()->frameSize();
        const double scale = *engine->pointScale();
        const auto centre = e.frame->center();
        return {centre.x * scale / size.width, centre.y * scale / size.height};
    }
};

class SimulatorEngineOnAVirtualPhone : public TouchedVirtualDevice {
protected:
    SimulatorEngineOnAVirtualPhone() : TouchedVirtualDevice(SimulatorPlatform::iOS) {}
    // Boots the phone and brings its engine live, so the test can tap at once.
    void SetUp() override { bootLive("Touch Phone"); }
};

TEST_F(SimulatorEngineOnAVirtualPhone, TapsOpenTheAppAndCountAndASwipeScrollsItsList) {
    engine->tap(pointOf(*element("Tolvane Test")));
    ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    // The counter has to reach 2, so both taps of the pair count as taps of their own.
    engine->doubleTap(pointOf(*element("counter")));
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto now = element("counter");
        return now && now->value == "2";
    }, 10s));

    engine->tap(pointOf(*element("List")));
    ASSERT_TRUE(testing::waitUntil([&] { return element("Row 1").has_value(); }, 10s));
    // Kept from before the swipe, to compare with afterwards.
    const auto rowBefore = element("Row 1")->frame->origin.y;
    // The finger goes up the screen, from 0.8 to 0.4, so the rows move up with it and their y gets
    // smaller.
    engine->swipe({{0.5, 0.8}, {0.5, 0.4}}, 0.3, 0.1);
    // A row that can't be found any more has scrolled out of sight, which counts as moved too.
    EXPECT_TRUE(testing::waitUntil([&] {
        auto row = element("Row 1");
        return !row || row->frame->origin.y < rowBefore;
    }, 10s));
}

// A virtual Apple Vision Pro driven as the mirror drives it: a live touch is
// a look and a pinch where it lands, a live scroll a pinch that drags.
class SimulatorEngineOnAVirtualHeadset : public TouchedVirtualDevice {
protected:
    SimulatorEngineOnAVirtualHeadset() : TouchedVirtualDevice(SimulatorPlatform::visionOS) {}
    void SetUp() override {
        bootLive("Touched Headset", "com.apple.CoreSimulator.SimDeviceType.Apple-Vision-Pro",
                 "com.apple.CoreSimulator.SimRuntime.xrOS-27-0", "Apple Vision");
        // Launches the test app directly, so the tests start in it without first finding and
        // pinching its icon.
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        // Waits until the app shows its counter, because the test takes its place straight away.
        ASSERT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
    }
};

TEST_F(SimulatorEngineOnAVirtualHeadset, ALiveTouchPinchesWhereItLandsAndALiveScrollDragsTheList) {
    const auto counter = pointOf(*element("counter"));
    // Began and ended at one place make one pinch, which counts the button once.
    engine->touch(TouchPhase::began, counter, 0);
    engine->touch(TouchPhase::ended, counter, 0);
    EXPECT_TRUE(testing::waitUntil([&] {
        const auto now = element("counter");
        return now && now->value == "1";
    }, 10s));

    engine->touch(TouchPhase::began, pointOf(*element("List")), 0);
    engine->touch(TouchPhase::ended, pointOf(*element("List")), 0);
    ASSERT_TRUE(testing::waitUntil([&] { return element("Row 1").has_value(); }, 10s));
    // Kept for the whole scroll: the anchor stays where the row was, while the row itself moves
    // away from it.
    const auto row = element("Row 1");
    const auto rowBefore = row->frame->origin.y;
    engine->scroll(pointOf(*row), {0, 0}, ScrollPhase::began);
    // Five steps of -0.04 drag the list up by 0.2 of the picture's height in all.
    for (int step = 0; step < 5; ++step) engine->scroll(pointOf(*row), {0, -0.04}, ScrollPhase::changed);
    engine->scroll(pointOf(*row), {0, 0}, ScrollPhase::ended);
    // As on the phone, a row that is gone counts as scrolled, and the wait allows for a list that
    // is still moving.
    EXPECT_TRUE(testing::waitUntil([&] {
        auto now = element("Row 1");
        return !now || now->frame->origin.y < rowBefore;
    }, 10s));
}

}  // namespace
}  // namespace tolvane
