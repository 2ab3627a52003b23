// Turning the simulated device, its slow-animation switch, settling after
// input, the cached accessibility tree and Apple TV's Back button.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/TolvaneError.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorBackend.h"
#include "simulator/SimulatorNotifications.h"
#include "simulatorengine/SimulatorEngine.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

namespace {

const char* const slowMotionState = "com.apple.UIKit.SimulatorSlowMotionAnimationState";

// Escape on the keyboard page: Apple TV's Menu.
constexpr std::uint32_t escapeUsage = 0x29;

// How often a settle that has seen no frame since the input looks for one.
constexpr double framePoll = 0.01;

}  // namespace

// ---- Rotation -----------------------------------------------------------------

std::optional<RotationNote> SimulatorEngine::rotate(DeviceOrientation orientation) {
    if (device_.isWatch())
        throw TolvaneError(AgentText(std::string("Apple Watch doesn't rotate")), ToolErrorCode::unsupported, false);
    if (platform_ == SimulatorPlatform::tvOS || platform_ == SimulatorPlatform::visionOS)
        throw TolvaneError(AgentText(device_.kindName() + " doesn't rotate: its picture is always landscape"),
                           ToolErrorCode::unsupported, false);
    requireInput();
    // The panel pictures hold what the turn draws: this input must not end that.
    noteInput(false, true);

    const std::int64_t requested = quarterTurns(orientation);
    const std::uint64_t startSerial = video_->frameSerial();
    const double start = hostMediaTime();
    const auto [serial, before] = lock_.around([&] {
        const auto previous = deviceTurns_;
        deviceTurns_ = requested;
        return std::pair(++rotationSerial_, previous);
    });
    if (panelPictures_) panelPictures_->markChange();

    try {
        backend_->setOrientation(orientation);
    } catch (...) {
        // A later rotation owns the turns by now: leave them to it.
        lock_.around([&, s = serial, b = before] {
            if (rotationSerial_ == s) deviceTurns_ = b;
        });
        throw;
    }

    for (;;) {
        const double elapsed = hostMediaTime() - start;
        if (elapsed >= 3) break;
        const std::uint64_t arrived = video_->frameSerial() - startSerial;
        const bool settled = arrived >= 3 && video_->secondsSinceLastFrame() >= 0.3;
        const bool silent = arrived == 0 && elapsed > 0.6;
        bool waiting = video_->frameTurns() != video_->quarterTurns() || (!settled && !silent);
        if (!waiting && elapsed < 1.5) {
            const auto reported = lock_.around([&] { return orientationTurns_; });
            waiting = !reported || *reported != requested;
        }
        if (!waiting) break;
        sleep(0.05);
    }
    noteInput(false, true);
    return std::nullopt;
}

std::vector<DeviceOrientation> SimulatorEngine::orientations() const {
    return backend_->orientations();
}

std::optional<FoldPosture> SimulatorEngine::foldPosture() const {
    return backend_->foldPosture();
}

// ---- Slow animations ------------------------------------------------------------

bool SimulatorEngine::slowAnimations() {
    return simulatorNotifyState(device_.udid.text(), slowMotionState) != 0;
}

bool SimulatorEngine::setSlowAnimations(bool on) {
    setSimulatorNotifyState(device_.udid.text(), slowMotionState, on ? 1 : 0);
    if (slowAnimations() == on) return on;
    throw TolvaneError(
        AgentText(device_.name + (on ? " kept its animations at their speed" : " kept its animations slow")));
}

// ---- Settling and the cached tree ------------------------------------------------

void SimulatorEngine::settle() { settleWatching({}); }

void SimulatorEngine::settleWatching(const std::function<void()>& newPicture) {
    if (platform_ == SimulatorPlatform::visionOS) {
        settleByPicture();
        return;
    }
    const double last = lock_.around([&] { return lastInput_; });
    const double start = hostMediaTime();
    const double end = std::min(last + inputForgotten, start + longestSettle);
    double told = 0;
    for (;;) {
        const double now = hostMediaTime();
        if (now >= end) return;
        const double frame = video_->lastFrame();
        // Before the first frame, as with none since the input.
        const bool framed = frame > 0 && frame > last;
        const double quiet = framed ? frame + quietAfterFrame : last + quietWithoutFrame;
        if (now >= quiet) return;
        if (framed && frame != told) {
            // The picture that the screen settles on unless another
            // follows: what is read of it can be read while the wait goes on.
            told = frame;
            readTreeMeanwhile();
            if (newPicture) newPicture();
            continue;
        }
        // A later frame only moves the quiet moment on, so the wait goes
        // right up to it. Without a frame yet, one may come at any moment
        // and start a quiet spell that ends before the input's: it is looked
        // for often enough to wait out that spell and no more. Never less
        // than a millisecond, which a clock that moves only for sleepers
        // would otherwise never get past.
        sleep(std::max(std::min({quiet, end, framed ? quiet : now + framePoll}) - now, 0.001));
    }
}

AccessibilityTree SimulatorEngine::accessibilityTree(bool current) {
    if (current) settle();
    // The cached tree when it was read after the last input and frame, or
    // the failure of a read since the last input.
    auto known = [&]() -> std::optional<AccessibilityTree> {
        auto [cached, failure, last] =
            lock_.around([&] { return std::tuple(accessibility_, accessibilityFailure_, lastInput_); });
        const double sinceFrame = video_->secondsSinceLastFrame();
        const double now = hostMediaTime();
        // Before the first frame every tree is later than the last one.
        if (cached && cached->asOf > last && (std::isinf(sinceFrame) || cached->asOf > now - sinceFrame))
            return cached;
        if (failure && failure->second > last && now - failure->second < 30)
            throw TolvaneError(AgentText(failure->first.message(device_.name)));
        return std::nullopt;
    };
    if (auto tree = known()) return *std::move(tree);
    // A read started after the last input and frame reads what a read
    // started now would: it is waited for rather than doubled.
    const auto [meanwhile, startedAt, last] =
        lock_.around([&] { return std::tuple(treeReadMeanwhile_, treeReadMeanwhileAt_, lastInput_); });
    if (meanwhile.valid() && startedAt > last && startedAt > video_->lastFrame()) {
        meanwhile.wait();
        if (auto tree = known()) return *std::move(tree);
    }
    return readAccessibilityTree();
}

void SimulatorEngine::readTreeMeanwhile() {
    if (platform_ == SimulatorPlatform::visionOS) return;
    const bool running =
        lock_.around([&] { return treeReadMeanwhile_.valid() && !treeReadMeanwhile_.waitFor(std::chrono::seconds(0)); });
    if (running) return;
    // Stamped before the read asks, so a read that counts as after a frame is.
    const double startedAt = hostMediaTime();
    auto read = Task<>::detached(
        [self = shared_from_this()] {
            try {
                self->readAccessibilityTree(false);
            } catch (...) {
                // The reading after the settle reads again, and tells.
            }
        },
        "tolvane.simulator.tree-meanwhile");
    lock_.around([&] {
        treeReadMeanwhile_ = std::move(read);
        treeReadMeanwhileAt_ = startedAt;
    });
}

// ---- Back --------------------------------------------------------------------------

bool SimulatorEngine::hasBackButton() const {
    return platform_ == SimulatorPlatform::tvOS;
}

void SimulatorEngine::goBack() {
    if (platform_ != SimulatorPlatform::tvOS)
        throw TolvaneError(AgentText(device_.name + " has no Back button"), ToolErrorCode::unsupported, false);
    // The remote's Menu: a key press that wakes a sleeping TV first.
    remoteKeyPress(escapeUsage);
}

}  // namespace tolvane
