// Touch-like input: the live touches, scrolls and magnifications of the
// mirror, and the taps, presses and swipes of the tools, played in real time
// on the calling task. An Apple Vision Pro is driven by looks and pinches.
// Apple TV input goes through its remote and focus (SimulatorEngineRemote.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "engine/GestureHelpers.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "private/SimPlatform.h"
#include "simulator/SimulatorBackend.h"
#include "simulator/SimulatorGazeClient.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

constexpr double doubleTapGap = 0.08;
constexpr double stepLength = 0.016;
constexpr double holdInterval = 0.016;
// Upper bound, in seconds, on a single wait or hold: sleep and stepPause skip a longer one
// altogether, while holdTouch and the hold at the end of visionSwipe cut it down to this.
constexpr double longestWait = 3600;
constexpr double lookBeforePinch = 0.1;
constexpr double visionTapHold = 0.08;
// Hand offset for a movement over the whole height of the picture. handOffset multiplies it by the
// aspect for the width, so equal distances on the picture give equal hand travel in both
// directions.
constexpr double handTravel = 2.24;
// 16:9, used for looks and hand offsets as long as the video has no frame with a height.
constexpr double defaultAspect = 1.7777777777777777;
constexpr double tvSelectHold = 0.06;

double withinScrollBand(double value) { return std::clamp(value, 0.08, 0.92); }

// Builds a one-finger event. The callers here pass eventType 0 to put the finger down, 1 to move
// or hold it and 2 to lift it; a gesture has to send them in that order, with the same edge
// throughout.
SimulatorHIDEvent finger(std::pair<double, double> at, std::uint8_t eventType, DigitizerEdge edge) {
    SimulatorHIDEvent::Digitizer digitizer;
    digitizer.x = at.first;
    digitizer.y = at.second;
    digitizer.eventType = eventType;
    digitizer.edge = edge;
    return {digitizer};
}

// A swipe's steps: one per 0.016 s of its duration, but at least 2.
std::int64_t swipeSteps(double duration) {
    // For example 0.3 s gives 18.75, so 18 steps, and 0.01 s gives 0, raised to 2. A negative
    // duration also ends at 2, and stepPause then skips its negative pauses.
    const double steps = std::trunc(duration / stepLength);
    // Checked before the cast, because converting a NaN, an infinity or a double too large for the
    // integer type is undefined behaviour.
    if (!std::isfinite(steps) || steps > 1e7) throw TolvaneError("A swipe can't last that long");
    return steps < 3 ? 2 : static_cast<std::int64_t>(steps);
}

// Pauses between steps only when the pause is one a gesture can take.
void stepPause(double seconds) {
    // The range is tested here as well as in sleep; a step with an unusable pause is still sent,
    // just without a wait after it.
    if (seconds >= 0 && std::isfinite(seconds) && seconds <= longestWait) SimulatorEngine::sleep(seconds);
}

}  // namespace

// Waits on the calling task. A negative, NaN or over-long time returns at once: the condition is
// written as a negated range so that NaN fails it too.
void SimulatorEngine::sleep(double seconds) {
    if (!(seconds >= 0 && seconds <= longestWait)) return;
    try {
        // Cancellation cuts the wait short but isn't passed on. The gestures rely on that: a tap
        // cancelled while the finger is down still goes on to the event that lifts it.
        this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    } catch (const CancellationError&) {
    }
}

double SimulatorEngine::scrollSlop() const { return platform_ == SimulatorPlatform::visionOS ? 0 : 10; }

// ---- Live input -------------------------------------------------------------------

void SimulatorEngine::touch(TouchPhase phase, NormalizedPoint at, double) {
    if (platform_ == SimulatorPlatform::tvOS) return remoteTouch(phase, at);
    if (platform_ == SimulatorPlatform::visionOS) {
        switch (phase) {
            case TouchPhase::began: return beginLivePinch(at);
            // The point alone sets the pinch's offset here; the zero delta is ignored when a point
            // is given.
            case TouchPhase::moved: return moveLivePinch(at, {0, 0});
            case TouchPhase::ended:
            case TouchPhase::cancelled: return endLivePinch();
        }
        return;
    }
    const auto point = digitizerPoint(at);
    switch (phase) {
        case TouchPhase::began: {
            // The edge is decided once, where the finger lands, and kept for the whole touch.
            const auto edge = edgeAt(at);
            lock_.around([&] { liveTouch_ = edge; });
            noteInput();
            sendInput(finger(point, 0, edge));
            return;
        }
        case TouchPhase::moved: {
            // Reads the stored edge instead of working it out from the new point: a finger that
            // came in at the bottom stays a bottom-edge touch when it reaches the middle of the
            // screen.
            const auto edge = lock_.around([&] { return liveTouch_; });
            if (!edge) return;
            noteInput(true);
            sendInput(finger(point, 1, *edge));
            return;
        }
        case TouchPhase::ended:
        case TouchPhase::cancelled: {
            // Takes the edge and clears it in one step under the lock, so if an end and a cancel
            // both arrive, one of them lifts the finger and the other finds nothing to do.
            const auto edge = lock_.around([&] { return std::exchange(liveTouch_, std::nullopt); });
            if (!edge) return;
            noteInput();
            sendInput(finger(point, 2, *edge));
            return;
        }
    }
}

