// The rotation of a mirror's drawn device: the quarter-turn step and its
// timing, the motion's key transforms (the old screen lands on the new one,
// the device shrinks on the way only without a zoom, the shadow keeps
// falling downward), the turn's bookkeeping on a manual clock (both
// completions in either order, stale ones ignored, the safety end at the
// duration and 1 second, no motion when motion is reduced or nothing
// turns), and the Qt turn with a real frame overlay rendering the new
// orientation's frame ahead on its worker.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ManualTimers.h"
#include "QtTestSupport.h"
#include "catalog/DeviceCatalog.h"
#include "foundation/DispatchQueue.h"
#include "frames/FrameResolution.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/ScreenTurn.h"
#include "mirror/TurnMotion.h"
#include "mirror/TurnState.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr double halfCircle = std::numbers::pi;

bool closeTo(double a, double b, double room = 1e-6) {
    return std::fabs(a - b) < room;
}

::testing::AssertionResult samePoint(Point a, Point b, double room = 1e-6) {
    if (closeTo(a.x, b.x, room) && closeTo(a.y, b.y, room)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") is not (" << b.x << ", " << b.y << ")";
}

// The rectangle that the four corners of `rect` land in.
Rect mappedBounds(const TurnMotion::Transform& t, Rect rect, Point center) {
    const Point corners[] = {{rect.minX(), rect.minY()},
                             {rect.maxX(), rect.minY()},
                             {rect.minX(), rect.maxY()},
                             {rect.maxX(), rect.maxY()}};
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (Point corner : corners) {
        const Point p = t.map(corner, center);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

::testing::AssertionResult sameRect(Rect a, Rect b, double room = 1e-6) {
    if (closeTo(a.minX(), b.minX(), room) && closeTo(a.minY(), b.minY(), room) && closeTo(a.width(), b.width(), room) &&
        closeTo(a.height(), b.height(), room))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.minX() << ", " << a.minY() << ", " << a.width() << " × "
                                         << a.height() << ") is not (" << b.minX() << ", " << b.minY() << ", "
                                         << b.width() << " × " << b.height() << ")";
}

// A 400 × 500 view with a portrait screen, turning to landscape.
const Rect turnBounds(0, 0, 400, 500);
const Point turnCenter{200, 250};
const Rect portraitScreen(100, 50, 200, 400);
const Rect landscapeScreen(50, 175, 300, 150);

}  // namespace

// ---- The motion

TEST(TurnMotionTest, TheStepTakesTheShorterWayAndAHalfTurnClockwiseOnlyWhenAsked) {
    struct Case {
        std::int64_t from, to;
        std::optional<bool> clockwise;
        int step;
        double seconds;
        std::size_t keyframes;
    };
    const std::vector<Case> cases = {
        {0, 1, std::nullopt, 1, 0.3, 13},   {0, 3, std::nullopt, -1, 0.3, 13},
        {1, 0, std::nullopt, -1, 0.3, 13},  {3, 0, std::nullopt, 1, 0.3, 13},
        {0, 2, std::nullopt, -2, 0.45, 25}, {0, 2, false, -2, 0.45, 25},
        {0, 2, true, 2, 0.45, 25},          {-1, 1, true, 2, 0.45, 25},
        {1, 5, std::nullopt, 0, 0.3, 13},   {2, 2, true, 0, 0.3, 13},
        {0, 7, std::nullopt, -1, 0.3, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const int step = TurnMotion::step(c.from, c.to, c.clockwise);
        EXPECT_EQ(step, c.step);
        const auto motion = TurnMotion::make(step, turnCenter, TurnMotion::screens(portraitScreen, portraitScreen, {}),
                                             std::nullopt);
        EXPECT_DOUBLE_EQ(motion.seconds, c.seconds);
        EXPECT_EQ(motion.keyframes.size(), c.keyframes);
        EXPECT_DOUBLE_EQ(motion.angle, c.step * halfCircle / 2);
        EXPECT_DOUBLE_EQ(motion.keyframes.back().angle, c.step * halfCircle / 2);
    }
}

TEST(TurnMotionTest, TheOldScreenLandsOnTheNewOneTurnedTheRightWay) {
    for (int step : {1, -1, 2, -2}) {
        SCOPED_TRACE(step);
        const Rect target = std::abs(step) == 1 ? landscapeScreen : Rect(120, 60, 160, 320);
        const auto motion = TurnMotion::make(step, turnCenter, TurnMotion::screens(portraitScreen, target, {}),
                                             std::nullopt);
        // At the start nothing has moved.
        EXPECT_TRUE(sameRect(mappedBounds(motion.at(0), portraitScreen, turnCenter), portraitScreen));
        // At the end, and after it, the screen covers the new one exactly.
        EXPECT_TRUE(sameRect(mappedBounds(motion.at(motion.seconds), portraitScreen, turnCenter), target));
        EXPECT_TRUE(sameRect(mappedBounds(motion.at(motion.seconds + 5), portraitScreen, turnCenter), target));
        // The screen's top-left corner goes where the turn takes it: a
        // clockwise quarter turn puts it top right.
        const Point corner = motion.at(motion.seconds).map(portraitScreen.origin, turnCenter);
        const Point wanted = step == 1    ? Point{target.maxX(), target.minY()}
                             : step == -1 ? Point{target.minX(), target.maxY()}
                                          : Point{target.maxX(), target.maxY()};
        EXPECT_TRUE(samePoint(corner, wanted));
        // A quarter turn's end shows landscape at 0.75 of the size.
        if (std::abs(step) == 1) {
            EXPECT_DOUBLE_EQ(motion.keyframes.back().scale, 0.75);
        }
    }
}

TEST(TurnMotionTest, TheMotionEasesInAndOutThroughItsKeyframes) {
    EXPECT_DOUBLE_EQ(TurnMotion::eased(0), 0);
    EXPECT_DOUBLE_EQ(TurnMotion::eased(1), 1);
    EXPECT_TRUE(closeTo(TurnMotion::eased(0.5), 0.5, 1e-9));
    EXPECT_LT(TurnMotion::eased(0.1), 0.05);
    EXPECT_GT(TurnMotion::eased(0.9), 0.95);
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        const double value = TurnMotion::eased(i / 100.0);
        EXPECT_GE(value, last);
        last = value;
    }
    const auto motion = TurnMotion::make(1, turnCenter, TurnMotion::screens(portraitScreen, landscapeScreen, {}),
                                         std::nullopt);
    // Halfway in time is halfway through the keyframes; a tenth in, the
    // slow start has barely left the first segment.
    const auto halfway = motion.at(motion.seconds / 2);
    EXPECT_TRUE(closeTo(halfway.angle, motion.keyframes[6].angle, 1e-9));
    EXPECT_TRUE(closeTo(halfway.scale, motion.keyframes[6].scale, 1e-9));
    EXPECT_TRUE(closeTo(halfway.translation.dx, motion.keyframes[6].translation.dx, 1e-9));
    EXPECT_TRUE(closeTo(halfway.translation.dy, motion.keyframes[6].translation.dy, 1e-9));
    const auto early = motion.at(motion.seconds / 10);
    EXPECT_GT(early.angle, 0);
    EXPECT_LT(early.angle, motion.keyframes[1].angle);
}

TEST(TurnMotionTest, WithoutAZoomADeviceThatWouldNotFitShrinksOnTheWayAndIsWholeAtTheEnd) {
    // A tall device turned upside down in a view it just fits upright: at
    // 45 degrees and beyond it would stick out of the fit area.
    const Rect bounds(0, 0, 400, 700);
    const Point center{200, 350};
    const Rect screen(60, 60, 280, 580);
    const Size body{300, 620};
    const auto ends = TurnMotion::screens(screen, screen, body);
    const auto fitted = TurnMotion::make(2, center, ends, bounds);
    const auto zoomed = TurnMotion::make(2, center, ends, std::nullopt);
    ASSERT_EQ(fitted.keyframes.size(), 25u);
    EXPECT_DOUBLE_EQ(fitted.keyframes.front().scale, 1);
    EXPECT_DOUBLE_EQ(fitted.keyframes.back().scale, 1);
    const double halfway = fitted.keyframes[12].scale;
    EXPECT_LT(halfway, 1);
    // Halfway the device lies sideways: its 620 points across fit the 344
    // the area leaves.
    EXPECT_TRUE(closeTo(halfway * body.height, 400 - 2 * TurnMotion::fitInset));
    for (const auto& key : fitted.keyframes) EXPECT_LE(key.scale, 1 + 1e-12);
    // With a zoom it never shrinks.
    for (const auto& key : zoomed.keyframes) EXPECT_DOUBLE_EQ(key.scale, 1);
    // A device that fits however it turns doesn't shrink either.
    const auto small = TurnMotion::make(2, center, TurnMotion::screens(screen, screen, {200, 250}), bounds);
    for (const auto& key : small.keyframes) EXPECT_DOUBLE_EQ(key.scale, 1);
}

TEST(TurnMotionTest, TheShadowKeepsFallingTheSameWayOnScreen) {
    const Vector offset{0, 10};
    for (int step : {1, -1, 2}) {
        SCOPED_TRACE(step);
        const auto motion = TurnMotion::make(step, turnCenter,
                                             TurnMotion::screens(portraitScreen, landscapeScreen, {}), std::nullopt);
        for (double time : {0.0, 0.05, 0.1, 0.2, motion.seconds, 2.0}) {
            const auto t = motion.at(time);
            const Vector layer = motion.shadowOffset(offset, time);
            // Turned and scaled with its layer, it falls 10 points down on
            // screen (to within the keyframes' interpolation).
            const Point start = t.map({0, 0}, {0, 0});
            const Point end = t.map({layer.dx, layer.dy}, {0, 0});
            EXPECT_TRUE(samePoint(Point{end.x - start.x, end.y - start.y}, Point{0, 10}, 0.05)) << "at " << time;
        }
    }
}

// ---- The turn's bookkeeping on a manual clock

namespace {

struct TurnBench {
    ManualTimers clock;
    std::vector<std::int64_t> settled;
    TurnState state{[this] { return clock.now; }, clock.after()};

    TurnBench() {
        state.onSettle = [this](std::int64_t to) { settled.push_back(to); };
    }

    void advance(double seconds) { clock.advance(seconds); }

    static TurnState::Start quarter(std::int64_t from = 0, std::int64_t to = 1) {
        TurnState::Start start;
        start.from = from;
        start.to = to;
        start.center = turnCenter;
        start.screen = portraitScreen;
        start.newScreen = landscapeScreen;
        start.body = {220, 440};
        start.fitArea = turnBounds;
        return start;
    }
};

}  // namespace

TEST(TurnStateTest, ATurnSettlesWhenItsFrameIsReadyAndItsMotionOverInEitherOrder) {
    for (bool renderedFirst : {true, false}) {
        SCOPED_TRACE(renderedFirst ? "rendered first" : "turned first");
        TurnBench bench;
        const auto id = bench.state.start(TurnBench::quarter());
        ASSERT_TRUE(id);
        EXPECT_EQ(bench.state.turn(), (TurnState::Turn{*id, 1, false, false}));
        // One turn at a time.
        EXPECT_FALSE(bench.state.start(TurnBench::quarter(0, 2)));
        // Completions of another turn, or of none, change nothing.
        bench.state.markRendered(Uuid::random());
        bench.state.markTurned(std::nullopt);
        EXPECT_EQ(bench.state.turn(), (TurnState::Turn{*id, 1, false, false}));

        if (renderedFirst) bench.state.markRendered(id);
        else bench.state.markTurned(id);
        EXPECT_TRUE(bench.state.turning());
        EXPECT_TRUE(bench.settled.empty());
        if (renderedFirst) bench.state.markTurned(id);
        else bench.state.markRendered(id);
        EXPECT_FALSE(bench.state.turning());
        EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{1}));
        EXPECT_FALSE(bench.state.transform());

        // Late completions and the safety time of a settled turn leave the
        // next turn alone.
        bench.advance(1);
        const auto next = bench.state.start(TurnBench::quarter(1, 2));
        ASSERT_TRUE(next);
        bench.state.markRendered(id);
        bench.state.markTurned(id);
        bench.advance(0.5);
        EXPECT_TRUE(bench.state.turning());
        EXPECT_EQ(bench.state.turn()->id, *next);
        bench.state.markRendered(next);
        bench.state.markTurned(next);
        EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{1, 2}));
    }
}

