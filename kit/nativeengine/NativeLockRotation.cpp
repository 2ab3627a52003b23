// When iOS keeps the old orientation: Lock Rotation may be on, or the
// device is held upright. Unless Lock Rotation was seen off a few minutes
// ago, the engine opens Control Center, has the switch turned off, closes
// it and tries the turn once more; every result ends in a text that says
// what it did and what to do.
#include <string>

#include "engine/HardwareButton.h"
#include "engine/SystemGesture.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

// How long a look that found Lock Rotation off vouches for it.
constexpr double lockSeenOffFor = 300;
// How much earlier than it came the bridge dates a full tree.
constexpr double fullTreeBuildTime = 1.0;

// Translator's note: a rotation turned down; the device's name.
AgentText lockStillOnText(const std::string& name) {
    return AgentText::resolve(
        LocalizedString("%@ did not rotate: Lock Rotation is on. Turn it off in Control Center, then rotate again.",
                        {name}));
}

// The note of a second attempt that worked; the device's name.
RotationNote lockTurnedOffNote(const std::string& name) {
    return RotationNote(RotationNote::Kind::lockRotationTurnedOff,
                        AgentText::resolve(LocalizedString(
                            "Lock Rotation was on: Tolvane turned it off in Control Center to rotate %@.", {name})));
}

AgentText stayedReason(const char* pattern, DeviceOrientation orientation) {
    return AgentText::resolve(LocalizedString(pattern, {std::string(rawValue(orientation))}));
}

}  // namespace

NativeEngine::LockRotationResult NativeEngine::turnOffRotationLockThroughControlCenter() {
    LockRotationResult result = LockRotationResult::noSwitch;
    try {
        // The bridge dates a full tree a second before it came (the device
        // spent that long building it): one that came after the gesture
        // began is dated after this.
        const double began = hostMediaTime() - fullTreeBuildTime;
        perform(SystemGesture::controlCenter);
        // Control Center slides in: its tree is read once the picture settled.
        settle();
        const auto tree = fullTree(began);
        if (tree && tree->showsControlCenter()) {
            result = turnOffRotationLock(*tree);
            try {
                press(HardwareButton::home);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
                // Control Center closes by itself on the next touch.
            }
            settle();
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // The gesture didn't go out: nothing was seen.
    }
    const double now = hostMediaTime();
    state_->lock_.around([&] {
        state_->rotation_.lockSeenOff =
            result == LockRotationResult::alreadyOff ? std::optional<double>(now) : std::optional<double>();
    });
    return result;
}

std::optional<RotationNote> NativeEngine::unlockAndRotate(DeviceOrientation orientation, const std::string& stayed,
                                                          std::int64_t serial) {
    const LockRotationResult result = turnOffRotationLockThroughControlCenter();
    switch (result) {
        case LockRotationResult::alreadyOff:
            // Held upright, then: the first failure's own text.
            throw TolvaneError(stayed);
        case LockRotationResult::stillOn:
            throw RotationRefused{lockStillOnText(state_->device_.name)};
        case LockRotationResult::noSwitch:
            throw RotationRefused{
                AgentText::resolve(LocalizedString("%@ did not rotate (%@). Turn off Lock Rotation in "
                                                   "Control Center, or, if it's standing upright, "
                                                   "lay it flat: iOS only applies a simulated rotation then.",
                                                   {state_->device_.name, stayed}))};
        case LockRotationResult::tappedUnconfirmed:
        case LockRotationResult::turnedOff: break;
    }
    const bool confirmed = result == LockRotationResult::turnedOff;
    Log::info(logPrefix() + "turned Lock Rotation off to rotate (" + (confirmed ? "confirmed" : "unconfirmed") + ")");
    setDeviceTurnsFor(serial, quarterTurns(orientation));
    try {
        applyOrientation(std::string(wireName(orientation)));
    } catch (const TolvaneError& error) {
        if (!error.message().starts_with("device stayed in")) throw;
        const LocalizedString text =
            confirmed ? LocalizedString(
                            "%@ did not rotate (%@). Tolvane turned Lock Rotation off in Control Center; "
                            "if it's standing upright, lay it flat: iOS only applies a simulated rotation "
                            "then.",
                            {state_->device_.name, error.message()})
                      : LocalizedString(
                            "%@ did not rotate (%@). Tolvane tapped Lock Rotation in Control Center: "
                            "check that it's off, and if it's standing upright, lay it flat.",
                            {state_->device_.name, error.message()});
        throw RotationRefused{AgentText::resolve(text)};
    }
    return lockTurnedOffNote(state_->device_.name);
}

std::optional<RotationNote> NativeEngine::unlockAndTurnPose(DeviceOrientation orientation, bool innerShown,
                                                            std::optional<std::int64_t> previousTurns,
                                                            std::int64_t serial,
                                                            const std::optional<RotationNote>& poseNote) {
    const std::int64_t target = quarterTurns(orientation);
    const auto seenOff = state_->lock_.around([&] { return state_->rotation_.lockSeenOff; });
    if (seenOff && hostMediaTime() - *seenOff < lockSeenOffFor)
        return screenStayedNote(
                   stayedReason("the app in front may not turn to %@ (Lock Rotation was off a few minutes ago)",
                                orientation))
            .adding(poseNote);

    setDeviceTurnsFor(serial, previousTurns);
    const LockRotationResult result = turnOffRotationLockThroughControlCenter();
    switch (result) {
        case LockRotationResult::alreadyOff:
            setDeviceTurnsFor(serial, target);
            return screenStayedNote(stayedReason("the app in front doesn't turn to %@ (Lock Rotation is off)",
                                                 orientation))
                .adding(poseNote);
        case LockRotationResult::stillOn:
            throw RotationRefused{lockStillOnText(state_->device_.name)};
        case LockRotationResult::noSwitch:
            setDeviceTurnsFor(serial, target);
            return screenStayedNote(stayedReason("the app in front may not turn to %@, or Lock Rotation is on "
                                                 "(Control Center didn't show)",
                                                 orientation))
                .adding(poseNote);
        case LockRotationResult::tappedUnconfirmed:
        case LockRotationResult::turnedOff: break;
    }
    const bool confirmed = result == LockRotationResult::turnedOff;
    Log::info(logPrefix() + "turned Lock Rotation off to rotate (" + (confirmed ? "confirmed" : "unconfirmed") + ")");
    setDeviceTurnsFor(serial, target);
    const RotationNote lockNote = lockTurnedOffNote(state_->device_.name);
    const PoseTurnOutcome outcome = turnPose(orientation, innerShown);
    if (outcome == PoseTurnOutcome::turned) return lockNote.adding(displayReportNote()).adding(poseNote);
    if (!confirmed)
        throw RotationRefused{
            AgentText::resolve(LocalizedString("%@ did not rotate. Tolvane tapped Lock Rotation in Control "
                                               "Center: check that it's off, then rotate again.",
                                               {state_->device_.name}))};
    return lockNote.adding(screenStayedNote(stayedReason("the app in front doesn't turn to %@", orientation)))
        .adding(poseNote);
}

}  // namespace tolvane
