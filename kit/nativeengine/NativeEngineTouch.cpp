// Touch on a real device's panel: the mirror's live touches, scrolls and
// magnifies played as fingers, and the gestures the tools ask for, each a
// series of contact reports.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "engine/GestureHelpers.h"
#include "foundation/Clock.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

// Plays touches, scrolls, magnifies and tool gestures as contact reports, each giving one or two
// numbered fingers with their place and whether they are down. Live input sends at most one report
// per call and keeps what must last between calls, such as the scroll anchor, in the state under
// lock_. Tool gestures block instead: they take the input turn, send a down, the moves and a lift
// with pauses between, and check the outcome at the end. An Apple TV has no panel, so there a
// gesture becomes remote input, is ignored or is refused.
constexpr double tapContactSeconds = 0.05;
constexpr double doubleTapGap = 0.08;

// A hold that is NaN, infinite, zero or negative becomes 0, and a longer one is cut to an hour, so
// the loop that uses it has a deadline it can reach.
double holdSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 3600.0) : 0; }

}  // namespace

const TaskLocal<bool>& NativeEngine::secretTouches() {
    static const TaskLocal<bool> secret;
    return secret;
}

std::int64_t NativeEngine::gestureSteps(double duration) {
    // A duration with no sensible count of moves takes the fewest.
    if (!std::isfinite(duration) || duration <= 0) return 2;
    // One move per 16 ms: 0.3 s gives 18.75, so 18 moves, and the caller then pauses 0.3 / 18 s,
    // about 16.7 ms, after each.
    const double steps = std::floor(duration / 0.016);
    // Tested before the cast, since converting a double too large for the integer type is
    // undefined.
    if (steps > 1e6) return 1'000'000;
    return std::max<std::int64_t>(2, static_cast<std::int64_t>(steps));
}

void NativeEngine::needsTouchscreen(const std::string& what) const {
    if (!state_->device_.isTV()) return;
    throw TolvaneError(AgentText(what + " needs a touchscreen: Apple TV has a remote (press_key up, down, left, right "
                                        "moves the focus; return selects)"));
}

void NativeEngine::logInput(const std::string& name, const std::vector<NormalizedPoint>& points) const {
    // While the task-local is set, not even the count of points is logged, as the places would
    // give the passcode away.
    const auto secret = secretTouches().get();
    if (secret && *secret) {
        Log::info(logPrefix() + "input: " + name + " on the touchscreen (a passcode key: where isn't logged)");
        return;
    }
    std::string places;
    for (const auto& point : points) {
        if (!places.empty()) places += " \u2026 ";
        // This contact is built only to log where the point lands on the panel; it isn't sent.
        const auto placed = contact(0, true, point);
        places += fmt::format("{:.3f},{:.3f} \u2192 {},{}", point.x, point.y, placed.x, placed.y);
    }
    const auto [display, ready] =
        state_->lock_.around([&] { return std::pair(state_->display_, state_->status_.inputReady); });
    const auto panel = display.panelTurns();
    const Size screen = screenPoints();
    Log::info(logPrefix() +
              fmt::format(
                  "input: {} {} on the touchscreen (picture turned {}\u00B0, panel {}\u00B0 from the device, "
                  "{}, {}\u00D7{} pt{})",
                  name, places, state_->video_->frameTurns() * 90, panel * 90,
                  display.id ? "display " + std::to_string(*display.id) : std::string("display ?"),
                  static_cast<std::int64_t>(screen.width), static_cast<std::int64_t>(screen.height),
                  ready ? "" : ", input not ready"));
}

// Repeats one unchanged report about every 8 ms until the deadline, a lost session or a cancelled
// task. It never lifts the finger: the caller must send the lift. With a hold of 0 the deadline
// has already passed and nothing is sent.
void NativeEngine::hold(const std::vector<TBContact>& report, double seconds) {
    const double deadline = hostMediaTime() + holdSeconds(seconds);
    while (hostMediaTime() < deadline && liveSession() && !this_task::isCancelled()) {
        send(report);
        pause(0.008);
    }
}

// ---- Live input from the mirror ------------------------------------------------

