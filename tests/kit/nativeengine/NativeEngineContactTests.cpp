// Contact reports on a session the bridge made but never started: the
// fingers' places on the panel, the input gate, the bookkeeping of fingers
// left down when input goes away and their lifting once it is back, and
// the throttled note of reports that can't go out; then the gestures, live
// mirror input, keys and buttons built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "GrayBuffers.h"
#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "RecordingBridge.h"
#include "ScopedManualClock.h"
#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::nativePhone;
using tolvane::testing::RecordingBridge;

// Its session exists but never runs, so nothing reports on it, and every
// report it is handed comes back "not started". The test sets up the
// surroundings once, before its first session.
struct ContactSession {
    // The engine is made on the table this bridge gives out, and the tests read what happened back
    // from the bridge's recording. Members are destroyed in reverse order, so the engine pointer
    // is let go before the bridge.
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    // `arrange` sets up the bridge before the engine is made.
    explicit ContactSession(const std::function<void(RecordingBridge&)>& arrange = {}) {
        if (arrange) arrange(bridge);
        // Has to be in place before start() is called below: this answer is what keeps the session
        // from running, so a report handed over later is recorded but goes no further.
        bridge.answerStart(-2);
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        engine = NativeEngine::make(nativePhone(), NativeTransport::usb, NativeQuality::high, std::move(parts));
        engine->start();
    }
    ~ContactSession() {
        // Every test with a session checks its end as well: after stop() the engine has to count
        // as released within the wait given, or the test fails here whatever else it found.
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }
    // Sets the status directly in place of the session's own progress reports. The last argument
    // is the input gate: true opens it, false shuts it. The engine acts on a change inside this
    // call, so a test can look at the recording right after it without waiting.
    void ready(bool ready) {
        engine->setStatus(ready ? EngineStatus::Phase::streaming : EngineStatus::Phase::connecting,
                          ready ? "Live" : "Reconnecting\u2026", ready);
    }
};

// Input that went with a screen stream starting again says so and what the
// agent does: it comes back with the stream.
TEST(NativeEngineContacts, InputGoneWithTheStreamStartingAgainSaysToTryAgain) {
    // Declared before the session and so destroyed after it: the surroundings still hold while the
    // session's destructor stops the engine.
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    on.ready(true);
    ASSERT_TRUE(on.engine->readySession());
    // Shutting the gate with a "Reconnecting" status gives the longer message, with the status
    // text in brackets. A session whose status was never set gives the short "Input isn't ready on
    // Desk iPhone yet", as later tests check.
    on.ready(false);
    try {
        on.engine->readySession();
        ADD_FAILURE() << "input was ready while the stream started again";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Input isn't ready on Desk iPhone yet: its screen stream is starting again (Reconnecting\u2026). "
                  "Try again in a few seconds.");
    }
    on.ready(true);
    EXPECT_TRUE(on.engine->readySession());
}

