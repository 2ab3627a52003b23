// The mirror's scroll wheel, touchpad and pinch input: which events scroll
// or magnify the device (in fractions of its screen, turned back through
// the picture's quarter turns), which pan or zoom the view around it, which
// turn a watch's crown and which are dropped; the end of a wheel's gesture
// after 0.15 seconds of quiet; Ctrl and the wheel as a pinch; and Qt's own
// events reaching a recording engine through a real session, crown turns
// gathered while one is on its way.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtGui/QPointingDevice>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "LoggedErrors.h"
#include "ManualTimers.h"
#include "QtTestSupport.h"
#include "ScriptedEngine.h"
#include "appmodel/DeviceSession.h"
#include "engine/CrownTurning.h"
#include "mirror/CrownTurns.h"
#include "mirror/ScrollInput.h"
#include "mirror/ScrollRouting.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using WheelPhase = ScrollRouting::Phase;
using Routed = ScrollRouting::Handling;
using SentScroll = ScrollRouting::Scroll;
using SentMagnify = ScrollRouting::Magnify;
using SentCall = ScrollRouting::Call;

// A mirror as the routing sees it: a 200 × 400 point screen at (100, 100),
// maybe a crown beside it, and a manual clock for the routing's timers.
struct RoutingBench {
    Rect screen{100, 100, 200, 400};
    std::optional<Rect> crown;
    bool canPan = false;
    bool inTile = false;
    bool turning = false;
    std::int64_t turns = 0;

    std::vector<SentCall> calls;
    std::vector<double> crownTurns;
    int tileSelections = 0;

    ManualTimers clock;

    std::unique_ptr<ScrollRouting> routing;

    RoutingBench() {
        ScrollRouting::Host host;
        host.normalizedPoint = [this](Point at, bool clamped) -> std::optional<NormalizedPoint> {
            if (screen.isEmpty()) return std::nullopt;
            NormalizedPoint p{(at.x - screen.origin.x) / screen.width(), (at.y - screen.origin.y) / screen.height()};
            if (clamped) return p.clamped();
            if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return std::nullopt;
            return p;
        };
        host.screenSize = [this] { return screen.size; };
        host.pictureTurns = [this] { return turns; };
        host.canPan = [this] { return canPan; };
        host.inTile = [this] { return inTile; };
        host.turning = [this] { return turning; };
        host.turnCrown = [this](Point at, double amount) {
            if (!crown || !crown->contains(at)) return false;
            crownTurns.push_back(amount);
            return true;
        };
        host.selectTile = [this] { ++tileSelections; };
        host.submit = [this](const SentCall& call) { calls.push_back(call); };
        routing = std::make_unique<ScrollRouting>(host, clock.after());
    }

    void advance(double seconds) { clock.advance(seconds); }

    Routed wheel(WheelPhase phase, Vector delta, bool precise, Point at = {200, 300}, bool control = false) {
        return routing->wheel({phase, delta, precise, at, control});
    }
    Routed pinch(WheelPhase phase, double magnification, Point at = {200, 300}, bool control = false) {
        return routing->pinch({phase, magnification, at, control});
    }
};

bool callNear(double a, double b) {
    return std::fabs(a - b) < 1e-9;
}

// Calls compared with some room for the divisions.
::testing::AssertionResult sameCalls(const std::vector<SentCall>& seen, const std::vector<SentCall>& wanted) {
    auto text = [](const std::vector<SentCall>& calls) {
        std::string out;
        for (const auto& call : calls) {
            if (const auto* s = std::get_if<SentScroll>(&call))
                out += "scroll(" + std::to_string(s->at.x) + "," + std::to_string(s->at.y) + " d " +
                       std::to_string(s->delta.dx) + "," + std::to_string(s->delta.dy) + " " +
                       std::to_string(int(s->phase)) + ") ";
            else if (const auto* m = std::get_if<SentMagnify>(&call))
                out += "magnify(" + std::to_string(m->at.x) + "," + std::to_string(m->at.y) + " x" +
                       std::to_string(m->scale) + " " + std::to_string(int(m->phase)) + ") ";
        }
        return out;
    };
    bool same = seen.size() == wanted.size();
    for (std::size_t i = 0; same && i < seen.size(); ++i) {
        const auto* s = std::get_if<SentScroll>(&seen[i]);
        const auto* w = std::get_if<SentScroll>(&wanted[i]);
        const auto* m = std::get_if<SentMagnify>(&seen[i]);
        const auto* v = std::get_if<SentMagnify>(&wanted[i]);
        if (s && w) {
            same = s->phase == w->phase && callNear(s->at.x, w->at.x) && callNear(s->at.y, w->at.y) &&
                   callNear(s->delta.dx, w->delta.dx) && callNear(s->delta.dy, w->delta.dy);
        } else if (m && v) {
            same = m->phase == v->phase && callNear(m->at.x, v->at.x) && callNear(m->at.y, v->at.y) &&
                   callNear(m->scale, v->scale);
        } else {
            same = false;
        }
    }
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "saw " << text(seen) << "\nwanted " << text(wanted);
}