// Plays a scroll as one finger dragging over the screen, or as a pinch that drags on visionOS. No
// edge is ever given, so a scroll near a border doesn't count as an edge swipe.
void SimulatorEngine::scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) {
    if (platform_ == SimulatorPlatform::tvOS) return remoteScroll(delta, phase);
    if (platform_ == SimulatorPlatform::visionOS) {
        switch (phase) {
            // The starting point is pulled in from the borders: a scroll begun at y 0.98 looks and
            // pinches at 0.92. The deltas that follow aren't clamped.
            case ScrollPhase::began: return beginLivePinch({withinScrollBand(at.x), withinScrollBand(at.y)});
            // No point is passed, which makes moveLivePinch add the delta to what the pinch has
            // already moved.
            case ScrollPhase::changed: return moveLivePinch(std::nullopt, delta);
            case ScrollPhase::ended: return endLivePinch();
        }
        return;
    }
    // liveScrollStep reads and updates the shared anchor, so it runs under the lock; the event
    // goes out after the lock is released. If it yields no finger position, this phase sends
    // nothing.
    const auto fingerAt = lock_.around([&] { return liveScrollStep(scrollAnchor_, at, delta, phase); });
    if (!fingerAt) return;
    const std::uint8_t eventType = phase == ScrollPhase::began ? 0 : phase == ScrollPhase::changed ? 1 : 2;
    noteInput(eventType == 1);
    sendInput(finger(digitizerPoint(*fingerAt), eventType, DigitizerEdge::none));
}

// Plays a live magnification as two fingers side by side, at equal distances from a centre.
// magnifyState_ keeps that centre and the scale reached so far, and pinch works on the same state.
void SimulatorEngine::magnify(NormalizedPoint at, double scale, ScrollPhase phase) {
    if (platform_ == SimulatorPlatform::visionOS || platform_ == SimulatorPlatform::tvOS) return;
    std::optional<std::pair<NormalizedPoint, double>> state;
    std::uint8_t eventType = 0;
    lock_.around([&] {
        switch (phase) {
            case ScrollPhase::began:
                // The centre is fixed here; the points that come with later phases aren't used.
                magnifyState_ = std::pair(at, 1.0);
                state = magnifyState_;
                eventType = 0;
                return;
            case ScrollPhase::changed:
                if (!magnifyState_) return;
                // Scales are relative to the step before and multiply up: 1.2 and then 1.1 make
                // 1.32.
                magnifyState_->second *= scale;
                state = magnifyState_;
                eventType = 1;
                return;
            case ScrollPhase::ended:
                // Lifts the fingers where the last change left them: the scale given with the end
                // is ignored, and the cleared state makes a second end do nothing.
                state = std::exchange(magnifyState_, std::nullopt);
                eventType = 2;
                return;
        }
    });
    // A change or an end without a beginning stops here, before any event is built.
    if (!state) return;
    const auto& [centre, spread] = *state;
    // Both fingers sit on the horizontal line through the centre, one this far to the left and the
    // other as far to the right.
    const double half = magnifyHalfSpread(spread);
    SimulatorHIDEvent::Digitizer digitizer;
    std::tie(digitizer.x, digitizer.y) = digitizerPoint({centre.x - half, centre.y});
    digitizer.second = digitizerPoint({centre.x + half, centre.y});
    digitizer.eventType = eventType;
    noteInput(eventType == 1);
    sendInput({digitizer});
}

// ---- Gestures -------------------------------------------------------------------

