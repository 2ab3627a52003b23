// Rotating a real device: the entry with its bookkeeping (the device turns
// readers see while a turn runs, the count of turns under way, the undo on
// failure), the plain path through "set_orientation", the wait for the
// mirror picture to follow, and the texts of every failure.
#include <array>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

// iOS's answer when it kept the old orientation.
constexpr std::string_view stayedAnswer = "device stayed in";

// What a failure says, as the rotation's texts quote it.
std::string descriptionOf(const std::exception& error) {
    if (const auto* tolvane = dynamic_cast<const TolvaneError*>(&error)) return tolvane->message();
    return error.what();
}

}  // namespace

std::string NativeEngine::turnsName(std::int64_t turns) {
    return std::string(rawValue(orientationFromQuarterTurns(turns)));
}

void NativeEngine::setDeviceTurnsFor(std::int64_t serial, std::optional<std::int64_t> turns) {
    state_->lock_.around([&] {
        if (state_->rotation_.serial == serial) state_->deviceTurns_ = turns;
    });
}

std::optional<RotationNote> NativeEngine::rotate(DeviceOrientation orientation) {
    if (state_->device_.isWatch())
        throw TolvaneError("Apple Watch doesn't rotate", ToolErrorCode::unsupported, false);
    if (state_->device_.isTV())
        throw TolvaneError("Apple TV doesn't rotate: its picture is always landscape", ToolErrorCode::unsupported,
                           false);

    const bool byPose = state_->lock_.around([&] { return state_->foldsSeen_ || state_->pose_.has_value(); });
    markInput();
    const std::int64_t target = quarterTurns(orientation);
    struct Begun {
        std::int64_t serial;
        std::optional<std::int64_t> previous;
    };
    const Begun begun = state_->lock_.around([&] {
        ++state_->rotations_;
        const std::int64_t serial = ++state_->rotation_.serial;
        const auto previous = state_->deviceTurns_;
        state_->deviceTurns_ = target;
        return Begun{serial, previous};
    });

    std::optional<RotationNote> note;
    std::exception_ptr failure;
    try {
        try {
            if (byPose)
                note = rotateByPose(orientation, begun.previous, begun.serial);
            else
                applyOrientation(std::string(wireName(orientation)));
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            const std::string description = descriptionOf(error);
            if (byPose || !description.starts_with(stayedAnswer)) throw;
            setDeviceTurnsFor(begun.serial, begun.previous);
            // Held upright, iOS ignores a simulated turn; Lock Rotation off
            // a few minutes ago makes that the likely cause.
            const auto [flat, seenOff] = state_->lock_.around(
                [&] { return std::make_pair(state_->deviceFlat_, state_->rotation_.lockSeenOff); });
            if (flat != true && seenOff && hostMediaTime() - *seenOff < 300) throw;
            note = unlockAndRotate(orientation, description, begun.serial);
        }
    } catch (const CancellationError&) {
        // A cancelled turn stays a cancellation.
        setDeviceTurnsFor(begun.serial, begun.previous);
        failure = std::current_exception();
    } catch (const RotationRefused& refused) {
        setDeviceTurnsFor(begun.serial, begun.previous);
        failure = std::make_exception_ptr(TolvaneError(refused.text));
    } catch (const std::exception& error) {
        setDeviceTurnsFor(begun.serial, begun.previous);
        const std::string description = descriptionOf(error);
        // Translator's note: a rotation that failed; the device's name and what went wrong.
        const LocalizedString text =
            description.starts_with(stayedAnswer)
                ? LocalizedString(
                      "%@ did not rotate (%@). iOS only applies a simulated rotation when the device "
                      "isn't held upright \u2014 lay it flat and try again.",
                      {state_->device_.name, description})
                : LocalizedString("%@ did not rotate: %@", {state_->device_.name, description});
        failure = std::make_exception_ptr(TolvaneError::localized(text));
    } catch (...) {
        setDeviceTurnsFor(begun.serial, begun.previous);
        failure = std::current_exception();
    }

    const double ended = hostMediaTime();
    state_->lock_.around([&] {
        --state_->rotations_;
        state_->rotationEnded_ = ended;
        state_->lastInput_ = ended;
    });
    state_->video_->noteInput();
    if (failure) std::rethrow_exception(failure);
    return note;
}

void NativeEngine::applyOrientation(const std::string& name) {
    const int previousTurns = state_->video_->quarterTurns();
    // From the turn's request until the display's report of it is read, a
    // frame may show the interface already turned while the picture is
    // still turned the old way (or the other way round): the picture shown
    // stays until the report turns the picture (applyDisplayReport lets go
    // then), or until the report can't be had.
    const auto letGo = [&] {
        if (state_->video_->letGoOfFrames()) requestKeyframe();
    };
    state_->video_->holdFrames();
    const auto reply = [&] {
        try {
            return request({{"op", "set_orientation"}, {"orientation", name}}, 15);
        } catch (...) {
            letGo();
            throw;
        }
    }();
    askDisplayInfo();
    letGo();
    if (reply.json.is_object()) {
        const auto changed = reply.json.find("changed");
        if (changed != reply.json.end() && changed->is_boolean() && !changed->get<bool>()) return;
    }
    awaitTurnedPicture(previousTurns);
}

void NativeEngine::awaitTurnedPicture(int previousTurns) {
    // Frames that came count, those dropped while the picture waited for
    // its turn too: the picture is settled once it shows the new turns.
    const std::uint64_t startSerial = state_->video_->framesArrived();
    const double limit = hostMediaTime() + (state_->video_->quarterTurns() == previousTurns ? 2.5 : 4.0);
    while (hostMediaTime() < limit) {
        const double age = state_->video_->secondsSinceLastArrival();
        const auto failedAt = state_->lock_.around([&] { return state_->decodeFailedAt_; });
        const bool noFreshFailure = !failedAt || hostMediaTime() - *failedAt >= 4 || hostMediaTime() - *failedAt >= age;
        if (state_->video_->frameTurns() == state_->video_->quarterTurns() &&
            state_->video_->framesArrived() >= startSerial + 3 && age >= 0.6 && noFreshFailure)
            return;
        try {
            this_task::sleep(std::chrono::milliseconds(50));
        } catch (const CancellationError&) {
            return;
        }
    }
}

}  // namespace tolvane