TEST(TurnStateTest, AMotionWhoseEndIsNeverToldSettlesAtItsDurationAndASecond) {
    for (std::int64_t to : {1, 2}) {
        SCOPED_TRACE(to);
        TurnBench bench;
        auto start = TurnBench::quarter(0, to);
        start.clockwise = true;
        const auto id = bench.state.start(start);
        bench.state.markRendered(id);
        const double seconds = to == 1 ? 0.3 : 0.45;
        ASSERT_TRUE(bench.state.motion());
        EXPECT_DOUBLE_EQ(bench.state.motion()->seconds, seconds);
        EXPECT_EQ(bench.clock.delays, (std::vector<double>{seconds + 1}));
        // What is drawn follows the clock, and holds at the end.
        bench.advance(seconds / 2);
        EXPECT_EQ(bench.state.transform(), bench.state.motion()->at(seconds / 2));
        bench.advance(seconds / 2 + 0.5);
        EXPECT_EQ(bench.state.transform(), bench.state.motion()->keyframes.back());
        bench.advance(0.499);
        EXPECT_TRUE(bench.state.turning());
        bench.advance(0.002);
        EXPECT_FALSE(bench.state.turning());
        EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{to}));
    }
}

TEST(TurnStateTest, ATurnWithNothingToMoveSettlesOnTheNextPassOnceItsFrameIsReady) {
    struct Case {
        const char* name;
        std::int64_t to;
        bool reducesMotion;
        Rect newScreen;
    };
    const std::vector<Case> cases = {
        {"motion reduced", 1, true, landscapeScreen},
        {"a whole number of turns", 4, false, landscapeScreen},
        {"no new screen", 1, false, Rect()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool framePending : {false, true}) {
            SCOPED_TRACE(framePending ? "frame pending" : "frame ready");
            TurnBench bench;
            auto start = TurnBench::quarter(0, c.to);
            start.reducesMotion = c.reducesMotion;
            start.newScreen = c.newScreen;
            const auto id = bench.state.start(start);
            ASSERT_TRUE(id);
            EXPECT_FALSE(bench.state.motion());
            EXPECT_FALSE(bench.state.transform());
            if (!framePending) bench.state.markRendered(id);
            // Not at once: on the next pass.
            EXPECT_TRUE(bench.state.turning());
            EXPECT_EQ(bench.clock.delays, (std::vector<double>{0}));
            bench.advance(0);
            EXPECT_EQ(bench.state.turning(), framePending);
            if (framePending) {
                // No safety time without a motion: it waits for the frame.
                bench.advance(10);
                EXPECT_TRUE(bench.state.turning());
                bench.state.markRendered(id);
            }
            EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{c.to}));
        }
    }
}