constexpr NormalizedPoint screenMiddle{0.5, 0.5};

SentScroll scrollCall(ScrollPhase phase, Vector delta = {}, NormalizedPoint at = screenMiddle) {
    return SentScroll{at, delta, phase};
}
SentMagnify magnifyCall(ScrollPhase phase, double scale = 1, NormalizedPoint at = screenMiddle) {
    return SentMagnify{at, scale, phase};
}

}  // namespace

// ---- Scrolling the device

TEST(ScrollRoutingTest, ScrollsReachTheDeviceAsFractionsOfTheScreenTurnedBack) {
    struct Step {
        WheelPhase phase;
        Vector delta;
        bool precise;
    };
    struct Case {
        const char* name;
        std::int64_t turns;
        std::vector<Step> steps;
        std::vector<SentCall> wanted;
    };
    const std::vector<Case> cases = {
        // A wheel line is 12 points; the gesture's end comes with the quiet.
        {"wheel line", 0, {{WheelPhase::none, {0, -1}, false}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0, -12.0 / 400}),
          scrollCall(ScrollPhase::ended)}},
        {"wheel sideways", 0, {{WheelPhase::none, {2, 0}, false}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {24.0 / 200, 0}),
          scrollCall(ScrollPhase::ended)}},
        // A touchpad's points as they come; began and ended carry no
        // movement, and the momentum after the flick sends nothing.
        {"touchpad flick", 0,
         {{WheelPhase::began, {5, 5}, true},
          {WheelPhase::changed, {10, 20}, true},
          {WheelPhase::changed, {-4, 8}, true},
          {WheelPhase::ended, {1, 1}, true},
          {WheelPhase::momentum, {30, 60}, true},
          {WheelPhase::momentum, {10, 20}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0.05, 0.05}),
          scrollCall(ScrollPhase::changed, {-0.02, 0.02}), scrollCall(ScrollPhase::ended)}},
        // Turned back through the picture's turns: a downward (0, d) on a
        // picture turned once is (d, 0) on the device.
        {"one turn", 1, {{WheelPhase::began, {}, true}, {WheelPhase::changed, {0, 40}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0.1, 0})}},
        {"one turn sideways", 1, {{WheelPhase::began, {}, true}, {WheelPhase::changed, {20, 0}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0, -0.1})}},
        {"half turn", 2, {{WheelPhase::began, {}, true}, {WheelPhase::changed, {20, 40}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {-0.1, -0.1})}},
        {"three turns", 3, {{WheelPhase::began, {}, true}, {WheelPhase::changed, {20, 40}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {-0.1, 0.1})}},
        {"five turns are one", 5, {{WheelPhase::began, {}, true}, {WheelPhase::changed, {0, 40}, true}},
         {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0.1, 0})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingBench bench;
        bench.turns = c.turns;
        for (const auto& step : c.steps) EXPECT_EQ(bench.wheel(step.phase, step.delta, step.precise), Routed::handled);
        bench.advance(1);
        EXPECT_TRUE(sameCalls(bench.calls, c.wanted));
    }
}

