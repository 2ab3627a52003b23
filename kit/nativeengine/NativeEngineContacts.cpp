// Contact reports: the readiness gate of input, fingers placed on the
// device's panel, the delivery of each report with its bookkeeping, and
// what happens to fingers that were down when input went away.
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "devices/BridgeFailureText.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/PointSizes.h"
#include "foundation/QuarterTurns.h"
#include "logging/Log.h"
#include "media/RGBAImage.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"

namespace tolvane {

namespace {

constexpr auto liftRetryDelay = std::chrono::milliseconds(20);
constexpr int liftRetries = 250;
// The session answers a link check itself, after the input before it.
constexpr double linkCheckTimeout = 5;
// How long a link check may wait behind input the session is still sending.
constexpr double busyLinkPatience = 60;

std::uint16_t panelCoordinate(double fraction) { return static_cast<std::uint16_t>(fraction * 65535); }

bool anyDown(const std::vector<TBContact>& contacts) {
    return std::any_of(contacts.begin(), contacts.end(), [](const TBContact& contact) { return contact.touching; });
}

}  // namespace

std::shared_ptr<NativeSession> NativeEngine::readySession() const {
    std::shared_ptr<NativeSession> session;
    bool restarting = false;
    std::string status;
    state_->lock_.around([&] {
        if (state_->status_.inputReady) session = state_->session_;
        restarting = state_->session_ && state_->inputWasReady_ &&
                     state_->status_.phase == EngineStatus::Phase::connecting;
        status = state_->status_.message;
    });
    if (session) return session;
    // The screen stream starting again (a busy machine's stream that
    // stalled): input comes back with it, so the agent hears to try again.
    if (restarting)
        throw TolvaneError::localized({"Input isn't ready on %@ yet: its screen stream is starting again (%@). Try "
                                       "again in a few seconds.",
                                       {state_->device_.name, status}});
    throw TolvaneError::localized({"Input isn't ready on %@ yet", {state_->device_.name}});
}

TBContact NativeEngine::contact(std::uint8_t identity, bool touching, NormalizedPoint at) const {
    const auto panel = state_->lock_.around([&] { return state_->display_.panelTurns(); });
    // A point of the picture shown: the frame on screen may still be one of
    // the turns before a rotation the device just told, until its first
    // frame at the new turns comes.
    const auto turns = quarterTurnsModulo4(panel + state_->video_->frameTurns());
    // A coordinate that is no number is held at the top left edge.
    const double x = std::isnan(at.x) ? 0 : std::clamp(at.x, 0.0, 1.0);
    const double y = std::isnan(at.y) ? 0 : std::clamp(at.y, 0.0, 1.0);
    double panelX = x;
    double panelY = y;
    switch (turns) {
        case 1: panelX = y, panelY = 1 - x; break;
        case 2: panelX = 1 - x, panelY = 1 - y; break;
        case 3: panelX = 1 - y, panelY = x; break;
        default: break;
    }
    TBContact made{};
    made.identity = identity;
    made.touching = touching ? 1 : 0;
    made.x = panelCoordinate(panelX);
    made.y = panelCoordinate(panelY);
    return made;
}

Size NativeEngine::screenPoints() const { return screenPointsOf(state_->video_->frameSize()); }

Size NativeEngine::screenPointsOf(const RGBAImage& picture) const {
    return screenPointsOf(Size{static_cast<double>(picture.width), static_cast<double>(picture.height)});
}

Size NativeEngine::screenPointsOf(Size picture) const {
    const auto zoomed = state_->lock_.around([&] { return state_->display_.zoomedPoints; });
    if (!state_->device_.isTV())
        if (auto oriented = orientedPointSize(picture, zoomed)) return *oriented;
    const double scale = pointScale().value_or(0);
    if (!(scale > 0)) return Size{0, 0};
    return Size{picture.width / scale, picture.height / scale};
}

void NativeEngine::send(const std::vector<TBContact>& contacts) {
    auto session = liveSession();
    if (!session || contacts.empty()) return;
    const double now = hostMediaTime();
    struct Booked {
        bool ready;
        bool startsOrEnds;
        std::uint64_t serial;
    };
    const auto booked = state_->lock_.around([&] {
        if (!state_->status_.inputReady) {
            loseInput(now);
            return Booked{false, false, state_->touchSerial_};
        }
        const bool wasTouching = state_->touching_;
        if (!wasTouching) state_->inputBegan_ = now;
        state_->touching_ = anyDown(contacts);
        state_->lastContacts_ = contacts;
        state_->lastInput_ = now;
        ++state_->touchSerial_;
        return Booked{true, !wasTouching || !state_->touching_, state_->touchSerial_};
    });
    if (!booked.ready) {
        noteUnsent("input isn't ready");
        return;
    }
    if (booked.startsOrEnds) state_->video_->noteInput();
    std::int32_t code = 1;
    if (!session->use([&](NativeBridge::Handle handle) { code = state_->bridge_.touch(handle, contacts); }))
        code = 1;
    switch (code) {
        case 0: return;
        case 1: noteUnsent("the session isn't running"); return;
        case 2:
            if (!anyDown(contacts)) {
                retryLift(contacts, booked.serial, session, 1);
                return;
            }
            noteUnsent("the bridge's queue is full");
            return;
        default: noteUnsent("the bridge refused it"); return;
    }
}

void NativeEngine::loseInput(double now) {
    // Fingers still down are lifted once input is back, so the device
    // doesn't keep them pressed.
    if (state_->touching_) {
        auto held = state_->lastContacts_;
        for (auto& finger : held) finger.touching = 0;
        state_->heldWhenLost_ = std::move(held);
    }
    state_->touching_ = false;
    state_->inputLostAt_ = now;
}

void NativeEngine::noteUnsent(const std::string& reason) {
    const double now = hostMediaTime();
    const auto count = state_->lock_.around([&]() -> std::optional<std::int64_t> {
        ++state_->unsentTouches_;
        if (now - state_->unsentLoggedAt_ < 5) return std::nullopt;
        state_->unsentLoggedAt_ = now;
        return std::exchange(state_->unsentTouches_, 0);
    });
    if (!count) return;
    Log::info(logPrefix() + "native input: " + std::to_string(*count) + " touch report" + (*count > 1 ? "s" : "") +
              " not sent: " + reason);
}

void NativeEngine::retryLift(std::vector<TBContact> contacts, std::uint64_t serial,
                             std::weak_ptr<NativeSession> session, int attempt) {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    DispatchQueue::global().asyncAfter(liftRetryDelay, [weak, contacts = std::move(contacts), serial,
                                                        session = std::move(session), attempt]() mutable {
        auto self = weak.lock();
        auto live = session.lock();
        if (!self || !live) return;
        if (self->state_->lock_.around([&] { return self->state_->touchSerial_; }) != serial) return;
        std::int32_t code = -1;
        if (!live->use(
                [&](NativeBridge::Handle handle) { code = self->state_->bridge_.touch(handle, contacts); }))
            return;
        if (code != 2) return;
        if (attempt + 1 > liftRetries) {
            Log::error(self->logPrefix() + "native input: a lifted finger couldn't be sent");
            return;
        }
        self->retryLift(std::move(contacts), serial, std::move(session), attempt + 1);
    });
}

void NativeEngine::requireLink() {
    const double began = hostMediaTime();
    const auto session = liveSession();
    for (;;) {
        const double asked = hostMediaTime();
        try {
            request({{"op", "link_check"}}, linkCheckTimeout);
            return;
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // The check waits behind the input queued before it: one that
            // ran out of time while the session that queued it still runs
            // with input ready, and lost none since, is behind input the
            // session is still sending (a long text, another agent's
            // gesture), not a link that closed. A closed link ends the
            // session's attempt within a second, and input with it.
            const double now = hostMediaTime();
            const bool ranOut = now - asked >= linkCheckTimeout - 0.05;
            const bool stillLive = session && liveSession() == session &&
                                   state_->lock_.around([&] {
                                       return state_->status_.inputReady && state_->inputLostAt_ < began;
                                   });
            if (!(ranOut && stillLive && now - began < busyLinkPatience))
                throw BridgeFailureText::errorForAgents(state_->device_.name, "device is not connected");
            Log::info(logPrefix() + "native input: the link check waits behind input still being sent");
        }
    }
}

void NativeEngine::checkInputDelivered(double since) {
    checkInputKept(since);
    // The link check goes through the session's queue behind the gesture's
    // reports: once it is answered, the session has sent them, or told why
    // it couldn't.
    requireLink();
    const auto [unsentAt, because] =
        state_->lock_.around([&] { return std::pair(state_->inputUnsentAt_, state_->inputUnsentBecause_); });
    if (since > unsentAt) return;
    throw TolvaneError::localized({"Input didn't reach %@ (%@): the gesture may have done only part of it, or "
                                   "nothing. Check the screen before trying again.",
                                   {state_->device_.name, because}},
                                  ToolErrorCode::failed, true);
}

void NativeEngine::checkInputKept(double since) const {
    const double lostAt = state_->lock_.around([&] { return state_->inputLostAt_; });
    if (since > lostAt) return;
    throw TolvaneError::localized(
        {"Input to %@ stopped during the gesture (the link dropped or reconnected): it may "
         "have done only part of it. Check the screen before trying again; a finger left "
         "down is lifted once input is back.",
         {state_->device_.name}},
        ToolErrorCode::failed, true);
}

}  // namespace tolvane