TEST(TurnStateTest, NoTurnStartsBeforeAnythingIsLaidOutAndSettlingEndsOneAtOnce) {
    TurnBench bench;
    auto start = TurnBench::quarter();
    start.from.reset();
    EXPECT_FALSE(bench.state.start(start));
    EXPECT_FALSE(bench.state.turning());
    EXPECT_TRUE(bench.clock.delays.empty());

    // Settled for the view's own reasons (zoom changed, frame hidden).
    const auto id = bench.state.start(TurnBench::quarter(3, 0));
    bench.state.settle();
    bench.state.settle();
    EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{0}));
    bench.state.markRendered(id);
    bench.state.markTurned(id);
    bench.advance(5);
    EXPECT_EQ(bench.settled, (std::vector<std::int64_t>{0}));
}

// ---- The Qt turn with a real frame overlay

namespace {

DeviceFrame turnFrame(std::int64_t turns) {
    const auto model = DeviceCatalog::model("iPhone17,1");
    EXPECT_TRUE(model);
    Size pixels{double(model->screenPixels.width), double(model->screenPixels.height)};
    if (turns % 2) std::swap(pixels.width, pixels.height);
    return DeviceCatalog::frame("iPhone17,1", std::nullopt, false, pixels, turns, false, std::nullopt, std::nullopt,
                                std::nullopt, false);
}

// Holds the overlays' shared render worker until let go.
struct TurnWorkerHold {
    std::promise<void> open;
    bool released = false;
    TurnWorkerHold() {
        std::promise<void> entered;
        auto inside = entered.get_future();
        auto opened = open.get_future().share();
        DeviceFrameOverlay::renderQueue().async([&entered, opened] {
            entered.set_value();
            waitReady(opened, "the test's release of the render queue");
        });
        waitReady(inside, "the render queue's turn");
    }
    ~TurnWorkerHold() { release(); }
    void release() {
        if (released) return;
        released = true;
        open.set_value();
    }
};

struct TurnRig {
    TurnRig() {
        view = std::make_unique<QWidget>();
        view->resize(500, 700);
        overlay = new DeviceFrameOverlay(view.get());
        turn = new ScreenTurn(view.get(), overlay);
        turn->onSettle = [this](std::int64_t to) {
            settled.push_back(to);
            // The settled layout, at the new turns.
            const auto screen = overlay->update(turnFrame(to), std::nullopt, std::nullopt, bounds(), 1);
            readyAtSettle = overlay->isReady() && screen.has_value();
        };
    }
    Rect bounds() const { return Rect(0, 0, view->width(), view->height()); }

