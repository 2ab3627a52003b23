// The interface check of a real device's engine: on a device that reports
// its pose, iOS's display report can go on naming the old orientation while
// the app in front has turned. The app's accessibility tree tells how its
// interface really stands; while the two disagree the app wins, so that the
// mirror and the mapping of taps follow the app.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

// A tree is taken to show the turned interface only this long after the
// report's rotation or display changed.
constexpr double settlesAfterTurn = 0.5;
// The pause after the bridge had no newer tree.
constexpr double unchangedPause = 0.05;
// How long a check that turned the picture waits for frames at the new turns.
constexpr double turnedFramesWait = 0.5;
constexpr double turnedFramesPoll = 0.02;
// How long after its limit answer() still takes the operation's answer.
constexpr double answerGrace = 0.05;

std::string degrees(std::int64_t turns) { return std::to_string(turns * 90) + "°"; }

}  // namespace

std::optional<std::int64_t> NativeEngine::interfaceTurns(double within, double newerThan) {
    const double began = hostMediaTime();
    const auto held = state_->lock_.around([&] { return state_->accessibility_; });
    // The whole panel's tree says nothing about the app while the inner screen shows.
    auto tellsNothing = [this](const AccessibilityTree& tree) {
        return tree.describesPanel() && state_->lock_.around([&] { return state_->innerShown_ == true; });
    };

    if (held && held->asOf >= newerThan && !tellsNothing(*held))
        if (const auto turns = held->interfaceTurns()) {
            checkInterface(*held);
            return turns;
        }
    std::optional<std::uint64_t> pastGeneration;
    if (held) pastGeneration = held->generation;

    for (;;) {
        const double remaining = within + began - hostMediaTime();
        if (!(remaining > 0)) return std::nullopt;
        TreeAnswer reply;
        try {
            reply = requestTree(pastGeneration, true, remaining);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!reply.tree) {
            pause(unchangedPause);
            continue;
        }
        if (reply.tree->asOf >= newerThan) {
            // requestTree has already run the check on it.
            if (tellsNothing(*reply.tree)) return std::nullopt;
            return reply.tree->interfaceTurns();
        }
        pastGeneration = reply.tree->generation;
    }
}

bool NativeEngine::checkInterface(const AccessibilityTree& tree) {
    const auto turns = tree.interfaceTurns();
    if (!turns) return false;
    const auto change = state_->lock_.around([&] { return interfaceChange(tree, *turns); });
    if (!change) return false;
    if (*turns == change->reported)
        Log::info(logPrefix() + "interface: the app in front is at " + degrees(*turns) +
                  ", as iOS's display report says again");
    else
        Log::info(logPrefix() + "interface: the app in front is at " + degrees(*turns) + " (was " +
                  degrees(change->previous) + ") while iOS's display report stays at " + degrees(change->reported) +
                  ": the mirror follows the app");
    applyDisplayReport(change->report);
    return true;
}

std::optional<NativeInterfaceChange> NativeEngine::interfaceChange(const AccessibilityTree& tree, std::int64_t turns) {
    if (!state_->foldsSeen_ || (state_->display_.pixels.width == 0 && state_->display_.pixels.height == 0) ||
        !state_->displayReport_)
        return std::nullopt;
    if (state_->innerShown_ == true && tree.describesPanel()) return std::nullopt;
    if (!(tree.asOf > state_->displayTurnedAt_ + settlesAfterTurn) ||
        tree.asOf < state_->interfaceCheck_.treeAsOf)
        return std::nullopt;
    state_->interfaceCheck_.treeAsOf = tree.asOf;

    const std::int64_t reported = reportedTurnsLocked();
    const std::int64_t previous = state_->treeInterface_ ? state_->treeInterface_->turns : reported;
    if (turns == reported) {
        state_->treeInterface_.reset();
    } else {
        state_->treeInterface_ = State::TreeInterface{state_->display_.id, state_->display_.rotation, turns};
        state_->reportContradicted_ = true;
    }
    if (previous == turns) return std::nullopt;
    return NativeInterfaceChange{previous, reported, *state_->displayReport_};
}

AccessibilityTree NativeEngine::fittedToInnerScreen(AccessibilityTree tree) const {
    // Only the inner screen's trees need it: they describe the inner panel,
    // which stands a quarter turn from the cover that the device's own
    // orientation names.
    const auto points = innerScreenPointsLocked();
    if (!points) return tree;
    return tree.withDisplay(*points, state_->orientationTurns_);
}

void NativeEngine::checkReceivedTree(const AccessibilityTree& tree) {
    if (!checkInterface(tree)) return;
    const double until = hostMediaTime() + turnedFramesWait;
    while (state_->video_->frameTurns() != state_->video_->quarterTurns() && hostMediaTime() < until)
        pause(turnedFramesPoll);
}

std::optional<std::int64_t> NativeEngine::answer(double within, std::function<std::optional<std::int64_t>()> operation) {
    Waiter<std::optional<std::int64_t>> answered;
    Task<>::spawn(
        [answered, operation = std::move(operation)] {
            // Returned, never assigned over an empty optional made before
            // the try: g++ 12 at -O1 and above drops that empty state when
            // the call assigned from throws, and the answer was garbage.
            const auto value = [&]() -> std::optional<std::int64_t> {
                try {
                    return operation();
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }();
            answered.resolve(value);
        },
        "tolvane.native.answer");
    const double limit = std::isfinite(within) ? std::clamp(within, 0.0, 3600.0) : 0.0;
    const auto got = answered.waitFor(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(limit + answerGrace)));
    return got ? *got : std::nullopt;
}

}  // namespace tolvane
