// Two device settings the user may change faster than the device answers:
// slowed animations and a foldable's hinge. The views always show the
// newest choice at once; the device gets the choices one at a time, always
// the newest, and a late answer never overwrites a newer choice.
#include <algorithm>
#include <cmath>

#include "appmodel/DeviceSessionWork.h"
#include "engine/AnimationSlowing.h"
#include "engine/DeviceEngine.h"
#include "engine/FoldingFacts.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// After failed reads, throttled reads wait 10 s, doubling up to 300 s.
std::chrono::seconds controlsReadWait(int failures) {
    // No failures gives the ordinary 2 s spacing. One failure gives 10 s, two give 20 s, five give
    // 160 s, and six would give 320 s but are capped at 300 s. The exponent's limit of 30 lies far
    // beyond that cap.
    if (failures <= 0) return 2s;
    const double wait = 10.0 * std::pow(2.0, std::min(failures - 1, 30));
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(wait, 300.0)));
}

constexpr auto controlsPanelCheckDelay = 2500ms;

}  // namespace

// Null when the engine doesn't implement AnimationSlowing, which callers use as the test for
// support. The pointer refers into the engine without owning it, so the background callbacks
// capture the shared engine beside it.
AnimationSlowing* DeviceSession::animationSlowing() const { return dynamic_cast<AnimationSlowing*>(engine.get()); }

// ---- Slow animations

void DeviceSession::readSlowAnimations(bool throttled) {
    auto* slowing = animationSlowing();
    // A running setter reads the value back itself when it needs to, and one read at a time is
    // enough, so either one makes this call a no-op.
    if (!slowing || !acceptsInput() || stopped_ || slowAnimationsSetter_ || readingSlowAnimations_) return;
    const auto at = now();
    // The first read has no earlier time to compare with and goes straight through, as does any
    // unthrottled one.
    if (throttled && lastSlowAnimationsRead_ && at - *lastSlowAnimationsRead_ < controlsReadWait(slowAnimationsReadFailures_))
        return;
    readingSlowAnimations_ = true;
    lastSlowAnimationsRead_ = at;
    // Remembers which choice was current when the read began. setSlowAnimations and
    // slowAnimationsChanged both raise the counter, so a read started at 4 is dropped if the
    // counter is 5 when it answers.
    const int generation = slowAnimationsGeneration_;
    auto held = engine;
    offMain<bool>([held, slowing] { return slowing->slowAnimations(); },
                  [generation](DeviceSession& self, Outcome<bool> outcome) {
                      self.readingSlowAnimations_ = false;
                      if (outcome.value) {
                          // Even an outdated answer shows that reading works, so it resets the
                          // wait before the generation is compared.
                          self.slowAnimationsReadFailures_ = 0;
                          if (generation == self.slowAnimationsGeneration_ && !self.slowAnimationsSetter_ &&
                              !self.stopped_)
                              self.slowAnimations_.value_.set(*outcome.value);
                          return;
                      }
                      // Cancellation says nothing about the device, so it doesn't lengthen the
                      // wait.
                      if (isCancellation(outcome.error)) return;
                      // Logs the first failure of a run; later ones just raise the count until a
                      // success resets it.
                      if (++self.slowAnimationsReadFailures_ == 1)
                          Log::error(self.logPrefix() + "slow animations: " + session_work::describe(outcome.error));
                  });
}

void DeviceSession::setSlowAnimations(bool on) {
    if (!animationSlowing() || !acceptsInput() || stopped_) return;
    // Taken before the new choice overwrites it, because it is the value to fall back on if the
    // device can't be changed or read.
    const auto prior = slowAnimations_.get();
    slowAnimations_.value_.set(on);
    // A single slot, not a list. If the user picks on, off, on while the first call is still
    // running, the slot ends up holding the last on, and the off is never sent.
    wantedSlowAnimations_ = on;
    ++slowAnimationsGeneration_;
    clearActionWarning();
    track("slow_animations");
    if (slowAnimationsSetter_) return;  // the running setter sends it next
    slowAnimationsSetter_ = true;
    runSlowAnimationsSetter(prior);
}