    // A turn from the portrait layout shown now to landscape.
    ScreenTurn::Start quarter(bool framed) {
        ScreenTurn::Start start;
        start.from = 0;
        start.to = 1;
        start.bounds = bounds();
        start.screen = shownScreen;
        start.body = {shownScreen.width() * 1.1, shownScreen.height() * 1.05};
        start.area = bounds();
        if (framed) start.frame = ScreenTurn::FrameAhead{turnFrame(1), std::nullopt, std::nullopt, 1};
        start.unframedScreen = Rect(50, 250, 400, 200);
        return start;
    }

    std::unique_ptr<QWidget> view;
    DeviceFrameOverlay* overlay = nullptr;
    ScreenTurn* turn = nullptr;
    Rect shownScreen;
    std::vector<std::int64_t> settled;
    bool readyAtSettle = false;
};

}  // namespace

TEST(ScreenTurnTest, TheNewOrientationsFrameIsRenderedAheadAndShownAtOnceWhenTheTurnSettles) {
    qtApplication();
    TurnRig rig;
    const auto portrait = rig.overlay->update(turnFrame(0), std::nullopt, std::nullopt, rig.bounds(), 1);
    ASSERT_TRUE(portrait);
    rig.shownScreen = *portrait;
    ASSERT_TRUE(runEventsUntil([&] { return rig.overlay->isReady() && !rig.overlay->rendering(); }));

    // With motion reduced nothing but the frame holds the turn: it waits
    // while the worker is held, and settles once the frame is in, which
    // the layout at the new turns then finds ready.
    {
        TurnWorkerHold hold;
        auto start = rig.quarter(true);
        start.reducesMotion = true;
        rig.turn->start(start);
        ASSERT_TRUE(rig.turn->turning());
        EXPECT_FALSE(rig.turn->turn()->rendered);
        runEvents();
        runEvents();
        EXPECT_TRUE(rig.turn->turn()->turned);
        EXPECT_TRUE(rig.turn->turning());
        EXPECT_TRUE(rig.settled.empty());
        hold.release();
        ASSERT_TRUE(runEventsUntil([&] { return !rig.turn->turning(); }));
        EXPECT_EQ(rig.settled, (std::vector<std::int64_t>{1}));
        EXPECT_TRUE(rig.readyAtSettle);
    }

    // Back in portrait, a turn with its motion: the motion ends first while
    // the worker is held, and the drawn device stays at its end, the old
    // screen over the new one that the overlay plans.
    rig.overlay->update(turnFrame(0), std::nullopt, std::nullopt, rig.bounds(), 1);
    ASSERT_TRUE(runEventsUntil([&] { return rig.overlay->isReady() && !rig.overlay->rendering(); }));
    TurnWorkerHold hold;
    rig.turn->start(rig.quarter(true));
    ASSERT_TRUE(rig.turn->turning());
    ASSERT_TRUE(rig.turn->animation());
    EXPECT_EQ(rig.turn->animation()->objectName(), QStringLiteral("turn"));
    EXPECT_EQ(rig.turn->animation()->duration(), 300);
    ASSERT_TRUE(runEventsUntil([&] { return rig.turn->turn()->turned; }));
    EXPECT_TRUE(rig.turn->turning());
    EXPECT_FALSE(rig.turn->turn()->rendered);
    const auto plan = rig.overlay->plan(turnFrame(1), std::nullopt, std::nullopt, rig.bounds(), 1);
    ASSERT_TRUE(plan);
    const auto transform = rig.turn->transform();
    ASSERT_TRUE(transform);
    const QRectF drawn = transform->mapRect(
        QRectF(rig.shownScreen.origin.x, rig.shownScreen.origin.y, rig.shownScreen.width(), rig.shownScreen.height()));
    EXPECT_TRUE(sameRect(Rect(drawn.x(), drawn.y(), drawn.width(), drawn.height()), plan->screen, 1e-3));
    hold.release();
    ASSERT_TRUE(runEventsUntil([&] { return !rig.turn->turning(); }));
    EXPECT_EQ(rig.settled, (std::vector<std::int64_t>{1, 1}));
    EXPECT_FALSE(rig.turn->animation());
    EXPECT_FALSE(rig.turn->transform());
}

