// The Android engine's touches and gestures: the control messages each one
// hands the transport, in order and on a manual clock, the wake rule for
// phones, holds, pinches and scrolls, the readiness refusal, dropped
// messages, and the settle after input.
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "AndroidEngineThroughAdb.h"
#include "GrayBuffers.h"
#include "LoggedErrors.h"
#include "RecordingAndroidBackend.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "mirror/SampleBufferSurface.h"

using namespace tolvane;
using tolvane::testing::androidEmulatorRecord;
using tolvane::testing::androidPhoneRecord;
using tolvane::testing::describe;
using tolvane::testing::driveClock;
using tolvane::testing::RecordingAndroidBackend;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TempDir;

namespace {

using Lines = std::vector<std::string>;

// Drives an AndroidEngine through taps, swipes, holds, pinches and scrolls and checks what reaches
// the transport. The tests on this fixture put a recording backend under the engine and a manual
// clock under its pauses, so each message can be matched by content and by time. A test builds an
// engine, runs a gesture inside driveClock so that time moves while the gesture waits, then reads
// the recorder. Engines built in one test share that recorder, which is why it is cleared between
// steps. The last tests run against a phone over adb and judge by its own dumps.
class AndroidTouchInput : public ::testing::Test {
protected:
    ScopedManualClock clock;
    TempDir adbFolder;
    std::shared_ptr<RecordingAndroidBackend> backend = std::make_shared<RecordingAndroidBackend>();

    // An engine whose input is ready and whose video is the given size;
    // the scripted adb answers the display reads with `adbBody`.
    std::shared_ptr<AndroidEngine> engineFor(const DeviceRecord& record, Size video = {1080, 2424},
                                             const std::string& adbBody = "") {
        return tolvane::testing::engineOnRecorder(record, backend, tolvane::testing::scriptedADB(adbFolder, adbBody),
                                                  video);
    }