void NativeEngine::touch(TouchPhase phase, NormalizedPoint at, double) {
    if (state_->device_.isTV()) return remoteTouch(phase, at);
    const bool down = phase == TouchPhase::began || phase == TouchPhase::moved;
    // Both ended and cancelled lift the finger. The report goes out before the home swipe is
    // judged, so the device gets the touch whatever the verdict.
    send({contact(0, down, at)});
    const bool homeSwipe = state_->lock_.around([&] {
        switch (phase) {
            case TouchPhase::began:
                // Only a touch that begins in the bottom 4% of the picture can become a home
                // swipe; any other clears a start left from before.
                state_->homeSwipeStart_ = at.y >= 0.96 ? std::optional<NormalizedPoint>(at) : std::nullopt;
                return false;
            case TouchPhase::moved:
                return false;
            case TouchPhase::cancelled:
                state_->homeSwipeStart_.reset();
                return false;
            case TouchPhase::ended: {
                const auto start = std::exchange(state_->homeSwipeStart_, std::nullopt);
                if (!start) return false;
                const double up = start->y - at.y;
                // The swipe must rise by at least 0.08 and more than it moves sideways. From
                // (0.50, 0.98) to (0.55, 0.80) it rises 0.18 against 0.05 and counts; ending at
                // (0.80, 0.80) it moves 0.30 sideways and doesn't.
                return up >= 0.08 && up > std::abs(at.x - start->x);
            }
        }
        return false;
    });
    if (!homeSwipe) return;
    // The button press blocks for its hold time, so it runs in a task of its own and live touches
    // aren't delayed. The weak pointer lets the engine go away before the task starts.
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    Task<>::detached(
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            try {
                self->press(HardwareButton::home);
            } catch (...) {
                // A swipe the button can't follow stays a swipe.
            }
        },
        "tolvane.native.home-swipe");
}

void NativeEngine::scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) {
    if (state_->device_.isTV()) return remoteScroll(delta, phase);
    // The step is worked out under lock_ but sent after it is released, because sending uses the
    // session, whose lock must not be held together with lock_.
    const auto finger =
        state_->lock_.around([&] { return liveScrollStep(state_->scrollAnchor_, at, delta, phase); });
    if (finger) send({contact(0, phase != ScrollPhase::ended, *finger)});
}

std::vector<TBContact> NativeEngine::magnifyReport(NormalizedPoint center, double scale, bool touching) const {
    // The fingers sit at the same height on either side of the centre: a half spread of 0.1 around
    // x = 0.5 puts them at 0.4 and 0.6.
    const double spread = magnifyHalfSpread(scale);
    return {contact(0, touching, {center.x - spread, center.y}), contact(1, touching, {center.x + spread, center.y})};
}

void NativeEngine::magnify(NormalizedPoint at, double scale, ScrollPhase phase) {
    if (state_->device_.isTV()) return;
    const auto state =
        state_->lock_.around([&] { return liveMagnifyStep(state_->magnifyState_, phase, at, scale); });
    if (state) send(magnifyReport(state->center, state->scale, phase != ScrollPhase::ended));
}

// ---- Gestures ------------------------------------------------------------------

void NativeEngine::tap(NormalizedPoint point) {
    readySession();
    // The turn lasts until the method returns, so no other gesture that takes a turn can put its
    // contacts between this down and its lift.
    const auto turn = holdInput();
    if (state_->device_.isTV()) return moveRemoteFocus(point, TVRemote::arrowHold, false);
    // Read before the first report goes out, so that the check at the end covers the whole
    // gesture.
    const double start = hostMediaTime();
    logInput("tap", {point});
    markInput();
    send({contact(0, true, point)});
    pause(tapContactSeconds);
    send({contact(0, false, point)});
    checkInputDelivered(start);
}

void NativeEngine::doubleTap(NormalizedPoint point) {
    // Both taps in one turn: another touch between them would make neither
    // a double tap.
    const auto turn = holdInput();
    if (state_->device_.isTV()) {
        moveRemoteFocus(point, TVRemote::arrowHold, false);
        pause(doubleTapGap);
        return press(TVRemote::selectKey, TVRemote::arrowHold);
    }
    // Each tap takes the turn again inside the one held here, so holdInput has to admit a caller
    // that already has it.
    tap(point);
    pause(doubleTapGap);
    tap(point);
}