void SimulatorEngine::tap(NormalizedPoint point) {
    requireInput();
    // Held until the method returns, so the finger's down and up belong to one turn at the input.
    const auto turn = holdInput();
    if (platform_ == SimulatorPlatform::visionOS) return visionTap(point, visionTapHold);
    if (platform_ == SimulatorPlatform::tvOS) {
        wakeIfAsleep();
        return moveTVFocus(point, tvSelectHold, false);
    }
    const auto at = digitizerPoint(point);
    noteInput();
    // Down, a short contact, then up at the same point. The point is converted once, before the
    // first event, so both events carry the same coordinates.
    sendInput(finger(at, 0, DigitizerEdge::none));
    sleep(tapContact);
    noteInput();
    sendInput(finger(at, 2, DigitizerEdge::none));
}

void SimulatorEngine::doubleTap(NormalizedPoint point) {
    // Both taps in one turn: another touch between them would make neither
    // a double tap.
    const auto turn = holdInput();
    // On Apple TV the first press comes with the move of the focus; the second is the select key
    // alone, since the focus is already there.
    if (platform_ == SimulatorPlatform::tvOS) {
        wakeIfAsleep();
        moveTVFocus(point, tvSelectHold, false);
        sleep(doubleTapGap);
        return remoteKeyPress(TVRemote::selectKey, tvSelectHold);
    }
    // tap takes a turn of its own while this one is still held, so holdInput has to allow that
    // nesting on one task.
    tap(point);
    sleep(doubleTapGap);
    tap(point);
}

// A tap with a chosen contact time. A duration of zero or less, or one that isn't finite, makes
// holdTouch return at once, leaving a down followed directly by an up.
void SimulatorEngine::longPress(NormalizedPoint point, double duration) {
    requireInput();
    const auto turn = holdInput();
    if (platform_ == SimulatorPlatform::visionOS) return visionTap(point, duration);
    if (platform_ == SimulatorPlatform::tvOS) {
        wakeIfAsleep();
        return moveTVFocus(point, duration, false);
    }
    const auto at = digitizerPoint(point);
    noteInput();
    sendInput(finger(at, 0, DigitizerEdge::none));
    // Keeps sending the finger at its place for the duration. If the task is cancelled or the
    // engine stops, the hold ends early and the lift below still follows.
    holdTouch(point, DigitizerEdge::none, duration);
    noteInput();
    sendInput(finger(at, 2, DigitizerEdge::none));
}

// A swipe that starts at an edge, or past it, is an edge swipe, as the
// same finger on the mirror is: one from below the bottom goes home.
void SimulatorEngine::swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) {
    // An empty path gets no edge, because front() on an empty vector is undefined; digitizerSwipe
    // then sends nothing for it on a touchscreen.
    digitizerSwipe(points, points.empty() ? DigitizerEdge::none : edgeAt(points.front()), duration, holdAtEnd);
}

// The edge is the one of the picture the simulator shows: turned on its
// side, the device takes a swipe up from the bottom of what it shows as
// going home, whichever border of its upright digitizer that is.
DigitizerEdge SimulatorEngine::edgeAt(NormalizedPoint point) const {
    // Clamping makes points outside the picture count as its border: y 1.2 becomes 1 and so the
    // bottom edge.
    const double x = std::clamp(point.x, 0.0, 1.0);
    const double y = std::clamp(point.y, 0.0, 1.0);
    // Bottom and top are tested before left and right, so a corner belongs to the horizontal edge:
    // (0, 1) is bottom, not left.
    return y >= 0.995   ? DigitizerEdge::bottom
           : y <= 0.005 ? DigitizerEdge::top
           : x <= 0.005 ? DigitizerEdge::left
           : x >= 0.995 ? DigitizerEdge::right
                        : DigitizerEdge::none;
}

// Holds a finger that is already down by repeating its move event at the same point. It neither
// puts the finger down nor lifts it; the caller does both, with the same edge.
void SimulatorEngine::holdTouch(NormalizedPoint point, DigitizerEdge edge, double seconds) {
    if (!(seconds > 0 && std::isfinite(seconds))) return;
    const auto deadline = hostMediaTime() + std::min(seconds, longestWait);
    // The deadline is a point in time rather than a count of repeats, so slow sends don't lengthen
    // the hold by more than the pass under way.
    while (hostMediaTime() < deadline && !this_task::isCancelled() && !isStopped()) {
        noteInput(true, false);
        sendInput(finger(digitizerPoint(point), 1, edge));
        sleep(holdInterval);
    }
}