    Lines timeline() const { return tolvane::testing::timeline(*backend); }
};

// Each expected line is the time in milliseconds, then the message. Pixels are the normalized
// point times the video size, cut to a whole number and held within the frame: 0.2 of 2424 is
// 484.8 and gives 484, while 1.0 of 1080 gives 1079, the last column.
TEST_F(AndroidTouchInput, GesturesSendTheseMessagesAtTheseTimes) {
    using Engine = AndroidEngine;
    // The phone flag picks the record: only a phone's list may hold the key 224 pair, and that
    // pair comes before the first touch.
    struct Case {
        std::string name;
        bool phone;
        std::function<void(Engine&)> gesture;
        Lines expected;
    };
    const std::string down = "touch down #0 540,1212 of 1080x2424";
    const std::string up = "touch up #0 540,1212 of 1080x2424";
    const NormalizedPoint middle{0.5, 0.5};
    const Case cases[] = {
        {"a tap on an emulator", false, [&](Engine& e) { e.tap(middle); }, {"0 " + down, "50 " + up}},
        {"a tap on a phone wakes it first", true, [&](Engine& e) { e.tap(middle); },
         {"0 key down 224 meta 0x0", "0 key up 224 meta 0x0", "0 " + down, "50 " + up}},
        {"the frame's edges", false, [](Engine& e) { e.tap({1.0, -0.2}); },
         {"0 touch down #0 1079,0 of 1080x2424", "50 touch up #0 1079,0 of 1080x2424"}},
        {"a double tap", false, [&](Engine& e) { e.doubleTap(middle); },
         {"0 " + down, "50 " + up, "130 " + down, "180 " + up}},
        {"a long press without a duration", false, [&](Engine& e) { e.longPress(middle, 0); }, {"0 " + down, "0 " + up}},
        {"a long press of a negative duration", false, [&](Engine& e) { e.longPress(middle, -1); },
         {"0 " + down, "0 " + up}},
        {"a long press of no end", false,
         [&](Engine& e) { e.longPress(middle, std::numeric_limits<double>::infinity()); }, {"0 " + down, "0 " + up}},
        {"a swipe of no points", true, [](Engine& e) { e.swipe({}, 0.3, 0); }, {}},
        {"a swipe of one point", false, [&](Engine& e) { e.swipe({middle}, 0.3, 0); }, {"0 " + down, "0 " + up}},
        {"a short swipe has two steps", false, [](Engine& e) { e.swipe({{0.5, 0.2}, {0.5, 0.6}}, 0.03, 0); },
         {"0 touch down #0 540,484 of 1080x2424", "0 touch move #0 540,969 of 1080x2424",
          "15 touch move #0 540,1454 of 1080x2424", "30 touch up #0 540,1454 of 1080x2424"}},
        {"a swipe of negative duration makes no pauses", false,
         [](Engine& e) { e.swipe({{0.5, 0.2}, {0.5, 0.6}}, -1, 0); },
         {"0 touch down #0 540,484 of 1080x2424", "0 touch move #0 540,969 of 1080x2424",
          "0 touch move #0 540,1454 of 1080x2424", "0 touch up #0 540,1454 of 1080x2424"}},
        {"a drag with holds", false, [](Engine& e) { e.drag({0.5, 0.2}, {0.5, 0.6}, 0.02, 0.03, 0.01); },
         {"0 touch down #0 540,484 of 1080x2424", "0 touch move #0 540,484 of 1080x2424",
          "16 touch move #0 540,484 of 1080x2424", "32 touch move #0 540,969 of 1080x2424",
          "47 touch move #0 540,1454 of 1080x2424", "62 touch move #0 540,1454 of 1080x2424",
          "78 touch up #0 540,1454 of 1080x2424"}},
        {"two fingers with an empty path wake a phone only", true,
         [](Engine& e) { e.twoFingers({{0.2, 0.2}, {0.3, 0.3}}, {}, 0.1); },
         {"0 key down 224 meta 0x0", "0 key up 224 meta 0x0"}},
        {"two fingers", false, [](Engine& e) { e.twoFingers({{0.2, 0.5}, {0.4, 0.5}}, {{0.8, 0.5}, {0.6, 0.5}}, 0.02); },
         {"0 touch down #0 216,1212 of 1080x2424", "0 touch down #1 864,1212 of 1080x2424",
          "0 touch move #0 324,1212 of 1080x2424", "0 touch move #1 756,1212 of 1080x2424",
          "10 touch move #0 432,1212 of 1080x2424", "10 touch move #1 648,1212 of 1080x2424",
          "20 touch up #1 648,1212 of 1080x2424", "20 touch up #0 432,1212 of 1080x2424"}},
        {"a scroll from a corner anchors inside the band", false,
         [](Engine& e) {
             // The anchor is pulled into 0.08 to 0.92 of each side, leaving the finger room to
             // travel: 0.92 of 1080 is 993 and 0.08 of 2424 is 193.
             e.scroll({0.99, 0.02}, {0, 0}, ScrollPhase::began);
             // The delta is added to the pulled-in anchor, not to the point passed in: 0.92 - 0.1
             // gives column 885 and 0.08 + 0.1 gives row 436.
             e.scroll({0.99, 0.02}, {-0.1, 0.1}, ScrollPhase::changed);
             // The delta of the ending call is ignored. The finger lifts where the last move left
             // it, at 885,436.
             e.scroll({0.99, 0.02}, {0.5, 0.5}, ScrollPhase::ended);
         },
         {"0 touch down #0 993,193 of 1080x2424", "0 touch move #0 885,436 of 1080x2424",
          "0 touch up #0 885,436 of 1080x2424"}},
        {"a scroll past the edge is held at it", false,
         [&](Engine& e) {
             e.scroll(middle, {0, 0}, ScrollPhase::began);
             // 0.5 + 0.9 and 0.5 - 0.9 both leave the frame, so the finger is held at column 1079
             // and row 0.
             e.scroll(middle, {0.9, -0.9}, ScrollPhase::changed);
         },
         {"0 " + down, "0 touch move #0 1079,0 of 1080x2424"}},
        {"scroll, magnify and touch moves without a beginning", true,
         [&](Engine& e) {
             // With no gesture begun, a change or an end must send nothing at all. The case runs
             // on a phone to show that not even the wake key goes out.
             e.scroll(middle, {0.1, 0.1}, ScrollPhase::changed);
             e.scroll(middle, {0.1, 0.1}, ScrollPhase::ended);
             e.magnify(middle, 1.5, ScrollPhase::changed);
             e.magnify(middle, 1.5, ScrollPhase::ended);
             e.touch(TouchPhase::moved, middle, 0);
             e.touch(TouchPhase::ended, middle, 0);
             e.touch(TouchPhase::cancelled, middle, 0);
         },
         {}},
        {"a live touch on a phone", true,
         [&](Engine& e) {
             e.touch(TouchPhase::began, middle, 0);
             e.touch(TouchPhase::moved, {0.5, 0.25}, 0);
             // Cancelling lifts the finger just as ending does, and the touch is then over, so the
             // ended call that follows adds no second up.
             e.touch(TouchPhase::cancelled, {0.5, 0.25}, 0);
             e.touch(TouchPhase::ended, {0.5, 0.25}, 0);
         },
         {"0 key down 224 meta 0x0", "0 key up 224 meta 0x0", "0 " + down, "0 touch move #0 540,606 of 1080x2424",
          "0 touch up #0 540,606 of 1080x2424"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder and the clock outlive a case, but the engine does not. A fresh one keeps a
        // gesture left open, such as the scroll held at the edge, and the time of the last wake
        // out of the next case.
        backend->clear();
        auto engine = engineFor(c.phone ? androidPhoneRecord() : androidEmulatorRecord());
        driveClock(*clock, [&] { c.gesture(*engine); });
        EXPECT_EQ(timeline(), c.expected);
    }
}

// Checks the raw bytes, where the other tests compare described text. Numbers go out with the high
// byte first: 0.25 of 1080 is 270, or 0x010E, and 0.75 of 2424 is 1818, or 0x071A. The whole
// message is 32 bytes.
TEST_F(AndroidTouchInput, OneTouchMessageHasTheWireLayout) {
    auto engine = engineFor(androidEmulatorRecord(), {1080, 2424});
    engine->touch(TouchPhase::began, {0.25, 0.75}, 0);
    const std::vector<std::uint8_t> expected = {
        2,    0,                                   // touch, down
        0,    0,    0,    0,    0, 0, 0, 0,        // pointer 0
        0,    0,    0x01, 0x0E,                    // x 270
        0,    0,    0x07, 0x1A,                    // y 1818
        0x04, 0x38, 0x09, 0x78,                    // 1080 x 2424
        0xFF, 0xFF,                                // full pressure
        0,    0,    0,    0,    0, 0, 0, 0,        // no action button, no buttons
    };
    ASSERT_EQ(backend->sent().size(), 1u);
    EXPECT_EQ(backend->sent()[0].bytes, expected);
}

TEST_F(AndroidTouchInput, APhoneIsWokenAtMostOnceASecond) {
    auto engine = engineFor(androidPhoneRecord());
    // Counts only the key's down message, so one wake, which is a down and an up, counts once.
    auto wakes = [&] {
        int n = 0;
        for (const auto& line : backend->described()) n += line == "key down 224 meta 0x0";
        return n;
    };
    // The wake goes out at the start of the tap and the finger stays down for 0.05 s, so the clock
    // stands 0.05 s past the wake afterwards.
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });  // 0.05 s
    EXPECT_EQ(wakes(), 1);
    clock->advance(std::chrono::milliseconds(350));  // 0.4 s after the wake
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });
    EXPECT_EQ(wakes(), 1);
    EXPECT_EQ(backend->sent().size(), 6u);  // the pair, then two taps of two touches
    // The second tap ended 0.45 s after the wake, and 0.75 s more makes 1.2 s. The limit of one
    // second has passed, so the next tap wakes the phone again.
    clock->advance(std::chrono::milliseconds(750));  // 1.2 s after it
    backend->clear();
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });
    EXPECT_EQ(backend->described(),
              (Lines{"key down 224 meta 0x0", "key up 224 meta 0x0", "touch down #0 540,1212 of 1080x2424",
                     "touch up #0 540,1212 of 1080x2424"}));

    // An emulator is never sent the wake key, by any kind of input.
    backend->clear();
    auto emulator = engineFor(androidEmulatorRecord());
    driveClock(*clock, [&] {
        emulator->tap({0.5, 0.5});
        emulator->swipe({{0.1, 0.1}, {0.2, 0.2}}, 0.05, 0);
        emulator->touch(TouchPhase::began, {0.5, 0.5}, 0);
        emulator->scroll({0.5, 0.5}, {0, 0}, ScrollPhase::began);
        emulator->pinch({0.5, 0.5}, 2, 0.05);
    });
    // Searching backwards from position 0 can only match at the start of the line, so this asks
    // whether the line begins with "key".
    for (const auto& line : backend->described()) EXPECT_EQ(line.rfind("key", 0), std::string::npos) << line;
}

