// What the bridge session reports through its event callback: progress of
// the connection, problems, log lines, display reports, the link, the
// stream's description and health, pose readings, the stream's clock rate
// and app states. Each report is handled to the end on the session's
// thread; the engine's lock is held only to read and write its fields.
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "devices/BridgeFailureText.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/JsonMembers.h"
#include "foundation/Localization.h"
#include "foundation/QuarterTurns.h"
#include "logging/Log.h"
#include "nativeengine/NativeEngine.h"
#include "nativeengine/NativeEngineState.h"

namespace tolvane {

namespace {

// The bridge's event kinds.
enum : std::uint32_t {
    progressEvent = 1,
    problemEvent = 2,
    logEvent = 3,
    displayReportEvent = 4,
    linkEvent = 5,
    streamInfoEvent = 6,
    streamHealthEvent = 7,
    poseEvent = 8,
    streamClockEvent = 9,
    appStateEvent = 10,
};

// A member that is a JSON integer (a fraction or a text doesn't count).
std::optional<std::int64_t> eventInteger(const nlohmann::json& object, std::string_view key) {
    const auto* value = jsonmember::find(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    return jsonmember::whole(object, key);
}

// The stream report: "quality" and "mode" are required; none without them.
std::optional<NativeStreamInfo> streamInfoFromReport(const std::string& text) {
    const auto report = readJson(text);
    if (!report.is_object()) return std::nullopt;
    const auto qualityName = jsonmember::text(report, "quality");
    if (!qualityName) return std::nullopt;
    const auto quality = fromRawValue<NativeQuality>(*qualityName);
    const auto mode = eventInteger(report, "mode");
    if (!quality || !mode) return std::nullopt;
    NativeStreamInfo info;
    info.quality = *quality;
    info.mode = *mode;
    info.width = eventInteger(report, "width").value_or(0);
    info.height = eventInteger(report, "height").value_or(0);
    info.framerate = eventInteger(report, "framerate").value_or(0);
    info.maxBitrate = eventInteger(report, "maxBitrate").value_or(0);
    info.pixelFormat = jsonmember::text(report, "pixelFormat").value_or("");
    info.codec = jsonmember::text(report, "codec") == "h264" ? VideoCodec::h264 : VideoCodec::hevc;
    info.displayID = eventInteger(report, "displayId");
    return info;
}

// The busy issue from its report: {"activity", "reason"}, or the whole
// text as the reason when it isn't such an object.
DeviceIssue busyIssue(const std::string& text) {
    const auto report = readJson(text);
    const auto reason = jsonmember::text(report, "reason");
    if (!report.is_object() || !reason) return DeviceIssue::busy(DeviceIssue::Activity::other, text);
    const auto activityName = jsonmember::text(report, "activity");
    const auto activity = activityName ? fromRawValue<DeviceIssue::Activity>(*activityName) : std::nullopt;
    return DeviceIssue::busy(activity.value_or(DeviceIssue::Activity::other), *reason);
}


}  // namespace

void NativeEngine::handleEvent(std::uint32_t kind, std::int64_t code, const std::string& text) {
    switch (kind) {
        case progressEvent:
            handleProgress(code, text);
            return;
        case problemEvent:
            handleProblem(code, text);
            return;
        case displayReportEvent: {
            const auto report = readJson(text);
            if (!report.is_object()) return;
            // The device's own report is newer than any answer to an ask
            // sent before it.
            state_->lock_.around([&] { state_->appliedDisplayAsk_ = state_->displayAsks_; });
            applyDisplayReport(report);
            return;
        }
        case linkEvent:
            handleLink(code, text);
            return;
        case streamInfoEvent:
            handleStreamInfo(text);
            return;
        case streamHealthEvent:
            handleStreamHealth(code, text);
            return;
        case poseEvent:
            handlePose(text);
            return;
        case streamClockEvent:
            // A new stream needs a new rate; until then its frames carry no time.
            if (code >= 1) state_->streamClock_.set(StreamClock(static_cast<double>(code)));
            return;
        case appStateEvent:
            handleAppState(text);
            return;
        case logEvent:
        default:
            Log::info(logPrefix() + "native: " + text);
            return;
    }
}

void NativeEngine::handleProgress(std::int64_t code, const std::string& text) {
    using Phase = EngineStatus::Phase;
    switch (code) {
        case 2:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Tunnel ready"));
            return;
        case 3:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Starting screen stream\u2026"), false);
            return;
        case 4:
            // Translator's note: mirror status: the device's picture is streaming.
            setStatus(Phase::streaming, Localization::lookup("Live"));
            return;
        case 5: {
            const double now = hostMediaTime();
            state_->lock_.around([&] { state_->inputReadyAt_ = now; });
            // Translator's note: mirror status: the device's picture is streaming.
            setStatus(Phase::streaming, Localization::lookup("Live"), true);
            return;
        }
        case 6:
            // Translator's note: mirror status.
            setStatus(Phase::stopped, Localization::lookup("Stopped"), false);
            return;
        case 7: {
            // A failure behind a problem the person must fix first keeps
            // that problem on show.
            const bool held =
                state_->lock_.around([&] { return state_->status_.phase == Phase::needsAttention; });
            if (!held) setStatus(Phase::failed, BridgeFailureText::plain(text), false);
            return;
        }
        case 8:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Reconnecting\u2026"), false);
            return;
        case 9:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Installing the developer disk image\u2026"), false);
            return;
        default:
            return;
    }
}

void NativeEngine::handleProblem(std::int64_t code, const std::string& text) {
    using Phase = EngineStatus::Phase;
    std::optional<DeviceIssue> issue;
    switch (code) {
        case 4:
            // Translator's note: mirror status.
            setStatus(Phase::needsAttention,
                      Localization::lookup(
                          {"Native control needs iOS/iPadOS 27 or later on %@.", {state_->device_.name}}),
                      false);
            return;
        case 6: {
            // A report the session couldn't send never reached the device:
            // the gesture it belonged to isn't answered as done.
            const double now = hostMediaTime();
            const bool logs = state_->lock_.around([&] {
                state_->inputUnsentAt_ = now;
                // Every report of a gesture may be refused: told once a while.
                const bool told = std::exchange(state_->inputUnsentBecause_, text) == text &&
                                  now - state_->inputUnsentLoggedAt_ < 5;
                if (!told) state_->inputUnsentLoggedAt_ = now;
                return !told;
            });
            if (logs) Log::error("native input: " + text);
            return;
        }
        case 7:
            // Translator's note: mirror status.
            setStatus(Phase::needsAttention,
                      Localization::lookup(
                          {"Another app (such as Xcode's Device Hub) is mirroring %@. Click Reconnect "
                           "to take it back.",
                           {state_->device_.name}}),
                      false);
            return;
        case 8:
            issue = DeviceIssue(DeviceIssue::Case::locked);
            break;
        case 9:
            issue = DeviceIssue(DeviceIssue::Case::notTrusted);
            break;
        case 10:
            issue = DeviceIssue(DeviceIssue::Case::developerModeOff);
            break;
        case 11:
            issue = busyIssue(text);
            break;
        case 12:
            issue = DeviceIssue(DeviceIssue::Case::noDeveloperDiskImage);
            break;
        case 13:
            issue = DeviceIssue(state_->device_.isTV() ? DeviceIssue::Case::tvNotReachable
                                                       : DeviceIssue::Case::watchNotNearby);
            break;
        default:
            Log::error("native: " + text);
            return;
    }
    setStatus(Phase::needsAttention, issue->hint(state_->device_).localized, false, *issue);
}

void NativeEngine::handleLink(std::int64_t code, const std::string& text) {
    // "usb", or "wifi <address>": the address is the piece after the first space.
    // Spaces before the first piece don't count.
    std::optional<std::string> address;
    if (const auto first = text.find_first_not_of(' '); first != std::string::npos)
        if (const auto space = text.find(' ', first); space != std::string::npos && space + 1 < text.size())
            address = text.substr(space + 1);
    const bool usb = code == 1;
    const auto quality = state_->lock_.around([&] {
        state_->link_ = usb ? "USB" : "Wi-Fi";
        // Which apps run is asked again over the new link.
        state_->apps_.reset();
        return state_->qualityPolicy_.update(
            usb ? StreamQualityPolicy::Link::usb : StreamQualityPolicy::Link::wifi, address);
    });
    Log::info(logPrefix() + "native link: " + text);
    if (quality) {
        Log::info(logPrefix() + (usb ? "USB" : "Wi-Fi") + ": streaming " + std::string(rawValue(*quality)) +
                  " quality");
        applyQuality(*quality);
    }
    refreshSlowWiFi();
}

void NativeEngine::handleStreamInfo(const std::string& text) {
    // Frames of the new stream carry no time until its clock rate is known.
    state_->streamClock_.set(std::nullopt);
    const auto info = streamInfoFromReport(text);
    if (!info) return;

    std::optional<nlohmann::json> readAgain;
    std::optional<StatusTeller::Numbered> changed;
    const bool stopped = state_->lock_.around([&] {
        if (state_->status_.phase == EngineStatus::Phase::stopped) return true;
        state_->stream_ = *info;
        state_->streamCodec_ = info->codec;
        if (info->displayID && state_->streamedDisplay_ != info->displayID) {
            state_->streamedDisplay_ = info->displayID;
            readAgain = state_->displayReport_;
        }
        const EngineStatus before = state_->status_;
        fillMirrorTexts(state_->status_);
        if (!(state_->status_ == before)) changed = state_->statusTeller_.number(state_->status_);
        return false;
    });
    if (stopped) return;

    Log::info(logPrefix() + "stream: " + info->summary() + ", " + videoCodecLabel(info->codec) + ", mode " +
              std::to_string(info->mode) + ", " + std::to_string(info->width) + "x" + std::to_string(info->height) +
              " " + info->pixelFormat + " @ " + std::to_string(info->framerate) + " fps, display " +
              (info->displayID ? std::to_string(*info->displayID) : std::string("?")));
    // The streamed display is the one shown from now on.
    if (readAgain) applyDisplayReport(*readAgain);
    state_->statusTeller_.tell(changed);
}

void NativeEngine::handleStreamHealth(std::int64_t code, const std::string& text) {
    const auto report = readJson(text);
    const std::int64_t lost = jsonmember::whole(report, "lost").value_or(0);
    const std::int64_t packets = jsonmember::whole(report, "packets").value_or(0);
    const double behind = static_cast<double>(code) / 1000.0;
    const double frozen = frozenSeconds();

    bool wasHigh = false;
    std::string link;
    const auto decision = state_->lock_.around([&] {
        wasHigh = state_->qualityPolicy_.quality == NativeQuality::high;
        link = state_->link_;
        return state_->qualityPolicy_.streamReport(lost, packets, behind, frozen, Clock::shared()->now());
    });
    if (wasHigh && (behind >= 0.5 || lost > 19 || frozen >= 1))
        Log::info(logPrefix() + "the stream falls behind over " + link + ": " + text + ", frozen " +
                  formatFixed(frozen, 1) + " s");
    if (!decision) return;
    if (*decision == NativeQuality::standard)
        Log::info(logPrefix() + "Wi-Fi too slow for the high-quality stream (frames " + formatFixed(behind, 1) +
                  " s behind, " + std::to_string(lost) + " packets lost and " + std::to_string(packets) +
                  " came, frozen " + formatFixed(frozen, 1) + " s): streaming standard quality");
    else
        Log::info(logPrefix() + "trying the high-quality stream over Wi-Fi again");
    applyQuality(*decision);
    refreshSlowWiFi();
}

void NativeEngine::handlePose(const std::string& text) {
    const auto report = readJson(text);
    if (!report.is_object()) return;
    // Quarter turns of the device for its reported orientation codes 1 to 4.
    static constexpr std::array<std::int64_t, 4> orientationTurns{0, 2, 3, 1};

    struct Outcome {
        DevicePose pose;
        bool changed = false;
        bool postureChanged = false;
        bool checkInterface = false;
        PoseCallback handler;
    };
    const Outcome outcome = state_->lock_.around([&] {
        Outcome out;
        const DevicePose old = state_->pose_.value_or(DevicePose{});
        DevicePose updated = old;
        out.changed = updated.take(report) || !state_->pose_;
        state_->pose_ = updated;
        state_->foldsSeen_ = true;
        if (updated.orientation && *updated.orientation >= 1 && *updated.orientation <= 4 &&
            old.orientation != updated.orientation) {
            if (state_->deviceTurns_ && state_->rotations_ == 0) {
                const std::int64_t turns = orientationTurns[static_cast<std::size_t>(*updated.orientation - 1)];
                const std::int64_t shown = quarterTurnsModulo4(turns + (state_->innerShown_ == true ? 1 : 0));
                if (hostMediaTime() - state_->rotationEnded_ > 3 && *state_->deviceTurns_ != shown)
                    state_->deviceTurns_.reset();
            }
            out.checkInterface = state_->rotations_ == 0;
        }
        out.postureChanged = old.foldPosture() != updated.foldPosture() || old.standBy != updated.standBy;
        out.pose = updated;
        out.handler = state_->onPoseChange_;
        return out;
    });
    if (outcome.postureChanged) Log::info(logPrefix() + "pose: " + outcome.pose.summary());
    if (outcome.changed && outcome.handler) outcome.handler(outcome.pose);
    if (outcome.checkInterface) scheduleInterfaceCheck(1.0);
}

void NativeEngine::handleAppState(const std::string& text) {
    const auto app = RunningApp::fromJson(text);
    if (!app) return;
    const bool check = state_->lock_.around([&] {
        if (!state_->apps_) state_->apps_.emplace();
        (*state_->apps_)[app->pid] = *app;
        return app->state == "Running" && state_->reportContradicted_ && state_->rotations_ == 0;
    });
    if (check) scheduleInterfaceCheck(1.0);
}

std::optional<std::vector<RunningApp>> NativeEngine::runningApps() const {
    return state_->lock_.around([&]() -> std::optional<std::vector<RunningApp>> {
        if (!state_->apps_) return std::nullopt;
        std::vector<RunningApp> apps;
        for (const auto& [pid, app] : *state_->apps_) apps.push_back(app);
        return apps;
    });
}

}  // namespace tolvane
