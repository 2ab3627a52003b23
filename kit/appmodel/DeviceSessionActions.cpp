// The device actions the views run through the session: the one action
// runner every button shares, copying the screen, and turning the device.
#include "appmodel/DeviceSessionWork.h"
#include "appmodel/HostPasteboard.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "logging/Log.h"
#include "media/MirrorSurface.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// How long the mirror's turn animation runs, by quarter turns to go.
std::chrono::milliseconds actionsTurnDuration(std::int64_t quarters) {
    // C++ remainders keep the sign of the dividend, so adding 4 and reducing again brings negative
    // turns into 0 to 3. For example, -1 becomes 3 and runs 300 ms, -6 becomes 2 and runs 450 ms,
    // and 4 becomes 0 and needs no animation.
    switch (((quarters % 4) + 4) % 4) {
    case 1:
    case 3:
        return 300ms;
    case 2:
        return 450ms;
    default:
        return 0ms;
    }
}

// An exception_ptr can't be inspected directly, so it is rethrown and caught by type. The pointer
// must not be null, since rethrowing a null one is undefined; perform checks outcome.error before
// calling this.
bool actionsWokeFromSleep(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& e) {
        return e.code() == ToolErrorCode::wokeFromSleep;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Runs the operation through offMain and handles its outcome in the second callback, which gets
// the session as self. The first callback captures the shared target, so the engine outlives the
// operation even if the session switches engines.
void DeviceSession::perform(const std::string& action, std::optional<std::string> feature,
                            std::shared_ptr<DeviceEngine> target, EngineOperation operation,
                            std::function<void()> onFailure) {
    const std::string tag = "[" + target->device().logTag() + "] ";
    // The feature name goes into the log while the action goes into the warning text. rotate
    // passes a localized action with the fixed feature "rotate", so its log lines read the same in
    // every language.
    const std::string name = feature ? *feature : action;
    offMain<bool>(
        [target, operation] {
            // The operation returns nothing, so true merely fills the Outcome<bool>; failure
            // travels as an exception.
            operation(*target);
            return true;
        },
        [tag, name, action, onFailure](DeviceSession& self, Outcome<bool> outcome) {
            // A cancelled action ends as quietly as a successful one: no log line, no warning and
            // no onFailure.
            if (!outcome.error || isCancellation(outcome.error)) return;
            // This case is noted at info level and returns early, so neither the warning nor
            // onFailure follows.
            if (actionsWokeFromSleep(outcome.error)) {
                Log::info(tag + name + ": " + session_work::describe(outcome.error));
                return;
            }
            Log::error(tag + name + " failed: " + session_work::describe(outcome.error));
            self.showActionWarning(Localization::lookup(LocalizedString("Couldn't %@", {action})), outcome.error);
            if (onFailure) onFailure();
        });
}

void DeviceSession::copyScreen(HostPasteboard& pasteboard) {
    track("copy_screen");
    auto surface = engine->surface();
    // A missing surface and a surface without a snapshot both end in the warning below. The
    // pasteboard is cleared once a picture is in hand, so a failed copy leaves its earlier
    // contents alone.
    auto picture = surface ? surface->snapshot() : nullptr;
    if (picture) {
        pasteboard.clearContents();
        pasteboard.writeImage(std::move(picture));
        return;
    }
    showActionWarning(Localization::lookup("Couldn't copy the screen"),
                      TolvaneError::localized(LocalizedString("There's no picture from %@ yet.", {device_.get().name})));
}

void DeviceSession::rotate(DeviceOrientation to, std::optional<bool> clockwise) {
    // Names this one turn, so that finishRotation can tell whether the turn it ends is still the
    // current one.
    const auto id = Uuid::random().string();
    const auto target = quarterTurns(to);
    const auto shown = deviceTurns_.get() ? deviceTurns_.get() : orientationTurns_.get();
    // With no known orientation, target stands in for the shown value, the difference is 0 and
    // there is no animation. Going from 3 turns to 0 gives -3, which counts as one quarter turn
    // and 300 ms.
    auto duration = actionsTurnDuration(target - shown.value_or(target));
    std::optional<std::int64_t> chassis;
    if (auto* simulator = dynamic_cast<SimulatorEngine*>(engine.get())) chassis = simulator->chassisTurns(target);
    rotation_ = Rotation{id, target, chassis, clockwise};
    updateGeometry();
    // This must come before the operation below copies duration, because a zero there also skips
    // the sleep.
    if (reducesMotion && reducesMotion()) duration = 0ms;
    const auto action = Localization::lookup("rotate");
    clearActionWarning();
    track("rotate");
    std::weak_ptr<DeviceSession> weak = weak_from_this();
    // Each step comes back to the main thread on its own, in the order
    // posted: the note, then the end of the turn.
    auto post = [weak](std::function<void(DeviceSession&)> step) {
        MainQueue::post([weak, step] {
            if (auto self = weak.lock()) step(*self);
        });
    };
    perform(action, "rotate", engine, [post, id, duration, to](DeviceEngine& turned) {
        try {
            // The device is asked to turn after the mirror's animation has had its time. The sleep
            // sits inside the try, so an exception from it still ends the turn.
            if (duration > 0ms) Clock::shared()->sleep(duration);
            auto note = turned.rotate(to);
            if (note && note->kind != RotationNote::Kind::displayReportStayed)
                post([note = *note](DeviceSession& self) { self.showRotationNote(note); });
        } catch (...) {
            // The turn is ended on failure too, or rotation_ would stay set. Rethrowing then lets
            // perform log the error and show the warning.
            post([id](DeviceSession& self) { self.finishRotation(id); });
            throw;
        }
        post([id](DeviceSession& self) { self.finishRotation(id); });
    });
}

void DeviceSession::finishRotation(const std::string& id) {
    // If a second rotate starts before the first ends, rotation_ carries the second id, and the
    // first turn's late finish leaves it in place.
    if (rotation_ && rotation_->id == id) rotation_.reset();
    updateGeometry();
}

void DeviceSession::showRotationNote(const RotationNote& note) {
    setActionWarning(ActionWarning{Uuid::random().string(), note.title(), note.localizedMessage, true, false});
}

void DeviceSession::rotateLeft() {
    // Steps from the device's reported turns, then from the orientation's, and from 0 if neither
    // is known. The engine's own list of orientations limits where the step can land.
    const auto from = deviceTurns_.get() ? deviceTurns_.get() : orientationTurns_.get();
    rotate(nextOrientation(from.value_or(0), -1, engine->orientations()), false);
}

void DeviceSession::rotateRight() {
    const auto from = deviceTurns_.get() ? deviceTurns_.get() : orientationTurns_.get();
    rotate(nextOrientation(from.value_or(0), 1, engine->orientations()), true);
}

}  // namespace tolvane