TEST_F(AndroidTouchInput, SwipeStepsFollowTheDuration) {
    struct Case {
        double duration;
        std::size_t moves;
        double lasts;  // seconds from down to up
    };
    for (const auto& c : {Case{0.1, 6, 0.1}, Case{0.03, 2, 0.03}, Case{0.02, 2, 0.02}, Case{-3, 2, 0},
                          Case{1.0, 62, 1.0}}) {
        SCOPED_TRACE(c.duration);
        backend->clear();
        auto engine = engineFor(androidEmulatorRecord());
        driveClock(*clock, [&] { engine->swipe({{0.5, 0.8}, {0.5, 0.5}, {0.5, 0.2}}, c.duration, 0); });
        const auto lines = backend->described();
        // The two extra messages are the down and the up.
        ASSERT_EQ(lines.size(), c.moves + 2);
        EXPECT_EQ(lines.front(), "touch down #0 540,1939 of 1080x2424");
        // The last move must land on the path's last point before the finger lifts there: 0.2 of
        // 2424 is 484.
        EXPECT_EQ(lines[lines.size() - 2], "touch move #0 540,484 of 1080x2424");
        EXPECT_EQ(lines.back(), "touch up #0 540,484 of 1080x2424");
        const auto sent = backend->sent();
        // Each pause lasts its share, rounded up to the clock's millisecond steps.
        EXPECT_NEAR(sent.back().at - sent.front().at, c.lasts, 0.001 * double(c.moves));
    }
}