// Shared path of the swipes: down at the first point, moves along the resampled path, an optional
// hold at the last point, then up there. The edge comes from the caller and goes into all of the
// events.
void SimulatorEngine::digitizerSwipe(const std::vector<NormalizedPoint>& path, DigitizerEdge edge, double duration,
                                     double holdAtEnd) {
    requireInput();
    const auto turn = holdInput();
    if (platform_ == SimulatorPlatform::visionOS) return visionSwipe(path, duration, 0, holdAtEnd);
    if (platform_ == SimulatorPlatform::tvOS) return tvSwipe(path);
    if (path.empty()) return;
    // Worked out before the finger goes down: a duration that swipeSteps refuses then throws with
    // no touch left on the screen.
    const auto steps = swipeSteps(duration);
    noteInput();
    sendInput(finger(digitizerPoint(path.front()), 0, edge));
    for (const auto& point : resampledPath(path, steps)) {
        noteInput(true, false);
        sendInput(finger(digitizerPoint(point), 1, edge));
        // The duration is divided by the real number of steps, which makes up for the rounding:
        // 0.5 s gives 31 steps of about 0.0161 s, not 31 of 0.016 s. Time spent sending comes on
        // top.
        stepPause(duration / double(steps));
    }
    if (holdAtEnd > 0) holdTouch(path.back(), edge, holdAtEnd);
    noteInput();
    sendInput(finger(digitizerPoint(path.back()), 2, edge));
}

// ---- Gestures of several steps or fingers ------------------------------------------

void SimulatorEngine::requireTouchscreen(const std::string& feature) const {
    if (platform_ == SimulatorPlatform::visionOS)
        throw TolvaneError(feature +
                               " isn't available on Apple Vision Pro: tap looks and pinches, swipe and scroll drag "
                               "with a pinch",
                           ToolErrorCode::unsupported, false);
    if (platform_ == SimulatorPlatform::tvOS)
        throw TolvaneError(feature +
                               " needs a touchscreen: Apple TV has a remote (press_key up, down, left, right moves "
                               "the focus; return selects)",
                           ToolErrorCode::unsupported, false);
}

// Like a swipe between two points, but with a hold at the start too and without an edge: a drag
// that begins at the border of the screen isn't sent as an edge swipe.
void SimulatorEngine::drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
                           double holdAtEnd) {
    requireInput();
    const auto turn = holdInput();
    if (platform_ == SimulatorPlatform::visionOS) return visionSwipe({from, to}, duration, holdAtStart, holdAtEnd);
    if (platform_ == SimulatorPlatform::tvOS) return tvSwipe({from, to});
    const auto steps = swipeSteps(duration);
    noteInput();
    sendInput(finger(digitizerPoint(from), 0, DigitizerEdge::none));
    // The finger is already down here, so the start hold is a contact at rest before the first
    // movement; zero skips it.
    holdTouch(from, DigitizerEdge::none, holdAtStart);
    const std::vector<NormalizedPoint> path{from, to};
    for (const auto& point : resampledPath(path, steps)) {
        noteInput(true);
        sendInput(finger(digitizerPoint(point), 1, DigitizerEdge::none));
        stepPause(duration / double(steps));
    }
    holdTouch(to, DigitizerEdge::none, holdAtEnd);
    noteInput();
    sendInput(finger(digitizerPoint(to), 2, DigitizerEdge::none));
}

void SimulatorEngine::twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                                 double duration) {
    // Refused before requireInput and the turn, so an unsupported platform gets this error
    // whatever the state of the input.
    requireTouchscreen("Two-finger gestures");
    requireInput();
    const auto turn = holdInput();
    if (first.empty() || second.empty()) return;
    const auto steps = swipeSteps(duration);
    // Puts both fingers into one event, so they land, move and lift together instead of as two
    // separate touches.
    auto both = [&](NormalizedPoint a, NormalizedPoint b, std::uint8_t type) {
        SimulatorHIDEvent::Digitizer digitizer;
        std::tie(digitizer.x, digitizer.y) = digitizerPoint(a);
        digitizer.second = digitizerPoint(b);
        digitizer.eventType = type;
        sendInput({digitizer});
    };
    noteInput();
    both(first.front(), second.front(), 0);
    // Both paths are resampled with the same number of steps, which pairs the fingers by progress
    // even if one path is longer or has more points.
    const auto a = resampledPath(first, steps);
    const auto b = resampledPath(second, steps);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        noteInput();
        both(a[i], b[i], 1);
        stepPause(duration / double(steps));
    }
    noteInput();
    both(first.back(), second.back(), 2);
}