TEST(ScrollRoutingTest, AWheelsGestureEndsAFifteenthOfASecondAfterItsLastClick) {
    RoutingBench bench;
    // Three clicks 0.1 s apart, each lower on the screen.
    for (int i = 0; i < 3; ++i) {
        if (i) bench.advance(0.1);
        bench.wheel(WheelPhase::none, {0, 1}, false, Point{200, 300.0 + 40 * i});
    }
    EXPECT_TRUE(sameCalls(bench.calls, {scrollCall(ScrollPhase::began),
                                        scrollCall(ScrollPhase::changed, {0, 12.0 / 400}),
                                        scrollCall(ScrollPhase::changed, {0, 12.0 / 400}, {0.5, 0.6}),
                                        scrollCall(ScrollPhase::changed, {0, 12.0 / 400}, {0.5, 0.7})}));
    EXPECT_TRUE(bench.routing->wheelActive());
    bench.advance(0.149);
    EXPECT_EQ(bench.calls.size(), 4u) << "the gesture ended before its quiet was over";
    bench.advance(0.002);
    ASSERT_EQ(bench.calls.size(), 5u);
    // At the point of the last click.
    EXPECT_TRUE(sameCalls({bench.calls.back()}, {scrollCall(ScrollPhase::ended, {}, {0.5, 0.7})}));
    EXPECT_FALSE(bench.routing->wheelActive());
    for (double delay : bench.clock.delays) EXPECT_DOUBLE_EQ(delay, 0.15);

    // The next click begins a new gesture.
    bench.calls.clear();
    bench.wheel(WheelPhase::none, {0, 1}, false);
    bench.advance(1);
    EXPECT_TRUE(sameCalls(bench.calls, {scrollCall(ScrollPhase::began),
                                        scrollCall(ScrollPhase::changed, {0, 12.0 / 400}),
                                        scrollCall(ScrollPhase::ended)}));
}