TEST_F(AndroidTouchInput, HoldsMoveEvery16MillisecondsForAnHourAtMost) {
    auto engine = engineFor(androidEmulatorRecord());
    // A swipe that ends held there for a while.
    driveClock(*clock, [&] { engine->swipe({{0.5, 0.5}, {0.5, 0.25}}, -1, 0.08); });
    auto sent = backend->sent();
    // One down and one up, two moves along the path, and five for the hold, since 0.08 s is five
    // times 16 ms.
    ASSERT_EQ(sent.size(), 2u + 2u + 5u);
    // Messages 3 to 7 are the hold's moves, after the down and the two path moves. They repeat the
    // same point, and the last gap measured is the one between the final move and the up.
    for (std::size_t i = 3; i < 8; ++i) {
        EXPECT_EQ(describe(sent[i].bytes), "touch move #0 540,606 of 1080x2424");
        EXPECT_NEAR(sent[i + 1].at - sent[i].at, 0.016, 1e-6);
    }

    // 5,000 seconds are cut to an hour.
    backend->clear();
    // The clock goes forward a second at a time here, so that an hour passes in few steps. The
    // upper bound of 3602 leaves room for overrunning the end by a step.
    driveClock(*clock, [&] { engine->longPress({0.5, 0.5}, 5000); }, std::chrono::milliseconds(1000));
    sent = backend->sent();
    EXPECT_EQ(describe(sent.back().bytes), "touch up #0 540,1212 of 1080x2424");
    const double held = sent.back().at - sent.front().at;
    EXPECT_GE(held, 3600);
    EXPECT_LT(held, 3602);
}

TEST_F(AndroidTouchInput, AHoldEndsWhenTheEngineStopsAndTheFingerIsLifted) {
    auto engine = engineFor(androidEmulatorRecord());
    bool stopped = false;
    // The callback runs between clock steps and stops the engine once the down and three moves are
    // recorded. The flag keeps it from stopping twice. Steps of 16 ms match the hold's own
    // interval, so the hold cannot get several moves ahead between two looks.
    driveClock(
        *clock, [&] { engine->longPress({0.5, 0.5}, 600); }, std::chrono::milliseconds(16),
        [&] {
            if (!stopped && backend->sent().size() >= 4) {
                engine->stop();
                stopped = true;
            }
        });
    const auto lines = backend->described();
    // The up still goes out after the stop, far short of the 600 s asked for. Without it the
    // device would be left with a finger down.
    ASSERT_EQ(lines.size(), 5u);  // down, three moves, up
    EXPECT_EQ(lines.back(), "touch up #0 540,1212 of 1080x2424");
}