NormalizedPoint SimulatorEngine::pinchCentre(NormalizedPoint center, double scale) {
    return centreKeepingFingersIn(center, scale);
}

// Zooms by playing a magnification in even steps: magnify puts the fingers down and lifts them,
// and the loop between moves them.
void SimulatorEngine::pinch(NormalizedPoint center, double scale, double duration) {
    requireTouchscreen("Pinching to zoom");
    requireInput();
    const auto turn = holdInput();
    magnify(center, 1, ScrollPhase::began);
    const auto steps = swipeSteps(duration);
    // The root of the scale, so that multiplying by it once per step ends at the scale: for 2 over
    // 0.5 s, 31 steps of about 1.0226 each.
    const double factor = std::pow(scale, 1.0 / double(steps));
    for (std::int64_t step = 0; step < steps; ++step) {
        // The state is shared with the live magnification of the mirror. If that ends it in the
        // meantime, the remaining steps find nothing and send no moves.
        const auto state = lock_.around([&]() -> std::optional<std::pair<NormalizedPoint, double>> {
            if (!magnifyState_) return std::nullopt;
            magnifyState_->second *= factor;
            return magnifyState_;
        });
        if (state) {
            noteInput(true);
            const double half = magnifyHalfSpread(state->second);
            SimulatorHIDEvent::Digitizer digitizer;
            std::tie(digitizer.x, digitizer.y) = digitizerPoint({state->first.x - half, state->first.y});
            digitizer.second = digitizerPoint({state->first.x + half, state->first.y});
            digitizer.eventType = 1;
            sendInput({digitizer});
        }
        stepPause(duration / double(steps));
    }
    magnify(center, 1, ScrollPhase::ended);
}

// ---- Apple Vision Pro -------------------------------------------------------------

std::array<float, 4> SimulatorEngine::lookDirection(NormalizedPoint point) const {
    const double x = std::clamp(point.x, 0.0, 1.0);
    const double y = std::clamp(point.y, 0.0, 1.0);
    const auto frame = video_->frameSize();
    const double aspect = frame.height > 0 ? frame.width / frame.height : defaultAspect;
    // The picture's y grows downwards, so it is flipped, and it is divided by the aspect because
    // the height is the shorter side of a wide frame. The lower limit of 0.1 keeps a frame of zero
    // width from dividing by zero.
    const double dx = 2 * x - 1, dy = (1 - 2 * y) / std::max(0.1, aspect), dz = -1;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {float(dx / length), float(dy / length), float(dz / length), 0};
}

std::array<float, 4> SimulatorEngine::handOffset(Vector moved) const {
    const auto frame = video_->frameSize();
    const double aspect = frame.height > 0 ? frame.width / frame.height : defaultAspect;
    // Sideways movement is scaled by the aspect and the vertical sign is flipped: a move of (0.1,
    // 0.1) at 16:9 gives about (0.398, -0.224).
    return {float(handTravel * moved.dx * aspect), float(-handTravel * moved.dy), 0, 0};
}

void SimulatorEngine::beginLivePinch(NormalizedPoint at) {
    const auto direction = lookDirection(at);
    // The direction is kept for the whole pinch. Later events move the hand and leave the look on
    // the point where it began.
    lock_.around([&] { visionPinch_ = LivePinch{direction, at, {0, 0}}; });
    noteInput();
    // The look goes first and the pinch follows after a moment, so there is a target to pinch. The
    // wait is part of the queued step; moves and the end use the same queue so that they don't
    // overtake it.
    enqueueInput([direction](SimulatorEngine& engine) {
        engine.sendInput({SimulatorHIDEvent::Gaze{direction, {0, 0, 0, 0}, false}});
        engine.sleep(lookBeforePinch);
        engine.sendInput({SimulatorHIDEvent::Gaze{direction, {0, 0, 0, 0}, true}});
    });
}

