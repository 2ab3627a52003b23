// Touches, gestures and the settle after input, and the input primitives
// the key and text operations share. Every message goes through the
// backend, which writes them in order on the control socket; nothing here
// serialises two gestures against each other.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>

#include "androidengine/AndroidEngine.h"
#include "engine/GestureHelpers.h"
#include "engine/GestureState.h"
#include "foundation/Clock.h"
#include "foundation/HostWords.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

using ScrcpyProtocol::KeyAction;
using ScrcpyProtocol::TouchAction;

constexpr std::int32_t wakeUpKey = 224;  // KEYCODE_WAKEUP
constexpr double wakeInterval = 1.0;
constexpr double keyHold = 0.03;
constexpr double tapHold = 0.05;
constexpr double doubleTapGap = 0.08;
constexpr double stepLength = 0.016;
constexpr auto holdInterval = std::chrono::milliseconds(16);
constexpr double longestWait = 3600;
constexpr double magnifySpread = 150;
constexpr double pinchSpread = 100;
// How far the fingers of a two-finger gesture may stand from the center, as
// a fraction of the screen's longer side.
constexpr double widestFinger = 0.48;
// Settle: input older than this is not waited for; no wait is longer.
constexpr double inputForgotten = 3;
constexpr double longestSettle = 1.5;
constexpr double quietAfterFrame = 0.3;
constexpr double quietWithoutFrame = 0.6;
constexpr auto settlePoll = std::chrono::milliseconds(50);

bool landscape(const Size& size) { return size.height < size.width; }

// A screen fraction as a pixel column or row of a frame side.
std::int32_t framePixel(double fraction, double side) {
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return static_cast<std::int32_t>(std::trunc(std::min(side - 1, f * side)));
}

// The finger's action for a phase of a scroll or a pinch.
TouchAction fingerAction(ScrollPhase phase) {
    switch (phase) {
        case ScrollPhase::began: return TouchAction::down;
        case ScrollPhase::changed: return TouchAction::move;
        case ScrollPhase::ended: return TouchAction::up;
    }
    return TouchAction::move;
}

}  // namespace

// ---- Primitives ------------------------------------------------------------------

void AndroidEngine::requireInputReady() const {
    const auto [ready, ended, said] =
        lock_.around([&] { return std::tuple(status_.inputReady, connectionEnded_, status_.message); });
    if (ready) return;
    // A connection that ended (the phone unplugged, its adb link or the
    // mirror's process gone) doesn't come back by waiting: the agent hears
    // that, and what to do, rather than "yet".
    // An emulator comes back through start_simulator, not a cable.
    if (ended && device_.isEmulator())
        throw TolvaneError::localized(
            LocalizedString("Input isn't ready on %@: the emulator's connection to " TOLVANE_THIS_COMPUTER
                            " ended (%@). Call start_simulator (simulator=\"%@\") to start it again, then call "
                            "again.",
                            {device_.name, said, device_.name}),
            ToolErrorCode::deviceNotReady, false);
    if (ended)
        throw TolvaneError::localized(
            LocalizedString("Input isn't ready on %@: its connection to " TOLVANE_THIS_COMPUTER
                            " ended (%@). Call list_devices: when it shows the phone Offline, reconnect it (check "
                            "the cable, or unplug it and plug it back in), then call again.",
                            {device_.name, said}),
            ToolErrorCode::deviceNotReady, false);
    throw TolvaneError::localized(LocalizedString("Input isn't ready on %@ yet", {device_.name}));
}

void AndroidEngine::wakePhone() {
    if (!isPhone()) return;
    const bool due = lock_.around([&] {
        const double now = hostMediaTime();
        if (now - lastWake_ < wakeInterval) return false;
        lastWake_ = now;
        return true;
    });
    if (!due) return;
    send(ScrcpyProtocol::key(KeyAction::down, wakeUpKey, 0));
    send(ScrcpyProtocol::key(KeyAction::up, wakeUpKey, 0));
}

Size AndroidEngine::touchFrameSize() const {
    const Size video = rotation_->videoSize();
    if (emulatorPicture_ && video.width > 0) {
        if (const auto display = rotation_->display()) {
            const Size pixels = display->pixels;
            if (landscape(pixels) != landscape(video)) return {pixels.height, pixels.width};
            return pixels;
        }
    }
    return video;
}

Size AndroidEngine::screenPoints() const {
    return pointSize(rotation_->display(), rotation_->videoSize());
}

void AndroidEngine::sendTouch(TouchAction action, std::uint64_t pointer, double x, double y) {
    const Size frame = lock_.around([&] { return touchFrameSize(); });
    if (!(frame.width > 0)) return;
    const auto px = framePixel(x, frame.width);
    const auto py = framePixel(y, frame.height);
    // A finger that moves while down keeps the mirror's input time.
    if (action == TouchAction::move)
        lock_.around([&] { lastInput_ = hostMediaTime(); });
    else
        noteInput();
    send(ScrcpyProtocol::touch(action, pointer, px, py, frame.width, frame.height));
}