TEST_F(AndroidTouchInput, PinchesAndMagnifiesStandTheFingersAroundTheCenter) {
    // 1000 x 2000 pixels at density 400: 400 x 800 points.
    const std::string display =
        "case \"$*\" in *'wm size'*) echo 'Physical size: 1000x2000';; *'wm density'*) echo 'Physical density: "
        "400';; esac";
    auto engine = engineFor(androidEmulatorRecord(), {1000, 2000}, display);
    // The size in points comes from the scripted adb replies, so it has to be read before the
    // fingers are placed: 1000 pixels at density 400 are 1000 x 160 / 400 = 400 points.
    engine->displayFacts().readDisplay();
    ASSERT_EQ(engine->screenPoints(), (Size{400, 800}));

    // At scale 1 each finger stands 150 points from the center, which is 375 pixels here: rows
    // 1000 - 375 and 1000 + 375. Scale 2 doubles that to 750 pixels.
    engine->magnify({0.5, 0.5}, 1, ScrollPhase::began);
    engine->magnify({0.5, 0.5}, 2, ScrollPhase::changed);
    // The scale of the ending call is ignored: the fingers lift from where scale 2 put them, the
    // second one first.
    engine->magnify({0.5, 0.5}, 7, ScrollPhase::ended);
    EXPECT_EQ(backend->described(), (Lines{"touch down #0 500,625 of 1000x2000", "touch down #1 500,1375 of 1000x2000",
                                           "touch move #0 500,250 of 1000x2000", "touch move #1 500,1750 of 1000x2000",
                                           "touch up #1 500,1750 of 1000x2000", "touch up #0 500,250 of 1000x2000"}));

    // Near an edge the fingers keep inside the screen; spread too wide for it
    // they stand 0.48 of the side from a center held near the middle.
    backend->clear();
    // The center asked for is row 100, with no room for 375 pixels above it. It moves to row 375,
    // which keeps the spread and puts the fingers on rows 0 and 750.
    engine->magnify({0.9, 0.05}, 1, ScrollPhase::began);
    // Scale 4 asks for 1500 pixels either side. That is cut to 0.48 of 2000, or 960, and with the
    // center at row 960 the fingers stand on rows 0 and 1920.
    engine->magnify({0.9, 0.05}, 4, ScrollPhase::changed);
    EXPECT_EQ(backend->described(), (Lines{"touch down #0 900,0 of 1000x2000", "touch down #1 900,750 of 1000x2000",
                                           "touch move #0 900,0 of 1000x2000", "touch move #1 900,1920 of 1000x2000"}));

    // A closing pinch starts at 200 points from the center and ends at 100,
    // in 31 steps.
    backend->clear();
    // The wider end of a pinch is 200 points, or 500 pixels, from the center. A scale of 0.5
    // therefore starts there, on rows 500 and 1500, and closes to 250 pixels, on rows 750 and
    // 1250.
    driveClock(*clock, [&] { engine->pinch({0.5, 0.5}, 0.5, 0.5); });
    const auto lines = backend->described();
    ASSERT_EQ(lines.size(), 2u + 2u * 31 + 2u);
    EXPECT_EQ(lines[0], "touch down #0 500,500 of 1000x2000");
    EXPECT_EQ(lines[1], "touch down #1 500,1500 of 1000x2000");
    // Reads the row out of a described line: the number after the comma, where parsing stops at
    // the space before "of".
    auto row = [](const std::string& line) { return std::stoi(line.substr(line.find(',') + 1)); };
    EXPECT_NEAR(row(lines[lines.size() - 2]), 1250, 1);
    EXPECT_NEAR(row(lines.back()), 750, 1);
    EXPECT_EQ(lines[lines.size() - 2].rfind("touch up #1", 0), 0u);
    EXPECT_EQ(lines.back().rfind("touch up #0", 0), 0u);

    // The centre the pinch tool is told a pinch near the edge is made
    // around is the one its widest step moves it to: 200 points either side.
    const auto centre = engine->pinchCentre({0.3, 0.05}, 2);
    // 200 points are 500 of the 2000 rows, so the center may stand no higher than row 500, or
    // 0.25. The column is left alone because the fingers are spread along the height.
    EXPECT_EQ(centre, (NormalizedPoint{0.3, 0.25}));
    EXPECT_EQ(engine->pinchCentre({0.3, 0.5}, 2), (NormalizedPoint{0.3, 0.5})) << "room enough: unmoved";
    backend->clear();
    // An opening pinch ends at its widest, so the ups show the full spread around the moved
    // center: row 500 less and plus 500.
    driveClock(*clock, [&] { engine->pinch(centre, 2, 0.1); });
    const auto widest = backend->described();
    ASSERT_GE(widest.size(), 2u);
    EXPECT_EQ(widest[widest.size() - 2], "touch up #1 300,1000 of 1000x2000");
    EXPECT_EQ(widest.back(), "touch up #0 300,0 of 1000x2000");

    // On a landscape screen they stand side by side.
    backend->clear();
    engine->displayFacts().videoSizeChanged(2000, 1000);
    ASSERT_EQ(engine->screenPoints(), (Size{800, 400}));
    // The fingers are spread along the longer side, now the width: columns 1000 - 375 and 1000 +
    // 375, both on the middle row.
    engine->magnify({0.5, 0.5}, 1, ScrollPhase::began);
    EXPECT_EQ(backend->described(),
              (Lines{"touch down #0 625,500 of 2000x1000", "touch down #1 1375,500 of 2000x1000"}));
}