// A coordinate is the point's share of 65535 with the fraction cut off, not rounded: 0.25 gives
// 16383.75 and so 16383, 0.5 gives 32767. The turns are undone first. With two turns, (0.25, 0.75)
// becomes (0.75, 0.25) and so 49151,16383; with one turn, (0.5, 0.25) becomes (0.25, 0.5), so the
// panel's x comes from the picture's y. Points outside the picture are held to its edge: 1.2 gives
// 65535 and -0.1 gives 0.
TEST(NativeEngineContacts, PointsOfThePictureArePlacesOnThePanel) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    struct Case {
        int pictureTurns;
        NormalizedPoint point;
        std::uint16_t x;
        std::uint16_t y;
    };
    const Case cases[] = {
        {1, {0.5, 0.25}, 16383, 32767},
        {0, {1.2, -0.1}, 65535, 0},
        {2, {0.25, 0.75}, 49151, 16383},
        {3, {0.25, 0.75}, 16383, 16383},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pictureTurns);
        on.engine->video()->setQuarterTurns(c.pictureTurns);
        // The turns belong to a frame, so a new one has to come in after they are set; without it
        // frameTurns() would still tell the turns of the frame before, and the places below would
        // be worked out from those.
        on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
        ASSERT_EQ(on.engine->video()->frameTurns(), c.pictureTurns);
        // contact() only works out a report and sends nothing: input was never made ready in this
        // test, and it answers all the same.
        const auto placed = on.engine->contact(1, true, c.point);
        EXPECT_EQ(placed.identity, 1);
        EXPECT_EQ(placed.touching, 1);
        EXPECT_EQ(placed.x, c.x);
        EXPECT_EQ(placed.y, c.y);
    }

    // Right after the device tells a rotation, frames to come are turned
    // anew while the one on screen is still of the old turns: a point of
    // the picture the user sees is placed as that picture stands.
    on.engine->video()->setQuarterTurns(0);
    on.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 90), std::nullopt);
    on.engine->video()->setQuarterTurns(1);
    // The frame shown has no turns, so (0.25, 0.75) goes straight to 16383,49151. Were the newly
    // set single turn used, x would come from the picture's y and be 49151, so x is the value that
    // tells the two apart.
    const auto placed = on.engine->contact(1, true, {0.25, 0.75});
    EXPECT_EQ(placed.x, 16383);
    EXPECT_EQ(placed.y, 49151);
}

TEST(NativeEngineContacts, FingersDownWhenInputStopsAreLiftedWhenItIsBack) {
    tolvane::testing::NoDeviceAround around;
    // A contact is written as finger, touching (1 down, 0 up), x, y. The lift has to name the same
    // fingers at the places where they were last down, and two fingers are lifted together in one
    // report.
    struct Case {
        std::vector<TBContact> down;
        std::string lifted;
        const char* line;
    };
    const Case cases[] = {
        {{TBContact{0, 1, 100, 200}}, "touch 0 up 100,200", "lifting 1 finger left down when input stopped"},
        {{TBContact{0, 1, 100, 200}, TBContact{1, 1, 300, 400}}, "touch 0 up 100,200 1 up 300,400",
         "lifting 2 fingers left down when input stopped"},
    };
    for (const auto& c : cases) {
        ContactSession on;
        // Made anew for each case, after its session, so that the line looked for below can't have
        // come from the case before.
        tolvane::testing::LoggedInfo info;
        try {
            on.engine->readySession();
            ADD_FAILURE() << "input was ready before the session said so";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "Input isn't ready on Desk iPhone yet");
        }
        on.ready(true);
        EXPECT_TRUE(on.engine->readySession());
        // A gesture takes the time before its first report and hands it to checkInputKept()
        // afterwards, which throws if input went away in between. The first check, with the gate
        // still open, has to pass.
        const double began = hostMediaTime();
        // The bridge answers that its session isn't running, yet the fingers still count as down
        // from here on: having been handed over is enough for them to be lifted later.
        on.engine->send(c.down);
        on.engine->checkInputKept(began);

        on.ready(false);
        EXPECT_THROW(on.engine->checkInputKept(began), TolvaneError);
        // Calls the check again to look into the error itself; the line above has already made
        // sure that it throws. The error says that input had been sent, so a caller can tell this
        // from a gesture that never began.
        try {
            on.engine->checkInputKept(began);
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.code(), ToolErrorCode::failed);
            EXPECT_EQ(error.inputSent(), true);
        }
        // Counted after the gate is shut and before it opens, so the one report more that is
        // expected below can only be the lift.
        const auto sentBefore = on.bridge.calls("touch").size();
        // Opening the gate sends the lift before the call returns, which is why the recording is
        // read next without any wait.
        on.ready(true);
        const auto touches = on.bridge.calls("touch");
        ASSERT_EQ(touches.size(), sentBefore + 1);
        EXPECT_EQ(touches.back(), c.lifted);
        const std::string line = "[" + on.engine->device().logTag() + "] native input: " + c.line;
        const auto lines = info.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        // Nothing is left to lift the next time.
        on.ready(false);
        on.ready(true);
        EXPECT_EQ(on.bridge.calls("touch").size(), sentBefore + 1);
    }
}

