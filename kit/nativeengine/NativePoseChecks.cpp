// Turning a device that reports its pose (a foldable): the hinge held so
// that the device stops following its own sensors while it is mirrored,
// the orientation picked through its pose controls, and whether the screen
// really turned, read from iOS's display report and, while the report
// lags, from the app in front. A fold that moves the mirror to the other
// screen during the turn is put back.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/QuarterTurns.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"
#include "simulator/SimulatorPanels.h"

namespace tolvane {

namespace {

// The hinge angle a posture stands for: closed, part way, open flat.
std::optional<double> postureAngle(std::optional<std::int64_t> posture) {
    // An absent posture, or one outside 1 to 3, gives no angle, so holdPose falls through to its
    // default for the screen that is showing.
    if (!posture) return std::nullopt;
    switch (*posture) {
        case 1: return 0.0;
        case 2: return 130.0;
        case 3: return 180.0;
        default: return std::nullopt;
    }
}

// Whole degrees, halves away from zero.
std::string wholeDegrees(double degrees) { return std::to_string(std::lround(degrees)); }

// Quarter turns as degrees for the log: 3 gives "270".
std::string degreesOf(std::int64_t turns) { return std::to_string(turns * 90); }

}  // namespace

// Adds the turns in the display's report to the panel's own and wraps the sum, so 3 + 2 = 5 comes
// out as 1. As the name says, callers hold the engine's lock: both parts are read from display_
// and must belong to the same report.
std::int64_t NativeEngine::reportedTurnsLocked() const {
    return quarterTurnsModulo4(DisplayInfo::turnsOf(state_->display_.rotation) +
                               state_->display_.panelTurns());
}

// Runs after rotate() has already set the device turns to the target. The fold is held first, then
// the orientation is sent, and the outcome decides the rest. The note from holdPose is passed
// along on each path that returns, because it is made only the first time a hinge is sent and
// would otherwise be lost.
std::optional<RotationNote> NativeEngine::rotateByPose(DeviceOrientation orientation,
                                                       std::optional<std::int64_t> previousTurns, std::int64_t serial) {
    // Read once and used for the whole turn: the default hinge, the control's value and the check
    // for a moved mirror all refer to the screen that was showing at the start. Anything but true
    // counts as the cover.
    const bool inner = state_->lock_.around([&] { return state_->innerShown_ == true; });
    const auto poseNote = holdPose(inner);
    switch (turnPose(orientation, inner)) {
        case PoseTurnOutcome::turned: {
            if (auto reportNote = displayReportNote()) return reportNote->adding(poseNote);
            return poseNote;
        }
        case PoseTurnOutcome::stayed:
            return unlockAndTurnPose(orientation, inner, previousTurns, serial, poseNote);
        case PoseTurnOutcome::unconfirmed: break;
    }
    // This path returns normally, so rotate()'s undo on failure doesn't run and the device turns
    // have to be put back here. The serial keeps that from overwriting a newer rotation's turns.
    setDeviceTurnsFor(serial, previousTurns);
    return unconfirmedTurnNote(orientation).adding(poseNote);
}

// Sends the hinge angle and wakes the picker unless both have been done. A note comes back only
// when no hinge had been sent before; waking the picker again with a known hinge is silent.
std::optional<RotationNote> NativeEngine::holdPose(bool innerShown) {
    struct Held {
        std::optional<double> hinge;
        bool woken;
        std::optional<DevicePose> pose;
    };
    // The three values are copied under one lock so that they fit together; the requests below
    // then run without holding it.
    const Held held = state_->lock_.around([&] {
        return Held{state_->hingeSent_, state_->rotation_.pickerWoken, state_->pose_};
    });
    if (held.hinge && held.woken) return std::nullopt;

    // The angle comes from the first source that has one: the hinge sent earlier, the angle in the
    // reported pose, the posture, then the default for the screen. A pose with posture 2 and no
    // angle gives 130; no pose at all on the inner screen gives 180. Putting the sent hinge first
    // keeps a repeated wake from changing the fold.
    double angle = innerShown ? 180.0 : 0.0;
    if (held.hinge)
        angle = *held.hinge;
    else if (held.pose && held.pose->hingeAngle)
        angle = *held.pose->hingeAngle;
    else if (const auto fromPosture = postureAngle(held.pose ? held.pose->posture : std::nullopt))
        angle = *fromPosture;

    nlohmann::json hinge{{"op", "set_pose"}, {"hinge", angle}};
    if (!held.woken) hinge["wake"] = true;
    request(hinge, 10);
    const bool first = !held.hinge;
    if (first) {
        // The picker takes the hinge once it is awake: the first one goes again.
        pause(0.15);
        request({{"op", "set_pose"}, {"hinge", angle}}, 10);
    }
    // Recorded only once the requests have gone through: if one throws, both values stay as they
    // were and the next rotation tries again.
    state_->lock_.around([&] {
        state_->hingeSent_ = angle;
        state_->rotation_.pickerWoken = true;
    });
    Log::info(logPrefix() + "rotate: orientation picker woken, hinge " + wholeDegrees(angle) + "\u00b0 " +
              (first ? "held" : "sent again") + " before the first orientation");
    if (!first) return std::nullopt;
    return RotationNote(
        RotationNote::Kind::holdsPose,
        AgentText::resolve(LocalizedString(
            "%@ now holds its fold (%@\u00b0) and orientation in place of its sensors while it's "
            "mirrored, as after fold: folding or turning it by hand does nothing until mirroring stops.",
            {state_->device_.name, wholeDegrees(angle)})));
}

// Sends the orientation, then polls until the mirror's turns match, for about 4 seconds plus
// whatever a running request or question adds. The app in front is asked once per send, and its
// answer decides the outcome only when time is up. Throws if the mirror moves to the other screen
// meanwhile.
NativeEngine::PoseTurnOutcome NativeEngine::turnPose(DeviceOrientation orientation, bool innerShown) {
    const std::string value = orientationControlValue(orientation, innerShown);
    const std::int64_t wanted = quarterTurns(orientation);
    // Taken before the first request: awaitTurnedPicture compares it with the picture's turns at
    // that later moment to choose between waiting up to 2.5 and up to 4 seconds.
    const int previousPicture = state_->video_->quarterTurns();
    const double began = hostMediaTime();
    int sent = 0;
    double repliedAt = began;
    bool asked = false;
    std::optional<std::int64_t> appTurns;

    // Clearing asked and restarting repliedAt makes the loop question the app afresh after a
    // second send.
    auto sendPose = [&] {
        request({{"op", "set_pose"}, {"orientation", value}}, 10);
        Log::info(logPrefix() + "rotate: orientation " + value + (innerShown ? " for the inner screen" : " for the cover") +
                  (sent > 0 ? ", sent again: the screen hadn't turned" : ""));
        ++sent;
        repliedAt = hostMediaTime();
        asked = false;
    };
    // Sent once more, no sooner than 1.5 s after the first, while the screen hasn't turned.
    auto sendsAgain = [&] { return sent == 1 && hostMediaTime() - began >= 1.5; };

    sendPose();
    for (;;) {
        askDisplayInfo();
        const auto [innerNow, shownTurns] = state_->lock_.around(
            [&] { return std::make_pair(state_->innerShown_ == true, state_->orientationTurns_); });
        // The value being sent was chosen for the screen showing at the start, so the turn can't
        // go on. The error ends up in rotate(), which restores the device turns and puts its own
        // "did not rotate" text around this one.
        if (innerNow != innerShown) {
            const auto hinge = state_->lock_.around([&] { return state_->hingeSent_; });
            try {
                request({{"op", "set_pose"}, {"hinge", hinge.value_or(innerShown ? 180.0 : 0.0)}}, 10);
            } catch (const CancellationError&) {
                // Passed on so that rotate() ends the turn as a cancellation, not as a failure
                // with a text.
                throw;
            } catch (const std::exception&) {
                // The error below asks for another try either way.
            }
            Log::info(logPrefix() + "rotate: the mirror moved to the " + (innerShown ? "cover" : "inner screen") +
                      " while turning; fold put back");
            // Translator's note: a foldable's mirror moved between its screens while it turned; the device's name.
            throw TolvaneError::localized(
                innerShown
                    ? LocalizedString("%@'s fold changed while it turned (the mirror moved to its cover). "
                                      "Tolvane put the fold back: rotate again.",
                                      {state_->device_.name})
                    : LocalizedString(
                          "%@'s fold changed while it turned (the mirror moved to its inner screen). "
                          "Tolvane put the fold back: rotate again.",
                          {state_->device_.name}));
        }
        // Turns that aren't known yet never equal the wanted ones, so the loop goes on.
        if (shownTurns == wanted) {
            awaitTurnedPicture(previousPicture);
            return PoseTurnOutcome::turned;
        }

        const double now = hostMediaTime();
        // With a reply at 10.0, the app is asked from 10.4 on, with 10.2 as newerThan.
        if (!asked && now - repliedAt >= 0.4) {
            const double newerThan = repliedAt + 0.2;
            // The weak pointer keeps the question from holding the engine alive; if the engine is
            // gone, there is no answer.
            const auto answered = answer(1.6, [weak = weak_from_this(), newerThan]() -> std::optional<std::int64_t> {
                const auto self = weak.lock();
                if (!self) return std::nullopt;
                return self->interfaceTurns(1.6, newerThan);
            });
            // A question without an answer leaves an earlier answer standing.
            if (answered) appTurns = answered;
            // A slow answer can use up the 1.5 seconds: asked at 0.4 and answered at 1.6, the
            // second send goes out here. After a quick answer it is left to the polling below.
            if (sendsAgain()) {
                sendPose();
            } else {
                asked = true;
            }
            continue;
        }
        if (now - began < 4) {
            pause(0.2);
            if (asked && sendsAgain()) sendPose();
            continue;
        }
        // Time is up and the mirror's turns still differ, but the app's own answer is enough to
        // count the turn as done.
        if (appTurns == wanted) {
            awaitTurnedPicture(previousPicture);
            return PoseTurnOutcome::turned;
        }
        const auto reported = state_->lock_.around([&] { return reportedTurnsLocked(); });
        Log::info(logPrefix() + "rotate: the screen stayed at " +
                  (shownTurns ? degreesOf(*shownTurns) + "\u00b0" : std::string("?")) + " (asked " +
                  degreesOf(wanted) + "\u00b0; the app in front: " +
                  (appTurns ? degreesOf(*appTurns) + "\u00b0" : std::string("no answer")) +
                  ", iOS's display report: " + degreesOf(reported) + "\u00b0)");
        // Only an answer from the app proves that the screen stayed, and only then does
        // rotateByPose go on to unlockAndTurnPose. Without one the result is a note asking the
        // user to check.
        return appTurns ? PoseTurnOutcome::stayed : PoseTurnOutcome::unconfirmed;
    }
}

// The reason is a clause without a closing period, since both sentences add their own. While the
// turns are unknown, the text names no orientation.
RotationNote NativeEngine::screenStayedNote(const AgentText& reason) const {
    const auto shown = state_->lock_.around([&] { return state_->orientationTurns_; });
    // Translator's note: a rotation's result; how the screen stands and why.
    if (!shown)
        return RotationNote(RotationNote::Kind::screenStayed,
                            AgentText("The screen stayed as it was: " + reason.english + ".",
                                      Localization::lookup(LocalizedString("The screen stayed as it was: %@.",
                                                                           {reason.localized}))));
    const std::string name = turnsName(*shown);
    return RotationNote(RotationNote::Kind::screenStayed,
                        AgentText("The screen stayed " + name + ": " + reason.english + ".",
                                  Localization::lookup(
                                      LocalizedString("The screen stayed %@: %@.", {name, reason.localized}))));
}

RotationNote NativeEngine::unconfirmedTurnNote(DeviceOrientation orientation) const {
    const auto reported = state_->lock_.around([&] { return reportedTurnsLocked(); });
    return RotationNote(
        RotationNote::Kind::screenUnconfirmed,
        AgentText::resolve(LocalizedString(
            "Tolvane couldn't confirm the screen turned to %@: iOS's display report stayed %@, which an iPhone Duo's "
            "can do while its screen turns, and the app in front didn't say which way it's turned (its accessibility "
            "tree didn't come). Check with take_screenshot or list_elements.",
            {std::string(rawValue(orientation)), turnsName(reported)})));
}

// Doesn't compare the two turns: a treeInterface_ that is set is the whole condition for the note.
// Both values are read under one lock so that the text describes a single moment.
std::optional<RotationNote> NativeEngine::displayReportNote() const {
    struct Read {
        std::int64_t reported;
        std::int64_t app;
    };
    const auto read = state_->lock_.around([&]() -> std::optional<Read> {
        if (!state_->treeInterface_) return std::nullopt;
        return Read{reportedTurnsLocked(), state_->treeInterface_->turns};
    });
    if (!read) return std::nullopt;
    return RotationNote(RotationNote::Kind::displayReportStayed,
                        "iOS's display report still says " + turnsName(read->reported) +
                            " for this screen; the app in front is " + turnsName(read->app) +
                            ", which the mirror and taps follow.");
}

// Gives no size unless the inner screen is showing and its pixels and scale are known. Zoomed
// points win over the division; otherwise 2000 x 1600 pixels at scale 2 give 1000 x 800 points.
std::optional<Size> NativeEngine::innerScreenPointsLocked() const {
    if (state_->innerShown_ != true) return std::nullopt;
    if (state_->display_.pixels.width == 0 && state_->display_.pixels.height == 0) return std::nullopt;
    // Written as a negated comparison so that a NaN scale is turned away along with zero and
    // negative ones before the division.
    if (!(state_->display_.pointScale > 0)) return std::nullopt;
    if (state_->display_.zoomedPoints) return state_->display_.zoomedPoints;
    return Size{state_->display_.pixels.width / state_->display_.pointScale,
                state_->display_.pixels.height / state_->display_.pointScale};
}

// For callers that don't hold the engine's lock yet.
std::optional<Size> NativeEngine::innerScreenPoints() const {
    return state_->lock_.around([&] { return innerScreenPointsLocked(); });
}

}  // namespace tolvane