// An emulator's own screen stream that runs and sends nothing.
class QuietEmulatorScreen : public EmulatorScreenSource {
public:
    // Neither handler is kept or called, so no frame and no end of stream comes from here. The
    // test reports the stream's sizes by hand instead.
    void start(const std::string&, FrameHandler, EndHandler) override {}
    void stop() override {}
};

TEST_F(AndroidTouchInput, OnTheEmulatorsOwnPictureTouchesAreInTheDisplaysPixels) {
    const std::string display =
        "case \"$*\" in *'wm size'*) echo 'Physical size: 1080x2400';; *'wm density'*) echo 'Physical density: "
        "420';; esac";
    AndroidEngine::Parts parts;
    parts.backend = backend;
    parts.sdk = tolvane::testing::scriptedADB(adbFolder, display);
    parts.screen = std::make_shared<QuietEmulatorScreen>();
    auto engine = AndroidEngine::make(androidEmulatorRecord(), parts);
    engine->start();
    ASSERT_TRUE(engine->status().inputReady) << engine->status().message;
    // A stream of half the display's size, then turned.
    engine->displayFacts().videoSizeChanged(540, 1200);
    // The stream is 540 wide, but the message must speak of the display: 0.25 of 1080 is 270, not
    // 0.25 of 540.
    engine->touch(TouchPhase::began, {0.25, 0.5}, 0);
    engine->displayFacts().videoSizeChanged(1200, 540);
    // The turned stream swaps the display's sides, even for a touch already down: 0.25 of 2400 is
    // 600 and 0.5 of 1080 is 540.
    engine->touch(TouchPhase::moved, {0.25, 0.5}, 0);
    EXPECT_EQ(backend->described(),
              (Lines{"touch down #0 270,1200 of 1080x2400", "touch move #0 600,540 of 2400x1080"}));
    engine->stop();
}

TEST_F(AndroidTouchInput, WithoutAPictureNothingIsTouchedButTheGestureRunsItsCourse) {
    auto engine = engineFor(androidPhoneRecord(), {0, 0});
    const double took = driveClock(*clock, [&] {
        engine->tap({0.5, 0.5});
        engine->swipe({{0.1, 0.1}, {0.9, 0.9}}, 0.1, 0);
    });
    // Keys need no picture size, so the wake still goes out, once for both gestures because the
    // second starts within a second of it.
    EXPECT_EQ(backend->described(), (Lines{"key down 224 meta 0x0", "key up 224 meta 0x0"}));
    // The tap's 0.05 s and the swipe's 0.1 s are still waited out, so a caller sees the same
    // timing with or without a picture.
    EXPECT_GE(took, 0.15);
}