// The gate decides before the bridge does: with input down a report isn't handed over at all, so
// the recording doesn't grow.
TEST(NativeEngineContacts, AReportMetWhileInputIsDownIsHeldAndNotSent) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    on.ready(true);
    on.engine->send({TBContact{0, 1, 10, 20}});
    on.ready(false);
    const auto sent = on.bridge.calls("touch").size();
    // Taken after input went away, so the check below has to fail even though the loss came before
    // the gesture began and not during it.
    const double began = hostMediaTime();
    on.engine->send({TBContact{0, 1, 11, 21}});
    EXPECT_EQ(on.bridge.calls("touch").size(), sent);
    EXPECT_THROW(on.engine->checkInputKept(began), TolvaneError);
}

TEST(NativeEngineContacts, ReportsThatCantGoOutAreNotedAtMostEveryFiveSeconds) {
    tolvane::testing::NoDeviceAround around;
    // Time moves only when the test says so, which lets the 99 reports in the middle fall at the
    // same moment however slow the machine is.
    tolvane::testing::ScopedManualClock clock;
    ContactSession on;
    on.ready(true);
    tolvane::testing::LoggedInfo info;
    const std::string tag = "[" + on.engine->device().logTag() + "] ";
    // Picks out the notes on unsent reports, since other info lines may be logged in the meantime
    // and would upset the counts.
    auto notes = [&] {
        std::vector<std::string> found;
        for (const auto& line : info.lines())
            if (line.find("touch report") != std::string::npos) found.push_back(line);
        return found;
    };
    // Ten seconds put the first report well past the five-second spacing, so its note is due at
    // once.
    clock->advance(std::chrono::seconds(10));
    on.engine->send({TBContact{0, 1, 1, 1}});
    EXPECT_EQ(notes(), std::vector<std::string>{tag + "native input: 1 touch report not sent: the session isn't running"});
    for (int i = 0; i < 99; ++i) on.engine->send({TBContact{0, 1, 1, 1}});
    EXPECT_EQ(notes().size(), 1u);
    // Exactly five seconds after the last note is late enough for the next. It counts what was
    // kept quiet plus the report that sets it off, 99 + 1 = 100, and gives the reason that holds
    // now, the shut gate, though 99 of them failed because the session wasn't running.
    clock->advance(std::chrono::seconds(5));
    on.ready(false);
    on.engine->send({TBContact{0, 1, 1, 1}});
    EXPECT_EQ(notes().back(), tag + "native input: 100 touch reports not sent: input isn't ready");
}

// The bridge's queue refuses (code 2) the first reports it is handed. A
// lift it refuses is handed to it again every 20 ms until it goes through,
// so that no finger stays down on the device; a report with a finger down
// is only noted as not sent.
TEST(NativeEngineContacts, ALiftTheFullQueueRefusesIsHandedAgainUntilItGoesThrough) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        TBContact report;
        std::string handed;
        // How often the report is expected at the bridge. For the lift that is the first try and
        // three refused ones made good: refused, refused, refused, taken, so 4. The finger down is
        // handed over once and dropped.
        std::size_t times;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"a lift", TBContact{0, 0, 10, 20}, "touch 0 up 10,20", 4, {}},
        {"a finger down", TBContact{0, 1, 10, 20}, "touch 0 down 10,20", 1,
         {"native input: 1 touch report not sent: the bridge's queue is full"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared, because the bridge keeps the function that counts it down, and atomic, because
        // the retries come while the test's own thread is waiting.
        auto refusals = std::make_shared<std::atomic<int>>(3);
        ContactSession on([&](RecordingBridge& bridge) {
            bridge.answerTouches([refusals](const std::vector<TBContact>&) -> std::optional<std::int32_t> {
                // fetch_sub gives the value before the subtraction: 3, 2 and 1 are refused, and
                // the fourth call sees 0 and passes. Later calls see negative numbers and pass
                // too.
                if (refusals->fetch_sub(1) > 0) return 2;
                return std::nullopt;  // the bridge's own answer: its session isn't running
            });
        });
        on.ready(true);
        tolvane::testing::LoggedInfo info;
        on.engine->send({c.report});
        ASSERT_TRUE(on.bridge.waitFor(c.handed, c.times)) << on.bridge.calls("touch").size() << " handed";
        // The notes are compared without the device's tag in front, so the table above can hold
        // the bare text. For the lift the list has to be empty: a refusal that is tried again
        // isn't noted as a report not sent.
        std::vector<std::string> notes;
        for (const auto& line : info.lines())
            if (line.find("touch report") != std::string::npos)
                notes.push_back(line.substr(line.find("] ") + 2));
        EXPECT_EQ(notes, c.notes);
    }
}