TEST(ScrollRoutingTest, WhereAScrollGoesIsChosenWhenItsGestureBegins) {
    const Point onScreen{200, 300};
    const Point offScreen{50, 300};
    struct Case {
        const char* name;
        bool canPan, inTile, turning;
        Point at;
        Routed handling;
        bool toDevice;
        int tileSelections;
    };
    const std::vector<Case> cases = {
        {"on the screen", true, false, false, onScreen, Routed::handled, true, 0},
        {"off the screen, room to pan", true, false, false, offScreen, Routed::passedOn, false, 0},
        // Without room to pan the device takes it, at the nearest edge.
        {"off the screen, no room", false, false, false, offScreen, Routed::handled, true, 0},
        {"tile's screen", false, true, false, onScreen, Routed::handled, true, 1},
        {"off a tile's screen, canvas pans", true, true, false, offScreen, Routed::passedOn, false, 0},
        {"while turning", false, false, true, onScreen, Routed::handled, false, 0},
        {"tile while turning", false, true, true, onScreen, Routed::handled, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A touchpad's gesture, and a wheel's.
        for (bool wheel : {false, true}) {
            SCOPED_TRACE(wheel ? "wheel" : "touchpad");
            RoutingBench bench;
            bench.canPan = c.canPan;
            bench.inTile = c.inTile;
            bench.turning = c.turning;
            std::vector<Routed> handled;
            if (wheel) {
                handled.push_back(bench.wheel(WheelPhase::none, {0, 1}, false, c.at));
            } else {
                handled.push_back(bench.wheel(WheelPhase::began, {}, true, c.at));
                handled.push_back(bench.wheel(WheelPhase::changed, {0, 10}, true, c.at));
                handled.push_back(bench.wheel(WheelPhase::ended, {}, true, c.at));
            }
            bench.advance(1);
            for (auto h : handled) EXPECT_EQ(h, c.handling);
            EXPECT_EQ(!bench.calls.empty(), c.toDevice);
            EXPECT_EQ(bench.tileSelections, c.tileSelections);
        }
    }
    // Off the screen with no room the device scrolls at the clamped point.
    RoutingBench bench;
    bench.wheel(WheelPhase::began, {}, true, offScreen);
    bench.wheel(WheelPhase::changed, {0, 40}, true, offScreen);
    EXPECT_TRUE(sameCalls(bench.calls, {scrollCall(ScrollPhase::began, {}, {0, 0.5}),
                                        scrollCall(ScrollPhase::changed, {0, 0.1}, {0, 0.5})}));
}

TEST(ScrollRoutingTest, AGestureKeepsItsRouteUntilTheNextBegins) {
    // Begun on the screen, it stays with the device when the pointer
    // leaves the screen, though there is room to pan.
    {
        RoutingBench bench;
        bench.canPan = true;
        bench.wheel(WheelPhase::began, {}, true, {200, 300});
        EXPECT_EQ(bench.wheel(WheelPhase::changed, {0, 40}, true, {50, 300}), Routed::handled);
        EXPECT_EQ(bench.wheel(WheelPhase::ended, {}, true, {50, 300}), Routed::handled);
        EXPECT_TRUE(sameCalls(bench.calls, {scrollCall(ScrollPhase::began),
                                            scrollCall(ScrollPhase::changed, {0, 0.1}, {0, 0.5}),
                                            scrollCall(ScrollPhase::ended, {}, {0, 0.5})}));
        // Its momentum pans nothing either.
        EXPECT_EQ(bench.wheel(WheelPhase::momentum, {0, 40}, true, {50, 300}), Routed::handled);
    }
    // Begun off the screen it pans to its end, momentum included.
    {
        RoutingBench bench;
        bench.canPan = true;
        bench.wheel(WheelPhase::began, {}, true, {50, 300});
        EXPECT_EQ(bench.wheel(WheelPhase::changed, {0, 40}, true, {200, 300}), Routed::passedOn);
        EXPECT_EQ(bench.wheel(WheelPhase::ended, {}, true, {200, 300}), Routed::passedOn);
        EXPECT_EQ(bench.wheel(WheelPhase::momentum, {0, 40}, true, {200, 300}), Routed::passedOn);
        EXPECT_TRUE(bench.calls.empty());
    }
    // Begun during a rotation it is dropped to its end, though the turn
    // ended meanwhile; the next gesture scrolls.
    {
        RoutingBench bench;
        bench.turning = true;
        bench.wheel(WheelPhase::began, {}, true);
        bench.turning = false;
        bench.wheel(WheelPhase::changed, {0, 40}, true);
        bench.wheel(WheelPhase::ended, {}, true);
        EXPECT_TRUE(bench.calls.empty());
        bench.wheel(WheelPhase::began, {}, true);
        bench.wheel(WheelPhase::changed, {0, 40}, true);
        EXPECT_EQ(bench.calls.size(), 2u);
    }
}

// ---- The crown

TEST(ScrollRoutingTest, AScrollOverTheCrownTurnsItAndNeverScrollsTheScreen) {
    RoutingBench bench;
    bench.crown = Rect(310, 200, 12, 30);
    const Point onCrown{315, 210};
    // A wheel's line is 12 points; the crown turns by minus the vertical.
    EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, onCrown), Routed::handled);
    EXPECT_EQ(bench.wheel(WheelPhase::none, {3, -0.5}, false, onCrown), Routed::handled);
    // A touchpad's gesture begun on the crown: the rest of it is dropped,
    // also where it slides onto the screen.
    bench.wheel(WheelPhase::began, {0, 4}, true, onCrown);
    bench.wheel(WheelPhase::changed, {0, 7}, true, onCrown);
    bench.wheel(WheelPhase::changed, {0, 9}, true, Point{200, 300});
    bench.wheel(WheelPhase::ended, {}, true, Point{200, 300});
    // Momentum turns nothing.
    bench.wheel(WheelPhase::momentum, {0, 20}, true, onCrown);
    bench.advance(1);
    EXPECT_EQ(bench.crownTurns, (std::vector<double>{-12, 6, -4, -7}));
    EXPECT_TRUE(bench.calls.empty());
    EXPECT_TRUE(bench.routing->ignoresScroll());
}

// ---- Pinching