// A touch moves the pinch to a point (its delta from the start); a scroll
// adds its delta to the pinch's.
void SimulatorEngine::moveLivePinch(std::optional<NormalizedPoint> to, Vector by) {
    const auto pinch = lock_.around([&]() -> std::optional<LivePinch> {
        if (!visionPinch_) return std::nullopt;
        if (to)
            visionPinch_->delta = {to->x - visionPinch_->start.x, to->y - visionPinch_->start.y};
        else
            visionPinch_->delta = {visionPinch_->delta.dx + by.dx, visionPinch_->delta.dy + by.dy};
        return visionPinch_;
    });
    if (!pinch) return;
    noteInput(true);
    // The offset is the total from the start, not the last step, so the event after a lost one
    // puts the hand back in the right place.
    const auto offset = handOffset(pinch->delta);
    enqueueInput([direction = pinch->direction, offset](SimulatorEngine& engine) {
        engine.sendInput({SimulatorHIDEvent::Gaze{direction, offset, true}});
    });
}

void SimulatorEngine::endLivePinch() {
    // Clears the pinch as it is taken, so a second end does nothing and late moves are ignored.
    const auto pinch = lock_.around([&] { return std::exchange(visionPinch_, std::nullopt); });
    if (!pinch) return;
    // Released at the last offset: with a zero one the hand would jump back to the start as it
    // lets go.
    const auto offset = handOffset(pinch->delta);
    enqueueInput([direction = pinch->direction, offset](SimulatorEngine& engine) {
        engine.sleep(0.05);
        engine.sendInput({SimulatorHIDEvent::Gaze{direction, offset, false}});
        engine.noteInput();
    });
}

void SimulatorEngine::visionTap(NormalizedPoint point, double hold) {
    const auto direction = lookDirection(point);
    // The same look without a hand offset serves twice: before the pinch it places the gaze, and
    // after it, being unpinched, it is the release.
    const SimulatorGazeClient::Point look{direction, {0, 0, 0, 0}};
    noteInput();
    backend_->gazeClient()->send(SimulatorGazeClient::message(false, priv::machAbsoluteTime(), look));
    sleep(lookBeforePinch);
    sendInput({SimulatorHIDEvent::Gaze{direction, {0, 0, 0, 0}, true}});
    // A shorter hold is raised to 0.06 s, so a long press of zero duration still has a pinch
    // between look and release.
    sleep(std::max(0.06, hold));
    backend_->gazeClient()->sendConfirmed(SimulatorGazeClient::message(false, priv::machAbsoluteTime(), look));
    noteInput();
}

void SimulatorEngine::visionSwipe(const std::vector<NormalizedPoint>& path, double duration, double holdAtStart,
                                  double holdAtEnd) {
    if (path.empty()) return;
    // A path that begins outside the picture starts at its border. The later points aren't
    // clamped, and their offsets are measured from this start.
    const NormalizedPoint start{std::clamp(path.front().x, 0.0, 1.0), std::clamp(path.front().y, 0.0, 1.0)};
    const auto direction = lookDirection(start);
    // Sends one pinched position. A failure is logged and the swipe goes on; as offsets count from
    // the start, the next position makes up for the lost one.
    auto pinched = [&](std::array<float, 4> offset) {
        try {
            backend_->gazeClient()->send(
                SimulatorGazeClient::message(true, priv::machAbsoluteTime(), {direction, offset}));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            Log::info(tag() + " input dropped: " + displayDescription(error));
        }
    };

    noteInput();
    backend_->gazeClient()->send(
        SimulatorGazeClient::message(false, priv::machAbsoluteTime(), {direction, {0, 0, 0, 0}}));
    sleep(lookBeforePinch);
    sendInput({SimulatorHIDEvent::Gaze{direction, {0, 0, 0, 0}, true}});
    sleep(std::max(0.05, holdAtStart));

    const auto steps = swipeSteps(duration);
    // Kept outside the loop because the hold at the end repeats the last offset and the release
    // uses it again.
    std::array<float, 4> offset{0, 0, 0, 0};
    for (const auto& point : resampledPath(path, steps)) {
        noteInput(true, false);
        offset = handOffset({point.x - start.x, point.y - start.y});
        pinched(offset);
        stepPause(duration / double(steps));
    }
    if (holdAtEnd > 0) {
        const auto deadline = hostMediaTime() + std::min(holdAtEnd, longestWait);
        while (hostMediaTime() < deadline && !this_task::isCancelled() && !isStopped()) {
            pinched(offset);
            sleep(holdInterval);
        }
    }
    // Lets go where the hand is, so the release adds no movement of its own.
    backend_->gazeClient()->sendConfirmed(
        SimulatorGazeClient::message(false, priv::machAbsoluteTime(), {direction, offset}));
    noteInput();
}

}  // namespace tolvane