// Sets the limit on the retries: 250 of them at 20 ms are about five seconds, after which the lift
// is dropped and logged as an error, not as one of the throttled info notes.
TEST(NativeEngineContacts, ALiftRefusedForGoodIsGivenUpAfterTwoHundredAndFiftyRetries) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on([](RecordingBridge& bridge) {
        bridge.answerTouches([](const std::vector<TBContact>&) { return std::optional<std::int32_t>(2); });
    });
    on.ready(true);
    tolvane::testing::LoggedErrors errors;
    on.engine->send({TBContact{0, 0, 10, 20}});
    const std::string line = "[" + on.engine->device().logTag() + "] native input: a lifted finger couldn't be sent";
    auto gaveUp = [&] {
        const auto lines = errors.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The report and its 250 retries, 20 ms apart; the line comes after the last.
    ASSERT_TRUE(on.bridge.waitFor("touch 0 up", 251, std::chrono::seconds(60)));
    // The recording shows the last try before the engine has logged that it gives up, so the line
    // is polled for, with a deadline to keep a missing line from hanging the test. This is real
    // time; no manual clock is set here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gaveUp() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gaveUp());
    // Read after the engine gave up, so a retry too many would show as well as one too few.
    EXPECT_EQ(on.bridge.calls("touch 0 up").size(), 251u);
}

// The touch reports a gesture handed to the session, as the recording
// writes them.
std::vector<std::string> touchesOf(const ContactSession& on) { return on.bridge.calls("touch"); }

TEST(NativeEngineGestures, ATapIsAFingerDownAndUpAfterTheReadinessCheck) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    try {
        on.engine->tap({0.5, 0.5});
        ADD_FAILURE() << "tapped before input was ready";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Input isn't ready on Desk iPhone yet");
    }
    // The readiness check comes before the first report: a tap that is refused leaves no finger
    // down behind.
    EXPECT_TRUE(touchesOf(on).empty());

    on.ready(true);
    tolvane::testing::LoggedInfo info;
    // No frame and no display report has come in, so the picture counts as not turned and the log
    // line has "?" for the display and 0×0 points. The place is worked out all the same: 0.5 gives
    // 32767 and 0.25 gives 16383, the same for down and up.
    on.engine->tap({0.5, 0.25});
    EXPECT_EQ(touchesOf(on), (std::vector<std::string>{"touch 0 down 32767,16383", "touch 0 up 32767,16383"}));
    const std::string line = "[" + on.engine->device().logTag() +
                             "] input: tap 0.500,0.250 \u2192 32767,16383 on the touchscreen (picture turned 0\u00B0, "
                             "panel 0\u00B0 from the device, display ?, 0\u00D70 pt)";
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // The mark holds for the taps made inside the function handed over. The place must not reach
    // the log then, and the tap's line has to be the last one logged for this check to find it.
    NativeEngine::secretTouches().withValue(true, [&] { on.engine->tap({0.1, 0.1}); });
    EXPECT_NE(info.lines().back().find("(a passcode key: where isn't logged)"), std::string::npos);
}