void DeviceSession::runSlowAnimationsSetter(std::optional<bool> known) {
    // The loop ends when no choice is waiting. The view then settles on known, the last value the
    // device is believed to have, which may differ from what the user picked.
    if (!wantedSlowAnimations_ || stopped_) {
        slowAnimationsSetter_ = false;
        if (!stopped_) slowAnimations_.value_.set(known);
        return;
    }
    const bool wanted = *wantedSlowAnimations_;
    wantedSlowAnimations_.reset();
    auto held = engine;
    auto* slowing = animationSlowing();
    // Asks the device what it really has after a set that didn't complete normally; stays is used
    // if that read fails as well.
    auto readBack = [held, slowing](DeviceSession& self, std::optional<bool> stays) {
        self.offMain<bool>([held, slowing] { return slowing->slowAnimations(); },
                           [stays](DeviceSession& again, Outcome<bool> read) {
                               again.slowAnimationsChanged(read.value ? read.value : stays);
                           });
    };
    offMain<bool>([held, slowing, wanted] { return slowing->setSlowAnimations(wanted); },
                  [known, wanted, readBack](DeviceSession& self, Outcome<bool> outcome) {
                      if (outcome.value) return self.slowAnimationsChanged(outcome.value);
                      if (isCancellation(outcome.error)) {
                          // A newer choice is about to be sent, so reading back the old state
                          // would just delay it.
                          if (self.wantedSlowAnimations_) return self.slowAnimationsChanged(known);
                          return readBack(self, known);
                      }
                      Log::error(self.logPrefix() + "slow animations: " + session_work::describe(outcome.error));
                      // The failed choice has already been replaced, so it is logged without a
                      // warning and the loop moves on to the newer one.
                      if (self.wantedSlowAnimations_) return self.slowAnimationsChanged(known);
                      self.showActionWarning(Localization::lookup(wanted ? "Couldn't turn on Slow Animations"
                                                                         : "Couldn't turn off Slow Animations"),
                                             outcome.error);
                      readBack(self, known);
                  });
}

void DeviceSession::slowAnimationsChanged(std::optional<bool> known) {
    // Invalidates reads begun before this answer, then reenters the setter, which either sends the
    // waiting choice or finishes.
    ++slowAnimationsGeneration_;
    slowAnimationsChanges_.value_.modify([](int& changes) { ++changes; });
    runSlowAnimationsSetter(known);
}

// ---- Hinge

void DeviceSession::requestHinge(const HingePosition& position) {
    if (stopped_) return;
    // hingeRequest_ stays set from the first position until hingeArrived clears it, so a drag
    // through many positions clears the warning and is tracked once.
    if (!hingeRequest_.get()) {
        clearActionWarning();
        track("fold_simulator");
    }
    hingeRequest_.value_.set(position);
    queuedHinge_ = position;
    if (hingeTask_) return;
    // The shared flag does two jobs: its value cancels the run, and its address identifies it when
    // hingeStep compares it with hingeTask_.
    hingeTask_ = std::make_shared<bool>(false);
    hingeStep(hingeTask_);
}

void DeviceSession::hingeStep(const std::shared_ptr<bool>& cancelled) {
    if (queuedHinge_ && !*cancelled) {
        const auto position = *queuedHinge_;
        // Emptied before the call, so whatever is in the slot when the call returns is a newer
        // position, sent by the next step.
        queuedHinge_.reset();
        auto held = engine;
        offMain<bool>(
            [held, position] {
                // The simulator engine takes the position whole; other engines get either a preset
                // posture or a plain hinge value.
                if (auto* simulator = dynamic_cast<SimulatorEngine*>(held.get()))
                    simulator->moveHinge(position);
                else if (position.kind == HingePosition::Kind::preset)
                    held->fold(position.posture);
                else
                    held->setHinge(position.value);
                return true;
            },
            [cancelled](DeviceSession& self, Outcome<bool> outcome) {
                // A failed move is reported if it was the last one wanted. With a newer position
                // queued, the next step makes this failure irrelevant.
                if (outcome.error && !self.queuedHinge_ && !self.stopped_)
                    self.showActionWarning(
                        Localization::lookup(LocalizedString("Couldn't fold %@", {self.device_.get().name})),
                        outcome.error);
                self.hingeStep(cancelled);
            });
        return;
    }
    // hingeArrived returns early while hingeTask_ is set, so the finished run has to release it
    // before the wait for arrival begins.
    if (hingeTask_ == cancelled) hingeTask_.reset();
    if (!*cancelled) awaitHingeArrival();
}