TEST(ScrollRoutingTest, APinchMagnifiesTheDeviceByEachStepOrZoomsTheCanvas) {
    const Point onScreen{200, 300};
    const Point offScreen{50, 300};
    struct Case {
        const char* name;
        bool inTile, turning;
        Point at;
        bool control;
        Routed handling;
        bool toDevice;
    };
    const std::vector<Case> cases = {
        {"single mirror", false, false, onScreen, false, Routed::handled, true},
        // A single mirror sends every pinch to the device.
        {"single mirror, off the screen", false, false, offScreen, false, Routed::handled, true},
        {"single mirror, Ctrl", false, false, onScreen, true, Routed::handled, true},
        {"tile's screen", true, false, onScreen, false, Routed::handled, true},
        {"off a tile's screen", true, false, offScreen, false, Routed::passedOn, false},
        {"tile with Ctrl", true, false, onScreen, true, Routed::passedOn, false},
        {"while turning", false, true, onScreen, false, Routed::handled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RoutingBench bench;
        bench.inTile = c.inTile;
        bench.turning = c.turning;
        EXPECT_EQ(bench.pinch(WheelPhase::began, 0, c.at, c.control), c.handling);
        EXPECT_EQ(bench.pinch(WheelPhase::changed, 0.1, c.at, c.control), c.handling);
        EXPECT_EQ(bench.pinch(WheelPhase::changed, -0.05, c.at, c.control), c.handling);
        EXPECT_EQ(bench.pinch(WheelPhase::ended, 0, c.at, c.control), c.handling);
        EXPECT_EQ(!bench.calls.empty(), c.toDevice);
        if (!c.toDevice) continue;
        const NormalizedPoint at = c.at == offScreen ? NormalizedPoint{0, 0.5} : screenMiddle;
        // Each step alone, not a running total.
        EXPECT_TRUE(sameCalls(bench.calls, {magnifyCall(ScrollPhase::began, 1, at),
                                            magnifyCall(ScrollPhase::changed, 1.1, at),
                                            magnifyCall(ScrollPhase::changed, 0.95, at),
                                            magnifyCall(ScrollPhase::ended, 1, at)}));
    }
}

TEST(ScrollRoutingTest, CtrlAndTheWheelPinch) {
    // Each line zooms by a tenth, in where the wheel turns away; the
    // pinch ends with the wheel's quiet.
    {
        RoutingBench bench;
        bench.canPan = true;
        EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, {200, 300}, true), Routed::handled);
        bench.advance(0.1);
        bench.wheel(WheelPhase::none, {0, -2}, false, {200, 300}, true);
        bench.advance(0.1);
        // Precise deltas count 12 points a line.
        bench.wheel(WheelPhase::none, {0, 6}, true, {200, 300}, true);
        bench.advance(1);
        EXPECT_TRUE(sameCalls(bench.calls,
                              {magnifyCall(ScrollPhase::began), magnifyCall(ScrollPhase::changed, 1.1),
                               magnifyCall(ScrollPhase::changed, 1 / 1.21), magnifyCall(ScrollPhase::changed, std::sqrt(1.1)),
                               magnifyCall(ScrollPhase::ended)}));
    }
    // A touchpad's gesture begun with Ctrl pinches to its end; Ctrl let go
    // meanwhile doesn't make it a scroll.
    {
        RoutingBench bench;
        bench.wheel(WheelPhase::began, {}, true, {200, 300}, true);
        bench.wheel(WheelPhase::changed, {0, 12}, true, {200, 300}, false);
        bench.wheel(WheelPhase::ended, {}, true, {200, 300}, false);
        bench.wheel(WheelPhase::momentum, {0, 12}, true, {200, 300}, false);
        EXPECT_TRUE(sameCalls(bench.calls, {magnifyCall(ScrollPhase::began), magnifyCall(ScrollPhase::changed, 1.1),
                                            magnifyCall(ScrollPhase::ended)}));
    }
    // Ctrl pressed or let go amid a wheel's run ends the one gesture before
    // the other begins.
    {
        RoutingBench bench;
        bench.wheel(WheelPhase::none, {0, 1}, false);
        bench.wheel(WheelPhase::none, {0, 1}, false, {200, 300}, true);
        bench.wheel(WheelPhase::none, {0, 1}, false);
        bench.advance(1);
        EXPECT_TRUE(sameCalls(bench.calls,
                              {scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0, 12.0 / 400}),
                               scrollCall(ScrollPhase::ended), magnifyCall(ScrollPhase::began),
                               magnifyCall(ScrollPhase::changed, 1.1), magnifyCall(ScrollPhase::ended),
                               scrollCall(ScrollPhase::began), scrollCall(ScrollPhase::changed, {0, 12.0 / 400}),
                               scrollCall(ScrollPhase::ended)}));
    }
    // On a tile Ctrl is the pinch itself: on the screen it magnifies the
    // device, off it the canvas zooms.
    {
        RoutingBench bench;
        bench.inTile = true;
        EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, {200, 300}, true), Routed::handled);
        bench.advance(1);
        EXPECT_EQ(bench.calls.size(), 3u);
        bench.calls.clear();
        EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, {50, 300}, true), Routed::passedOn);
        EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, {50, 300}, true), Routed::passedOn);
        bench.advance(1);
        EXPECT_TRUE(bench.calls.empty());
    }
    // Dropped while a rotation runs.
    {
        RoutingBench bench;
        bench.turning = true;
        EXPECT_EQ(bench.wheel(WheelPhase::none, {0, 1}, false, {200, 300}, true), Routed::handled);
        bench.advance(1);
        EXPECT_TRUE(bench.calls.empty());
    }
}