void AndroidEngine::pressKeyCode(std::int32_t keyCode, std::int32_t meta) {
    noteInput();
    send(ScrcpyProtocol::key(KeyAction::down, keyCode, meta));
    pause(keyHold);
    send(ScrcpyProtocol::key(KeyAction::up, keyCode, meta));
    noteInput();
}

void AndroidEngine::pause(double seconds) {
    if (!(seconds >= 0 && seconds <= longestWait)) return;
    try {
        this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    } catch (const CancellationError&) {
    }
}

std::int64_t AndroidEngine::pathSteps(double duration) {
    const double steps = std::trunc(duration / stepLength);
    // A path longer than the longest pause would only send its moves at
    // once: it gets no more steps than an hour's.
    if (!(steps >= 3)) return 2;
    return static_cast<std::int64_t>(std::min(steps, std::trunc(longestWait / stepLength)));
}

void AndroidEngine::holdTouch(NormalizedPoint at, double seconds) {
    if (!(std::isfinite(seconds) && seconds > 0)) return;
    const auto clock = Clock::shared();
    const auto deadline = clock->now() + std::chrono::duration_cast<Clock::WallTime::duration>(
                                             std::chrono::duration<double>(std::min(seconds, longestWait)));
    while (clock->now() < deadline && !this_task::isCancelled() && !isStopped()) {
        sendTouch(TouchAction::move, 0, at.x, at.y);
        try {
            this_task::sleep(holdInterval);
        } catch (const CancellationError&) {
        }
    }
}

// ---- Live input from the mirror ---------------------------------------------------------

void AndroidEngine::touch(TouchPhase phase, NormalizedPoint at, double) {
    switch (phase) {
        case TouchPhase::began:
            wakePhone();
            lock_.around([&] { liveTouch_ = true; });
            sendTouch(TouchAction::down, 0, at.x, at.y);
            return;
        case TouchPhase::moved:
            if (!lock_.around([&] { return liveTouch_; })) return;
            sendTouch(TouchAction::move, 0, at.x, at.y);
            return;
        case TouchPhase::ended:
        case TouchPhase::cancelled:
            if (!lock_.around([&] { return std::exchange(liveTouch_, false); })) return;
            sendTouch(TouchAction::up, 0, at.x, at.y);
            return;
    }
}

void AndroidEngine::scroll(NormalizedPoint at, Vector delta, ScrollPhase phase) {
    if (phase == ScrollPhase::began) wakePhone();
    const auto finger = lock_.around([&] { return liveScrollStep(scrollAnchor_, at, delta, phase); });
    if (finger) sendTouch(fingerAction(phase), 0, finger->x, finger->y);
}

void AndroidEngine::pinchStep(ScrollPhase phase, NormalizedPoint center, double factor, double spread) {
    const auto state = lock_.around([&] { return liveMagnifyStep(magnifyState_, phase, center, factor, spread); });
    if (!state) return;
    const auto action = fingerAction(phase);
    const Size screen = screenPoints();
    const double d = state->scale * state->radius / std::max(1.0, std::max(screen.width, screen.height));
    const bool upright = !(screen.width > screen.height);
    const double along = upright ? state->center.y : state->center.x;
    double c = 0, offset = 0;
    if (!(d <= widestFinger)) {  // a spread that is not a number stands widest too
        c = std::clamp(along, 0.48, 0.52);
        offset = widestFinger;
    } else {
        c = std::clamp(along, d, 1 - d);
        offset = d;
    }
    auto at = [&](double position) {
        return upright ? NormalizedPoint{state->center.x, position} : NormalizedPoint{position, state->center.y};
    };
    const auto first = at(c - offset);
    const auto second = at(c + offset);
    if (action == TouchAction::up) {
        sendTouch(action, 1, second.x, second.y);
        sendTouch(action, 0, first.x, first.y);
    } else {
        sendTouch(action, 0, first.x, first.y);
        sendTouch(action, 1, second.x, second.y);
    }
}

void AndroidEngine::magnify(NormalizedPoint at, double scale, ScrollPhase phase) {
    pinchStep(phase, at, scale, magnifySpread);
}

// ---- Gestures of the tools ---------------------------------------------------------------

void AndroidEngine::tap(NormalizedPoint point) {
    requireInputReady();
    wakePhone();
    const auto turn = holdInput();
    sendTouch(TouchAction::down, 0, point.x, point.y);
    pause(tapHold);
    sendTouch(TouchAction::up, 0, point.x, point.y);
}