TEST_F(AndroidTouchInput, TimedGesturesRefuseUntilInputIsReady) {
    auto engine = engineFor(androidPhoneRecord());
    // The last argument marks input as not ready, which is what the gestures below ask about.
    engine->setStatus(EngineStatus::Phase::connecting, "Connecting", false);
    const std::vector<std::function<void()>> gestures = {
        [&] { engine->tap({0.5, 0.5}); },
        [&] { engine->doubleTap({0.5, 0.5}); },
        [&] { engine->longPress({0.5, 0.5}, 1); },
        [&] { engine->swipe({{0.5, 0.5}, {0.1, 0.1}}, 0.2, 0); },
        [&] { engine->swipe({}, 0.2, 0); },
        [&] { engine->drag({0.5, 0.5}, {0.1, 0.1}, 0, 0.2, 0); },
        [&] { engine->twoFingers({{0.5, 0.5}}, {{0.1, 0.1}}, 0.2); },
        [&] { engine->pinch({0.5, 0.5}, 2, 0.2); },
    };
    // Nothing moves the clock here, so a gesture has to refuse before its first pause. The empty
    // swipe is in the list because readiness is asked before the path is looked at.
    for (const auto& gesture : gestures)
        EXPECT_EQ(tolvane::testing::plainFailure(gesture), "Input isn't ready on Pixel 9 yet");
    EXPECT_TRUE(backend->sent().empty());
    // The mirror's own input does not ask.
    engine->touch(TouchPhase::began, {0.5, 0.5}, 0);
    // The wake pair and the touch down. That the pair is here shows that the refused gestures
    // neither sent a wake nor used up the one allowed each second.
    EXPECT_EQ(backend->sent().size(), 3u);
    engine->touch(TouchPhase::ended, {0.5, 0.5}, 0);

    // A double tap asks again before its second tap: the first one is sent.
    backend->clear();
    engine->setStatus(EngineStatus::Phase::streaming, "Streaming", true);
    EXPECT_EQ(tolvane::testing::plainFailure([&] {
                  driveClock(
                      *clock, [&] { engine->doubleTap({0.5, 0.5}); }, std::chrono::milliseconds(10), [&] {
                          // Two messages recorded means that the first tap is complete. The clock
                          // moves in 10 ms steps, so this falls in the 80 ms gap before the second
                          // tap. No wake pair upsets the count, as the live touch above has just
                          // sent one.
                          if (backend->sent().size() == 2)
                              engine->setStatus(EngineStatus::Phase::connecting, "Connecting", false);
                      });
              }),
              "Input isn't ready on Pixel 9 yet");
    EXPECT_EQ(backend->described(),
              (Lines{"touch down #0 540,1212 of 1080x2424", "touch up #0 540,1212 of 1080x2424"}));
}

TEST_F(AndroidTouchInput, MessagesThatCannotBeWrittenAreDroppedAndLogged) {
    auto record = androidEmulatorRecord();
    auto engine = engineFor(record);
    backend->setRefusing(true);
    tolvane::testing::LoggedInfo info;
    EXPECT_NO_THROW(driveClock(*clock, [&] { engine->tap({0.5, 0.5}); }));
    const auto lines = info.lines();
    const std::string expected = "[" + record.logTag() + "] input dropped: The mirror isn't connected";
    // The tap's down and up are each dropped with a line of their own, so a refused down does not
    // end the gesture.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 2) << ::testing::PrintToString(lines);
}

TEST_F(AndroidTouchInput, SettleWaitsForThePictureToComeToRest) {
    auto engine = engineFor(androidEmulatorRecord());
    const auto frame = tolvane::testing::grayBuffer(8, 8, 100);
    // Returns how long the settle took on the manual clock. The callback runs before every clock
    // step and can feed frames in; an empty one leaves the picture still.
    auto settleTime = [&](const std::function<void()>& beforeStep) {
        return driveClock(
            *clock, [&] { engine->settle(); }, std::chrono::milliseconds(10), beforeStep);
    };
    // The settle looks every 0.05 s: it ends at the first look past the moment.
    auto within = [](double took, double moment) {
        // The small margins absorb rounding in the floating-point times.
        EXPECT_GE(took, moment - 1e-9);
        EXPECT_LE(took, moment + 0.05 + 1e-9);
    };

    // A screen that doesn't change: 0.6 s after the input.
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });
    within(settleTime({}), 0.6);

    // Frames keep coming: the longest wait, 1.5 s.
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });
    // A frame arrives at every 10 ms step, so the picture never has its 0.3 s of quiet and only
    // the longest wait ends the settle.
    within(settleTime([&] { engine->video()->enqueue(frame, std::nullopt); }), 1.5);

    // A frame after the input, then quiet: 0.3 s after that frame.
    driveClock(*clock, [&] { engine->tap({0.5, 0.5}); });
    clock->advance(std::chrono::milliseconds(10));
    // The clock was moved 10 ms first so that this frame is clearly later than the input. The
    // settle starts at the frame's own moment, so the 0.3 s is all it has to wait.
    engine->video()->enqueue(frame, std::nullopt);
    within(settleTime({}), 0.3);

    // Input three seconds old is not waited for.
    clock->advance(std::chrono::seconds(3));
    // Exactly zero: with input this old the settle must return without a single pause.
    EXPECT_EQ(settleTime({}), 0);
}

}  // namespace