// ---- Crown turns, one at a time

TEST(CrownTurnsTest, TurnsAskedForWhileOneIsOnItsWayGoAsOne) {
    std::vector<double> sent;
    std::vector<std::function<void(std::exception_ptr)>> inFlight;
    CrownTurns crown([&](double amount, std::function<void(std::exception_ptr)> done) {
        sent.push_back(amount);
        inFlight.push_back(std::move(done));
    });
    crown.queue(-12);
    EXPECT_TRUE(crown.turning());
    crown.queue(3);
    crown.queue(4.5);
    EXPECT_EQ(sent, (std::vector<double>{-12}));
    EXPECT_DOUBLE_EQ(crown.pending(), 7.5);

    LoggedLines info('I');
    // The first fails: logged, and the gathered amount goes on.
    inFlight[0](std::make_exception_ptr(std::runtime_error("the watch is asleep")));
    EXPECT_EQ(sent, (std::vector<double>{-12, 7.5}));
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "crown: the watch is asleep"), lines.end());
    // Nothing pending: the second's end leaves the crown idle, and the next
    // amount goes at once.
    inFlight[1](nullptr);
    EXPECT_FALSE(crown.turning());
    EXPECT_EQ(sent.size(), 2u);
    crown.queue(1);
    EXPECT_EQ(sent, (std::vector<double>{-12, 7.5, 1}));

    // Turns that end after their owner went do nothing.
    {
        std::function<void(std::exception_ptr)> late;
        {
            CrownTurns gone([&](double, std::function<void(std::exception_ptr)> done) { late = std::move(done); });
            gone.queue(2);
            gone.queue(3);
        }
        late(nullptr);
    }

    // Without a crown nothing is sent.
    CrownTurns none({});
    none.queue(5);
    EXPECT_FALSE(none.turning());
}

// ---- Qt's events through a session's engine

namespace {

// An engine that records the mirror's scroll and magnify calls, and turns
// a crown: each turn waits until the test lets it end.
class ScrollRecordingEngine : public ScriptedEngine, public CrownTurning {
  public:
    ScrollRecordingEngine() : ScriptedEngine(DeviceRecord{"UDID-SCROLL", "SentScroll Watch"}) {}

    void scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(ScrollRouting::Scroll{at, delta, phase});
    }
    void magnify(NormalizedPoint at, double scale, ScrollPhase phase) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(ScrollRouting::Magnify{at, scale, phase});
    }
    void turnCrown(double amount) override {
        std::unique_lock lock(mutex_);
        turns_.push_back(amount);
        changed_.notify_all();
        waitOn(changed_, lock, [this] { return released_ >= turns_.size(); });
        if (failNext_) {
            failNext_ = false;
            throw std::runtime_error("crown stuck");
        }
    }

    std::vector<ScrollRouting::Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<double> turns() const {
        std::lock_guard lock(mutex_);
        return turns_;
    }
    // Lets the turn waiting now end (failing when asked).
    void releaseTurn(bool fail = false) {
        std::lock_guard lock(mutex_);
        failNext_ = fail;
        ++released_;
        changed_.notify_all();
    }
  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ScrollRouting::Call> calls_;
    std::vector<double> turns_;
    std::size_t released_ = 0;
    bool failNext_ = false;
};

// An engine that has no crown.
class CrownlessEngine : public ScriptedEngine {};

// Counts the gestures that reach it from its child.
class WheelParent : public QWidget {
  public:
    int gestures = 0;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::NativeGesture) {
            ++gestures;
            return true;
        }
        return QWidget::event(event);
    }
};