void NativeEngine::longPress(NormalizedPoint point, double duration) {
    readySession();
    const auto turn = holdInput();
    if (state_->device_.isTV()) return moveRemoteFocus(point, duration, false);
    logInput(fmt::format("long press ({:.1f} s)", duration), {point});
    const double start = hostMediaTime();
    markInput();
    if (std::isfinite(duration) && duration > 0) hold({contact(0, true, point)}, duration);
    send({contact(0, false, point)});
    checkInputDelivered(start);
}

void NativeEngine::swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) {
    readySession();
    const auto turn = holdInput();
    if (state_->device_.isTV()) return remoteSwipe(points);
    if (points.empty()) return;
    logInput(fmt::format("swipe ({:.2f} s)", duration), {points.front(), points.back()});
    const double start = hostMediaTime();
    markInput();
    const auto steps = gestureSteps(duration);
    send({contact(0, true, points.front())});
    for (const auto& point : resampledPath(points, steps)) {
        send({contact(0, true, point)});
        pause(duration / static_cast<double>(steps));
    }
    // The finger stays down at the last point, so the lift comes after a rest and not straight
    // after the last move.
    if (std::isfinite(holdAtEnd) && holdAtEnd > 0) hold({contact(0, true, points.back())}, holdAtEnd);
    send({contact(0, false, points.back())});
    checkInputDelivered(start);
}

void NativeEngine::twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                              double duration) {
    // Comes first so that a TV gets the explanation about its remote, whatever the state of its
    // session.
    needsTouchscreen("Two-finger gestures");
    readySession();
    const auto turn = holdInput();
    if (first.empty() || second.empty()) return;
    logInput(fmt::format("two fingers ({:.2f} s)", duration), {first.front(), second.front()});
    const double start = hostMediaTime();
    markInput();
    const auto steps = gestureSteps(duration);
    // Both fingers share each report, so they land, move and lift together rather than one after
    // the other.
    send({contact(0, true, first.front()), contact(1, true, second.front())});
    const auto firstPath = resampledPath(first, steps);
    const auto secondPath = resampledPath(second, steps);
    // The shorter path bounds the loop, which keeps both indexes in range should the two ever
    // differ in length.
    for (std::size_t i = 0; i < std::min(firstPath.size(), secondPath.size()); ++i) {
        send({contact(0, true, firstPath[i]), contact(1, true, secondPath[i])});
        pause(duration / static_cast<double>(steps));
    }
    send({contact(0, false, first.back()), contact(1, false, second.back())});
    checkInputDelivered(start);
}

void NativeEngine::drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
                        double holdAtEnd) {
    const auto turn = holdInput();
    if (state_->device_.isTV()) {
        readySession();
        return remoteSwipe({from, to});
    }
    // The hold leaves the finger down, and swipe opens with a down at the same point, so the two
    // join into one touch. The turn taken above covers the join. On a TV the holds and the
    // duration have no effect.
    if (std::isfinite(holdAtStart) && holdAtStart > 0) {
        readySession();
        markInput();
        hold({contact(0, true, from)}, holdAtStart);
    }
    swipe({from, to}, duration, holdAtEnd);
}

NormalizedPoint NativeEngine::pinchCentre(NormalizedPoint center, double scale) {
    return centreKeepingFingersIn(center, scale);
}

void NativeEngine::pinch(NormalizedPoint center, double scale, double duration) {
    needsTouchscreen("Pinching to zoom");
    readySession();
    const auto turn = holdInput();
    logInput(fmt::format("pinch (\u00D7{:.2f})", scale), {center});
    markInput();
    // Sets up the shared magnify state that the steps below build on; the loop then changes it
    // under the lock and sends outside it.
    magnify(center, 1, ScrollPhase::began);
    const auto steps = gestureSteps(duration);
    // Equal factors, not equal additions, make the zoom even. For a scale of 2 over 0.3 s there
    // are 18 steps of about 1.039 each, and 18 of those multiplied together give 2 again.
    const double factor = std::pow(scale, 1.0 / static_cast<double>(steps));
    for (std::int64_t i = 0; i < steps; ++i) {
        const auto state = state_->lock_.around(
            [&] { return liveMagnifyStep(state_->magnifyState_, ScrollPhase::changed, center, factor); });
        if (state) send(magnifyReport(state->center, state->scale, true));
        pause(duration / static_cast<double>(steps));
    }
    // A factor of 1 leaves the spread as it is, so the fingers lift where the last step put them.
    magnify(center, 1, ScrollPhase::ended);
    requireLink();
}

}  // namespace tolvane