namespace {

using tolvane::testing::AndroidEngineOnTestApp;
using tolvane::testing::waitUntil;

// Judged by the phone's own UI Automator dump and shell.
class AndroidTouchThroughAdb : public AndroidEngineOnTestApp {
protected:
    std::string textOf(const std::string& id) { return node(id)["text"]; }
    // Looks for the words anywhere in the dump, so output without them, even if empty, reads as
    // asleep.
    bool awake() { return shell("dumpsys display").find("state ON") != std::string::npos; }
};

TEST_F(AndroidTouchThroughAdb, ATapCountsAndASwipeScrollsTheList) {
    ASSERT_EQ(textOf("counter"), "Count 0");
    mirror->tap(middleOf("counter"));
    EXPECT_TRUE(waitUntil([&] { return textOf("counter") == "Count 1"; }, std::chrono::seconds(20)));
    mirror->doubleTap(middleOf("counter"));
    // From 1 to 3: both taps of the double tap must reach the button as clicks of their own.
    EXPECT_TRUE(waitUntil([&] { return textOf("counter") == "Count 3"; }, std::chrono::seconds(20)));

    mirror->tap(middleOf("list"));
    ASSERT_TRUE(waitUntil([&] { return !textOf("row").empty(); }, std::chrono::seconds(20)));
    // Skips the four characters of "Row " and reads the number, so "Row 12" gives 12. It needs a
    // row on the screen, which the wait above makes sure of.
    const auto lastRow = [&] { return std::stoi(textOf("row").substr(4)); };
    const int before = lastRow();  // the last row on the screen
    mirror->swipe({{0.5, 0.8}, {0.5, 0.3}}, 0.2, 0);
    EXPECT_TRUE(waitUntil([&] { return lastRow() > before; }, std::chrono::seconds(20)));
    // A drag back down with holds scrolls back to the top.
    mirror->drag({0.5, 0.3}, {0.5, 0.9}, 0.05, 0.2, 0.05);
    // The same last row as at the start means that the list is back at its top. The drag covers
    // 0.6 of the height against the swipe's 0.5.
    EXPECT_TRUE(waitUntil([&] { return lastRow() == before; }, std::chrono::seconds(20)));
}

TEST_F(AndroidTouchThroughAdb, APhoneIsWokenAtMostOnceASecond) {
    shell("input keyevent KEYCODE_SLEEP");
    ASSERT_FALSE(awake());
    // From here the engine's clock is the test's.
    ScopedManualClock clock;
    driveClock(*clock, [&] { mirror->tap({0.5, 0.05}); });
    EXPECT_TRUE(waitUntil([&] { return awake(); }, std::chrono::seconds(20)));

    shell("input keyevent KEYCODE_SLEEP");
    // The first tap left the clock 0.05 s past its wake, so this makes 0.85 s, still inside the
    // second. Time spent waiting on adb does not count, since the engine's clock moves only when
    // the test moves it.
    clock->advance(std::chrono::milliseconds(800));
    driveClock(*clock, [&] {
        mirror->tap({0.5, 0.05});
        // Home goes behind the tap on the control socket and needs no wake:
        // once it is seen, a wake with the tap would have been seen too.
        mirror->press(HardwareButton::home);
    });
    ASSERT_TRUE(waitUntil([&] { return shell("dumpsys window").find(app) == std::string::npos; },
                          std::chrono::seconds(20)));
    // This is only worth asking after Home has taken effect. Asked earlier, it could pass simply
    // because a wake had not arrived yet.
    EXPECT_FALSE(awake());

    // With the second tap's 0.05 s the clock is now at least 1.1 s past the only wake, so the next
    // tap must send another.
    clock->advance(std::chrono::milliseconds(200));
    driveClock(*clock, [&] { mirror->tap({0.5, 0.05}); });
    EXPECT_TRUE(waitUntil([&] { return awake(); }, std::chrono::seconds(20)));
}

}  // namespace