void DeviceSession::awaitHingeArrival() {
    // Marks an earlier wait as cancelled, so its late completion can't end the request that this
    // wait now belongs to.
    if (hingeArrival_) *hingeArrival_ = true;
    auto cancelled = std::make_shared<bool>(false);
    hingeArrival_ = cancelled;
    auto held = engine;
    if (auto* simulator = dynamic_cast<SimulatorEngine*>(held.get())) {
        offMain<bool>(
            [held, simulator] {
                simulator->hingeArrived();
                return true;
            },
            [cancelled](DeviceSession& self, Outcome<bool> outcome) {
                if (outcome.error && !self.hingeTask_ && !self.stopped_ && !*cancelled)
                    self.showActionWarning(
                        Localization::lookup(LocalizedString("Couldn't fold %@", {self.device_.get().name})),
                        outcome.error);
                self.hingeArrived(cancelled);
            });
        return;
    }
    // Other engines have no arrival to wait for here. Posting still lets the current callback
    // finish before hingeArrived runs.
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    MainQueue::post([weak, cancelled] {
        if (auto self = weak.lock()) self->hingeArrived(cancelled);
    });
}

void DeviceSession::hingeArrived(const std::shared_ptr<bool>& cancelled) {
    // A newer move owns the state otherwise.
    if (*cancelled || hingeTask_) return;
    // The new pose is stored before the request is cleared; the other order would leave a moment
    // with no request and the old pose.
    if (!stopped_) {
        pose_.value_.set(engine->pose());
        foldPosture_.value_.set(engine->foldPosture());
    }
    hingeRequest_.value_.set(std::nullopt);
    if (hingeArrival_ == cancelled) hingeArrival_.reset();
    checkScreenKeptOn();
}

void DeviceSession::checkScreenKeptOn() {
    auto* simulator = dynamic_cast<SimulatorEngine*>(engine.get());
    if (!simulator) return;
    // Kept for comparison after the delay: a different angle by then means the hinge has moved and
    // the check no longer applies.
    const auto shown = hingeAngle();
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    Task<>::detached(
        [weak, shown] {
            try {
                Clock::shared()->sleep(controlsPanelCheckDelay);
            } catch (const CancellationError&) {
            }
            // The sleep runs on a detached task, so the check returns to the main queue before
            // touching session state. The weak pointer lets the session go away during the wait.
            MainQueue::post([weak, shown] {
                auto self = weak.lock();
                if (!self || self->stopped_ || self->hingeTask_ || self->hingeArrival_ || self->hingeAngle() != shown)
                    return;
                auto* panels = dynamic_cast<PanelKeeping*>(self->engine.get());
                // An engine without PanelKeeping, or one with nothing to report, gives an empty
                // value and no warning.
                const auto keptOn = panels ? panels->screenKeptOn() : std::nullopt;
                if (!keptOn) return;
                const bool inner = *keptOn == "inner";
                self->setActionWarning(ActionWarning{
                    Uuid::random().string(),
                    Localization::lookup(inner ? "Cover Screen Stayed Off" : "Inner Screen Stayed Off"),
                    Localization::lookup(inner ? "The iPhone Duo simulator kept its inner screen on after closing, as "
                                                 "it sometimes does. Restarting it fixes this."
                                               : "The iPhone Duo simulator kept its cover screen on after opening, as "
                                                 "it sometimes does. Restarting it fixes this."),
                    true, true});
            });
        },
        "tolvane.session.panels");
}

}  // namespace tolvane