// A mirror stand-in whose whole 200 × 400 area is the screen, routing
// through ScrollInput the way the device screen view does.
class ScrollMirror : public QWidget {
  public:
    ScrollMirror(std::shared_ptr<DeviceSession> session, QWidget* parent) : QWidget(parent) {
        resize(200, 400);
        ScrollRouting::Host host;
        host.normalizedPoint = [this](Point at, bool clamped) -> std::optional<NormalizedPoint> {
            NormalizedPoint p{at.x / width(), at.y / height()};
            if (clamped) return p.clamped();
            if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) return std::nullopt;
            return p;
        };
        host.screenSize = [this] { return Size{double(width()), double(height())}; };
        host.pictureTurns = [] { return std::int64_t(0); };
        host.canPan = [this] { return canPan; };
        host.inTile = [this] { return inTile; };
        host.turning = [] { return false; };
        host.turnCrown = [](Point, double) { return false; };
        input = new ScrollInput(session, host, [](std::function<void()> action) { action(); }, this);
    }
    ScrollInput* input = nullptr;
    bool canPan = false;
    bool inTile = false;

  protected:
    void wheelEvent(QWheelEvent* event) override { input->wheelEvent(event); }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::NativeGesture &&
            input->nativeGestureEvent(static_cast<QNativeGestureEvent*>(event)))
            return true;
        return QWidget::event(event);
    }
};

class ScrollInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qtApplication();
        engine = std::make_shared<ScrollRecordingEngine>();
        session = DeviceSession::make(engine->device(), engine);
        parent = std::make_unique<WheelParent>();
        parent->resize(400, 600);
        mirror = new ScrollMirror(session, parent.get());
        mirror->move(100, 100);
    }
    void TearDown() override { parent.reset(); }

    // Whether the mirror kept the event; one it leaves, the desktop's own
    // wheel events carry on to the parent (a test's event is not carried).
    bool sendWheel(QPointF at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(at, mirror->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
        QApplication::sendEvent(mirror, &event);
        return event.isAccepted();
    }
    void sendGesture(Qt::NativeGestureType type, double value, QPointF at = {100, 200},
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, mirror->mapToGlobal(at),
                                  value, QPointF());
        event.setModifiers(modifiers);
        QApplication::sendEvent(mirror, &event);
    }

    std::shared_ptr<ScrollRecordingEngine> engine;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<WheelParent> parent;
    ScrollMirror* mirror = nullptr;
};

}  // namespace

TEST_F(ScrollInputTest, WheelClicksAndTouchpadPixelsScrollTheDeviceAndTheWheelEndsAfterItsQuiet) {
    // A touchpad: pixel deltas and phases.
    sendWheel({100, 200}, QPoint(0, 0), QPoint(0, 0), Qt::ScrollBegin);
    sendWheel({100, 200}, QPoint(10, 20), QPoint(30, 60), Qt::ScrollUpdate);
    sendWheel({100, 200}, QPoint(0, 0), QPoint(0, 0), Qt::ScrollEnd);
    sendWheel({100, 200}, QPoint(40, 80), QPoint(120, 240), Qt::ScrollMomentum);
    EXPECT_TRUE(sameCalls(engine->calls(), {scrollCall(ScrollPhase::began),
                                            scrollCall(ScrollPhase::changed, {0.05, 0.05}),
                                            scrollCall(ScrollPhase::ended)}));

    // A wheel: a click is 120 eighths of a degree, a line of 12 points for
    // each line the desktop scrolls by a click (three unless set otherwise);
    // its end comes on the real timer no sooner than 0.15 s after the click.
    const QScopeGuard restoreLines([lines = QApplication::wheelScrollLines()] { QApplication::setWheelScrollLines(lines); });
    QApplication::setWheelScrollLines(3);
    // (Timed from before the click is sent: the wheel's quiet starts as the
    // click is handled, within the send.)
    QElapsedTimer sinceClick;
    sinceClick.start();
    sendWheel({100, 200}, QPoint(), QPoint(0, -120), Qt::NoScrollPhase);
    ASSERT_TRUE(runEventsUntil([&] { return engine->calls().size() == 6; }));
    EXPECT_GE(sinceClick.elapsed(), 150);
    const auto calls = engine->calls();
    EXPECT_TRUE(sameCalls({calls.begin() + 3, calls.end()}, {scrollCall(ScrollPhase::began),
                                                            scrollCall(ScrollPhase::changed, {0, -36.0 / 400}),
                                                            scrollCall(ScrollPhase::ended)}));
}