TEST(ScreenTurnTest, AFrameAlreadyShownNeedsNoRenderAndReducedMotionPlaysNoMotion) {
    qtApplication();
    TurnRig rig;
    const auto shown = rig.overlay->update(turnFrame(1), std::nullopt, std::nullopt, rig.bounds(), 1);
    ASSERT_TRUE(shown);
    rig.shownScreen = *shown;
    ASSERT_TRUE(runEventsUntil([&] { return rig.overlay->isReady() && !rig.overlay->rendering(); }));
    auto start = rig.quarter(true);
    start.reducesMotion = true;
    rig.turn->start(start);
    EXPECT_TRUE(rig.turn->turn()->rendered);
    EXPECT_FALSE(rig.turn->animation());
    EXPECT_FALSE(rig.turn->transform());
    // Settled on the next pass, not at once.
    EXPECT_TRUE(rig.settled.empty());
    runEvents();
    EXPECT_EQ(rig.settled, (std::vector<std::int64_t>{1}));

    // Without a frame the screen's own place is the end, ready at once.
    rig.shownScreen = Rect(150, 150, 200, 400);
    rig.turn->start(rig.quarter(false));
    EXPECT_TRUE(rig.turn->turn()->rendered);
    ASSERT_TRUE(rig.turn->animation());
    ASSERT_TRUE(runEventsUntil([&] { return !rig.turn->turning(); }));
    EXPECT_EQ(rig.settled, (std::vector<std::int64_t>{1, 1}));
}