// The counts are one finger down, the moves, and one up. The moves are the duration over 16 ms,
// cut to a whole number and never under two: 0.1 s gives 6.25 and so 6, while 0.02 s and 0.016 s
// both give 1 and are raised to 2. One point has no way to move and is put down and lifted; no
// points send nothing.
TEST(NativeEngineGestures, SwipesMoveInSixteenMillisecondSteps) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        std::vector<NormalizedPoint> points;
        double duration;
        std::size_t reports;
    };
    const Case cases[] = {
        {{{0.5, 0.8}, {0.5, 0.2}}, 0.1, 1 + 6 + 1},
        {{{0.5, 0.8}, {0.5, 0.2}}, 0.02, 1 + 2 + 1},
        {{{0.5, 0.8}, {0.5, 0.2}}, 0.016, 1 + 2 + 1},
        {{{0.5, 0.8}}, 0.1, 1 + 1},
        {{}, 0.1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        ContactSession on;
        on.ready(true);
        on.engine->swipe(c.points, c.duration, 0);
        const auto touches = touchesOf(on);
        ASSERT_EQ(touches.size(), c.reports);
        // The finger has to be lifted where it last was. "touch 0 up" is 10 characters long and
        // "touch 0 down" 12, so the two cuts leave just the places to compare.
        if (!touches.empty()) {
            EXPECT_TRUE(touches.back().starts_with("touch 0 up "));
            EXPECT_EQ(touches.back().substr(10), touches[touches.size() > 1 ? touches.size() - 2 : 0].substr(12));
        }
    }
    EXPECT_EQ(NativeEngine::gestureSteps(0.1), 6);
    // An endless duration has no number of steps, so it falls back to the smallest count instead
    // of being turned into a whole number.
    EXPECT_EQ(NativeEngine::gestureSteps(std::numeric_limits<double>::infinity()), 2);
}

// NaN is among the times because it fails every comparison: it has to be treated like zero and
// less, and not slip through as a real wait. The finger is never put down, but the lift still goes
// out.
TEST(NativeEngineGestures, ALongPressWithoutATimeOnlyLifts) {
    tolvane::testing::NoDeviceAround around;
    for (double duration : {0.0, -1.0, std::nan("")}) {
        ContactSession on;
        on.ready(true);
        on.engine->longPress({0.5, 0.5}, duration);
        EXPECT_EQ(touchesOf(on), std::vector<std::string>{"touch 0 up 32767,32767"}) << duration;
    }
}

TEST(NativeEngineGestures, LiveScrollsAndMagnifiesPlayFingers) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    on.ready(true);
    // The finger starts at least 0.08 from the edges, so (0.02, 0.98) is moved to (0.08, 0.92),
    // which is 5242,60292. The change is added to that place and not to the pointer's: (0.18,
    // 0.72) gives 11796,47185.
    on.engine->scroll({0.02, 0.98}, {0, 0}, ScrollPhase::began);
    on.engine->scroll({0.02, 0.98}, {0.1, -0.2}, ScrollPhase::changed);
    on.engine->scroll({0.02, 0.98}, {0, 0}, ScrollPhase::ended);
    on.engine->scroll({0.02, 0.98}, {0, 0}, ScrollPhase::ended);  // no scroll under way: nothing
    EXPECT_EQ(touchesOf(on), (std::vector<std::string>{"touch 0 down 5242,60292", "touch 0 down 11796,47185",
                                                        "touch 0 up 11796,47185"}));

    // Two fingers start 0.08 to either side of the middle, at 0.42 and 0.58. A scale of 10 would
    // put them 0.8 away and off the panel, so they stop at 0.4, at 0.1 and 0.9. They are lifted
    // from there; the scale of 1 that comes with the end doesn't move them back.
    on.engine->magnify({0.5, 0.5}, 1, ScrollPhase::began);
    on.engine->magnify({0.5, 0.5}, 10, ScrollPhase::changed);
    on.engine->magnify({0.5, 0.5}, 1, ScrollPhase::ended);
    const auto touches = touchesOf(on);
    ASSERT_EQ(touches.size(), 6u);
    EXPECT_EQ(touches[3], "touch 0 down 27524,32767 1 down 38010,32767");
    EXPECT_EQ(touches[4], "touch 0 down 6553,32767 1 down 58981,32767");
    EXPECT_EQ(touches[5], "touch 0 up 6553,32767 1 up 58981,32767");
}