TEST_F(ScrollInputTest, AScrollThatPansGoesOnToTheViewAroundTheMirror) {
    mirror->canPan = true;
    // The pointer off the mirror's screen (its event coordinates past its
    // right edge), as the enclosing scroll view would see it.
    EXPECT_FALSE(sendWheel({250, 200}, QPoint(), QPoint(0, 120), Qt::NoScrollPhase));
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_TRUE(sendWheel({100, 200}, QPoint(), QPoint(0, 120), Qt::NoScrollPhase));
    EXPECT_EQ(engine->calls().size(), 2u);
}

TEST_F(ScrollInputTest, APinchGestureOrCtrlAndTheWheelMagnifyTheDevice) {
    sendGesture(Qt::BeginNativeGesture, 0);
    sendGesture(Qt::ZoomNativeGesture, 0.25);
    sendGesture(Qt::ZoomNativeGesture, -0.1);
    sendGesture(Qt::EndNativeGesture, 0);
    EXPECT_TRUE(sameCalls(engine->calls(), {magnifyCall(ScrollPhase::began), magnifyCall(ScrollPhase::changed, 1.25),
                                            magnifyCall(ScrollPhase::changed, 0.9), magnifyCall(ScrollPhase::ended)}));
    EXPECT_EQ(parent->gestures, 0);
    // Other gestures are not the mirror's.
    sendGesture(Qt::RotateNativeGesture, 15);
    EXPECT_EQ(engine->calls().size(), 4u);
    EXPECT_EQ(parent->gestures, 1);

    sendWheel({100, 200}, QPoint(), QPoint(0, 120), Qt::NoScrollPhase, Qt::ControlModifier);
    ASSERT_TRUE(runEventsUntil([&] { return engine->calls().size() == 7; }));
    const auto calls = engine->calls();
    EXPECT_TRUE(sameCalls({calls.begin() + 4, calls.end()}, {magnifyCall(ScrollPhase::began),
                                                            magnifyCall(ScrollPhase::changed, 1.1),
                                                            magnifyCall(ScrollPhase::ended)}));

    // On a tile, with Ctrl, the pinch gesture is the canvas's.
    mirror->inTile = true;
    sendGesture(Qt::BeginNativeGesture, 0, {100, 200}, Qt::ControlModifier);
    sendGesture(Qt::ZoomNativeGesture, 0.2, {100, 200}, Qt::ControlModifier);
    sendGesture(Qt::EndNativeGesture, 0, {100, 200}, Qt::ControlModifier);
    EXPECT_EQ(engine->calls().size(), 7u);
    EXPECT_EQ(parent->gestures, 4);
}

TEST_F(ScrollInputTest, CrownTurnsGoToTheEngineOneAtATimeGatheredMeanwhile) {
    LoggedLines info('I');
    mirror->input->queueCrownTurn(-12);
    ASSERT_TRUE(runEventsUntil([&] { return engine->turns().size() == 1; }));
    mirror->input->queueCrownTurn(-12);
    mirror->input->queueCrownTurn(-6);
    EXPECT_TRUE(mirror->input->crown().turning());
    // The first fails; the next carries what gathered meanwhile.
    engine->releaseTurn(true);
    ASSERT_TRUE(runEventsUntil([&] { return engine->turns().size() == 2; }));
    EXPECT_EQ(engine->turns(), (std::vector<double>{-12, -18}));
    engine->releaseTurn();
    ASSERT_TRUE(runEventsUntil([&] { return !mirror->input->crown().turning(); }));
    const auto lines = info.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "crown: crown stuck"), lines.end());
    EXPECT_TRUE(engine->calls().empty());
}

TEST_F(ScrollInputTest, AnEngineWithoutACrownIsSentNoTurns) {
    auto plain = std::make_shared<CrownlessEngine>();
    auto plainSession = DeviceSession::make(plain->device(), plain);
    ScrollMirror other(plainSession, nullptr);
    other.input->queueCrownTurn(-12);
    EXPECT_FALSE(other.input->crown().turning());
}