TEST(ScreenTurnTest, ATurnWhoseMotionIsStoppedSettlesAfterItsDurationAndASecond) {
    qtApplication();
    TurnRig rig;
    rig.shownScreen = Rect(150, 150, 200, 400);
    QElapsedTimer since;
    since.start();
    rig.turn->start(rig.quarter(false));
    // Every motion of a turn, stopped by its name.
    auto* motion = rig.view->findChild<QVariantAnimation*>(QStringLiteral("turn"));
    ASSERT_TRUE(motion);
    motion->stop();
    runEvents();
    EXPECT_TRUE(rig.turn->turning());
    ASSERT_TRUE(runEventsUntil([&] { return !rig.turn->turning(); }));
    EXPECT_GE(since.elapsed(), 1300);
    EXPECT_EQ(rig.settled, (std::vector<std::int64_t>{1}));
}

TEST(ScreenTurnTest, TheTargetAreaIsTheBoundsOrWhatTheZoomedDeviceNeeds) {
    const Rect bounds(0, 0, 500, 700);
    struct Case {
        const char* name;
        std::optional<Size> fitting;
        ScreenTurn::Host host;
        Size visible;
        Rect wanted;
    };
    const std::vector<Case> cases = {
        {"no zoom", std::nullopt, ScreenTurn::Host::scrollView, {300, 300}, bounds},
        {"tile", Size{812.5, 390.2}, ScreenTurn::Host::tile, {}, Rect(0, 0, 812.5, 390.2)},
        {"scroll view, larger than shown", Size{812.5, 390.2}, ScreenTurn::Host::scrollView, {600, 300},
         Rect(0, 0, 813, 391)},
        {"scroll view, smaller than shown", Size{812.5, 390.2}, ScreenTurn::Host::scrollView, {900, 800},
         Rect(0, 0, 900, 800)},
        {"on its own", Size{812.5, 390.2}, ScreenTurn::Host::none, {}, bounds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScreenTurn::targetArea(bounds, c.fitting, c.host, c.visible), c.wanted);
    }
}
