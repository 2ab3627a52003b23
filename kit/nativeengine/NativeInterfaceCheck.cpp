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
    const auto held = lock_.around([&] { return accessibility_; });
    // The whole panel's tree says nothing about the app while the inner screen shows.
    auto tellsNothing = [this](const AccessibilityTree& tree) {
        return tree.describesPanel() && lock_.around([&] { return innerShown_ == true; });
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
    const auto change = lock_.around([&] { return interfaceChange(tree, *turns); });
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
    if (!foldsSeen_ || (display_.pixels.width == 0 && display_.pixels.height == 0) || !displayReport_)
        return std::nullopt;
    if (innerShown_ == true && tree.describesPanel()) return std::nullopt;
    if (!(tree.asOf > displayTurnedAt_ + settlesAfterTurn) || tree.asOf < interfaceCheck_.treeAsOf)
        return std::nullopt;
    interfaceCheck_.treeAsOf = tree.asOf;

    const std::int64_t reported = reportedTurnsLocked();
    const std::int64_t previous = treeInterface_ ? treeInterface_->turns : reported;
    if (turns == reported) {
        treeInterface_.reset();
    } else {
        treeInterface_ = TreeInterface{display_.id, display_.rotation, turns};
        reportContradicted_ = true;
    }
    if (previous == turns) return std::nullopt;
    return NativeInterfaceChange{previous, reported, *displayReport_};
}

AccessibilityTree NativeEngine::fittedToInnerScreen(AccessibilityTree tree) const {
    // Only the inner screen's trees need it: they describe the inner panel,
    // which stands a quarter turn from the cover that the device's own
    // orientation names.
    const auto points = innerScreenPointsLocked();
    if (!points) return tree;
    return tree.withDisplay(*points, orientationTurns_);
}

void NativeEngine::checkReceivedTree(const AccessibilityTree& tree) {
    if (!checkInterface(tree)) return;
    const double until = hostMediaTime() + turnedFramesWait;
    while (video_->frameTurns() != video_->quarterTurns() && hostMediaTime() < until) pause(turnedFramesPoll);
}

std::optional<std::int64_t> NativeEngine::answer(double within, std::function<std::optional<std::int64_t>()> operation) {
    Waiter<std::optional<std::int64_t>> answered;
    Task<>::spawn(
        [answered, operation = std::move(operation)] {
            std::optional<std::int64_t> value;
            try {
                value = operation();
            } catch (const std::exception&) {
            }
            answered.resolve(value);
        },
        "tolvane.native.answer");
    const double limit = std::isfinite(within) ? std::clamp(within, 0.0, 3600.0) : 0.0;
    const auto got = answered.waitFor(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(limit + answerGrace)));
    return got ? *got : std::nullopt;
}

}  // namespace tolvane