TEST(NativeEngineGestures, ButtonsKeysAndTheHomeSwipe) {
    tolvane::testing::NoDeviceAround around;
    ContactSession on;
    EXPECT_THROW(on.engine->press(HardwareButton::home), TolvaneError);  // input isn't ready
    on.ready(true);
    on.engine->press(HardwareButton::home);
    EXPECT_EQ(on.bridge.calls("button"), (std::vector<std::string>{"button 12:64 down", "button 12:64 up"}));
    try {
        on.engine->press(HardwareButton::select);
        ADD_FAILURE() << "an iPhone pressed a remote's button";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Select is an Apple TV remote's button: an iPhone or iPad has none (tap what you want instead)");
    }
    // 0x28 is sent as it is and recorded in decimal, as 40. A key typed through key() goes through
    // a map first: code 0 becomes 4, and a code the map doesn't hold sends nothing. The letter has
    // no "up" because key() sends just the half it was given.
    on.engine->press(0x28, 0.01);
    KeyInput letter{};
    letter.keyCode = 0;  // the A key
    letter.isDown = true;
    on.engine->key(letter);
    letter.keyCode = 0xFFFF;  // no key of the map
    on.engine->key(letter);
    EXPECT_EQ(on.bridge.calls("key"), (std::vector<std::string>{"key 40 down", "key 40 up", "key 4 down"}));

    // A live touch up from the bottom edge presses home once it ends; one
    // that goes more sideways than up doesn't.
    on.engine->touch(TouchPhase::began, {0.5, 0.97}, 0);
    // Goes 0.15 sideways and 0.12 up, so it isn't a home swipe. The next touch goes 0.05 sideways
    // and the same 0.12 up, and is one.
    on.engine->touch(TouchPhase::ended, {0.35, 0.85}, 0);
    on.engine->touch(TouchPhase::began, {0.5, 0.97}, 0);
    on.engine->touch(TouchPhase::ended, {0.55, 0.85}, 0);
    // The home press comes some time after the touch has ended, so it is waited for. The first
    // "up" was the direct press above, which makes this the second; the total of 4 then shows that
    // the sideways touch pressed nothing.
    ASSERT_TRUE(on.bridge.waitFor("button 12:64 up", 2));
    EXPECT_EQ(on.bridge.calls("button").size(), 4u);
}

TEST(NativeEngineGestures, AnAppleTVHasNoTouchscreen) {
    NativeEngine::Parts parts;
    parts.bridge = RecordingBridge().table();
    auto engine = NativeEngine::make(tolvane::testing::nativeTV(), NativeTransport::automatic, NativeQuality::high, std::move(parts));
    // Pairs the words a message begins with and the call that brings it. The engine was neither
    // started nor made ready, so the missing touchscreen has to be found before the readiness
    // check, or the error would speak of input that isn't ready.
    for (const auto& [what, gesture] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"Two-finger gestures", [&] { engine->twoFingers({{0.1, 0.1}}, {{0.2, 0.2}}, 0.1); }},
             {"Pinching to zoom", [&] { engine->pinch({0.5, 0.5}, 2, 0.1); }}}) {
        try {
            gesture();
            ADD_FAILURE() << what;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), what + " needs a touchscreen: Apple TV has a remote (press_key up, down, left, "
                                              "right moves the focus; return selects)");
        }
    }
}

}  // namespace
}  // namespace tolvane