void AndroidEngine::doubleTap(NormalizedPoint point) {
    requireInputReady();
    wakePhone();
    // Both taps in one turn: another touch between them would make neither
    // a double tap.
    const auto turn = holdInput();
    for (int taps = 0; taps < 2; ++taps) {
        if (taps > 0) {
            pause(doubleTapGap);
            requireInputReady();
            wakePhone();
        }
        sendTouch(TouchAction::down, 0, point.x, point.y);
        pause(tapHold);
        sendTouch(TouchAction::up, 0, point.x, point.y);
    }
}

void AndroidEngine::longPress(NormalizedPoint point, double duration) {
    requireInputReady();
    wakePhone();
    const auto turn = holdInput();
    sendTouch(TouchAction::down, 0, point.x, point.y);
    holdTouch(point, duration);
    sendTouch(TouchAction::up, 0, point.x, point.y);
}

void AndroidEngine::swipe(const std::vector<NormalizedPoint>& points, double duration, double holdAtEnd) {
    requireInputReady();
    if (points.empty()) return;
    const auto steps = pathSteps(duration);
    wakePhone();
    const auto turn = holdInput();
    sendTouch(TouchAction::down, 0, points.front().x, points.front().y);
    for (const auto& point : resampledPath(points, steps)) {
        sendTouch(TouchAction::move, 0, point.x, point.y);
        pause(duration / double(steps));
    }
    holdTouch(points.back(), holdAtEnd);
    sendTouch(TouchAction::up, 0, points.back().x, points.back().y);
}

void AndroidEngine::drag(NormalizedPoint from, NormalizedPoint to, double holdAtStart, double duration,
                         double holdAtEnd) {
    requireInputReady();
    wakePhone();
    const auto turn = holdInput();
    sendTouch(TouchAction::down, 0, from.x, from.y);
    holdTouch(from, holdAtStart);
    const auto steps = pathSteps(duration);
    const NormalizedPoint path[] = {from, to};
    for (const auto& point : resampledPath(path, steps)) {
        sendTouch(TouchAction::move, 0, point.x, point.y);
        pause(duration / double(steps));
    }
    holdTouch(to, holdAtEnd);
    sendTouch(TouchAction::up, 0, to.x, to.y);
}

void AndroidEngine::twoFingers(const std::vector<NormalizedPoint>& first, const std::vector<NormalizedPoint>& second,
                               double duration) {
    requireInputReady();
    wakePhone();
    if (first.empty() || second.empty()) return;
    const auto steps = pathSteps(duration);
    const auto turn = holdInput();
    sendTouch(TouchAction::down, 0, first.front().x, first.front().y);
    sendTouch(TouchAction::down, 1, second.front().x, second.front().y);
    const auto a = resampledPath(first, steps);
    const auto b = resampledPath(second, steps);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        sendTouch(TouchAction::move, 0, a[i].x, a[i].y);
        sendTouch(TouchAction::move, 1, b[i].x, b[i].y);
        pause(duration / double(steps));
    }
    sendTouch(TouchAction::up, 1, second.back().x, second.back().y);
    sendTouch(TouchAction::up, 0, first.back().x, first.back().y);
}

NormalizedPoint AndroidEngine::pinchCentre(NormalizedPoint center, double scale) {
    const Size screen = screenPoints();
    const double widest = std::max(1.0, scale) * pinchSpread / std::min(1.0, scale) /
                          std::max(1.0, std::max(screen.width, screen.height));
    const bool upright = !(screen.width > screen.height);
    double& along = upright ? center.y : center.x;
    if (!std::isfinite(along)) return center;
    along = widest <= widestFinger ? std::clamp(along, widest, 1 - widest) : std::clamp(along, 0.48, 0.52);
    return center;
}

void AndroidEngine::pinch(NormalizedPoint center, double scale, double duration) {
    requireInputReady();
    wakePhone();
    const auto turn = holdInput();
    // A pinch that closes starts wider, so that it ends at the usual spread.
    pinchStep(ScrollPhase::began, center, 1, pinchSpread / std::min(1.0, scale));
    const auto steps = pathSteps(duration);
    const double factor = std::pow(scale, 1.0 / double(steps));
    for (std::int64_t i = 0; i < steps; ++i) {
        pinchStep(ScrollPhase::changed, center, factor, 0);
        pause(duration / double(steps));
    }
    pinchStep(ScrollPhase::ended, center, 1, 0);
}

// ---- Settle --------------------------------------------------------------------------------

void AndroidEngine::settle() {
    const double last = lock_.around([&] { return lastInput_; });
    const double start = hostMediaTime();
    for (;;) {
        const double now = hostMediaTime();
        if (!(now - last < inputForgotten && now < start + longestSettle)) return;
        const double since = video_->secondsSinceLastFrame();
        const bool framedSinceInput = now - since > last;
        if (framedSinceInput ? since >= quietAfterFrame : now - last >= quietWithoutFrame) return;
        try {
            this_task::sleep(settlePoll);
        } catch (const CancellationError&) {
            return;
        }
    }
}

}  // namespace tolvane
