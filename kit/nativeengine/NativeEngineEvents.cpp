// What the bridge session reports through its event callback: progress and
// problems become the status, log lines go to the log, and the link, the
// stream's description and health, the pose, the stream clock and app
// states become the engine's state. Every report is handled to its end on
// the session's thread.
#include "nativeengine/NativeEngine.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

namespace {

// Turns each callback of the bridge session into engine state, status or log lines. handleEvent
// picks the handler by kind; handlers with JSON text parse it through parsedObject, which yields
// none for anything but an object. Shared fields change under the lock, while logging, quality
// changes and the status and pose callbacks run after it is released, on values copied inside.
// Stream information can send the last display report through applyDisplayReport again, and link
// and health reports feed one quality policy.
std::optional<nlohmann::json> parsedObject(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A fraction or a number written as text also gives the fallback, not a rounded or parsed value.
std::int64_t integerOr(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return fallback;
    return found->get<std::int64_t>();
}

// The stream description of a stream-info report; none without a known
// quality and a mode.
std::optional<NativeStreamInfo> streamDescription(const std::string& text) {
    const auto report = parsedObject(text);
    if (!report) return std::nullopt;
    const auto quality = report->find("quality");
    if (quality == report->end() || !quality->is_string()) return std::nullopt;
    const auto profile = fromRawValue<NativeQuality>(quality->get<std::string>());
    const auto mode = report->find("mode");
    // Quality and mode are required; the sizes, frame rate and bitrate after them fall back to 0
    // and don't reject the report.
    if (!profile || mode == report->end() || !mode->is_number_integer()) return std::nullopt;
    NativeStreamInfo info;
    info.quality = *profile;
    info.mode = mode->get<std::int64_t>();
    info.width = integerOr(*report, "width", 0);
    info.height = integerOr(*report, "height", 0);
    info.framerate = integerOr(*report, "framerate", 0);
    info.maxBitrate = integerOr(*report, "maxBitrate", 0);
    if (auto format = report->find("pixelFormat"); format != report->end() && format->is_string())
        info.pixelFormat = format->get<std::string>();
    const auto codec = report->find("codec");
    // Any codec other than exactly "h264", a missing one included, is taken as HEVC.
    info.codec = codec != report->end() && codec->is_string() && codec->get<std::string>() == "h264" ? VideoCodec::h264
                                                                                                    : VideoCodec::hevc;
    if (auto display = report->find("displayId"); display != report->end() && display->is_number_integer())
        info.displayID = display->get<std::int64_t>();
    return info;
}

// What keeps a busy device occupied, from the problem's text: its JSON
// "activity" and "reason", else the whole text as the reason.
DeviceIssue busyIssue(const std::string& text) {
    // An activity with an unknown name stays other. An object without a "reason" leaves its whole
    // JSON text as the reason.
    const auto report = parsedObject(text);
    auto activity = DeviceIssue::Activity::other;
    std::string reason = text;
    if (report) {
        if (auto named = report->find("activity"); named != report->end() && named->is_string())
            activity = fromRawValue<DeviceIssue::Activity>(named->get<std::string>()).value_or(activity);
        if (auto said = report->find("reason"); said != report->end() && said->is_string())
            reason = said->get<std::string>();
    }
    return DeviceIssue::busy(activity, reason);
}

// Needed where the inner display adds a turn: 3 + 1 = 4 becomes 0. Negative values land in 0 to 3
// too.
int moduloFour(std::int64_t value) { return static_cast<int>(((value % 4) + 4) % 4); }

}  // namespace

// The meaning of code depends on kind: a state, a failure, a link type, a delay or a clock rate. A
// kind not listed is only logged.
void NativeEngine::handleEvent(std::uint32_t kind, std::int64_t code, const std::string& text) {
    switch (kind) {
        case TB_EVENT_STATE: progressEvent(code, text); return;
        case TB_EVENT_ERROR: problemEvent(code, text); return;
        case TB_EVENT_DISPLAYS:
            if (auto report = parsedObject(text)) applyDisplayReport(*report);
            return;
        case TB_EVENT_LINK: linkEvent(code, text); return;
        case TB_EVENT_STREAM_INFO: streamInfoEvent(text); return;
        case TB_EVENT_STREAM_STATS: streamHealthEvent(code, text); return;
        case TB_EVENT_POSE: poseEvent(text); return;
        case TB_EVENT_DEVICE_CLOCK:
            // A value below 1 is ignored and leaves the clock as it was; streamInfoEvent is what
            // clears it.
            if (code >= 1) streamClock_.set(StreamClock(static_cast<double>(code)));
            return;
        case TB_EVENT_FOREGROUND_APP: appStateEvent(text); return;
        default: Log::info(logPrefix() + "native: " + text); return;
    }
}

// Only TB_STATE_INPUT_READY passes true as the last argument of setStatus. The tunnel and
// streaming states leave it out, and the others that set a status pass false. Codes not listed
// change nothing.
void NativeEngine::progressEvent(std::int64_t code, const std::string& text) {
    using Phase = EngineStatus::Phase;
    switch (code) {
        // Translator's note: mirror status.
        case TB_STATE_TUNNEL_READY: setStatus(Phase::connecting, Localization::lookup("Tunnel ready")); return;
        case TB_STATE_STARTING_STREAM:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Starting screen stream\u2026"), false);
            return;
        // Translator's note: mirror status: the device's picture is streaming.
        case TB_STATE_STREAMING: setStatus(Phase::streaming, Localization::lookup("Live")); return;
        case TB_STATE_INPUT_READY: {
            const double now = hostMediaTime();
            // Stored before the status changes, so whoever reacts to the new status already finds
            // the time.
            lock_.around([&] { inputReadyAt_ = now; });
            // Translator's note: mirror status: the device's picture is streaming.
            setStatus(Phase::streaming, Localization::lookup("Live"), true);
            return;
        }
        // Translator's note: mirror status.
        case TB_STATE_STOPPED: setStatus(Phase::stopped, Localization::lookup("Stopped"), false); return;
        case TB_STATE_FAILED:
            // A device that needs the user keeps saying so; the session's
            // own ending doesn't cover it up.
            if (status().phase == Phase::needsAttention) return;
            setStatus(Phase::failed, text, false);
            return;
        case TB_STATE_RECONNECTING:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Reconnecting\u2026"), false);
            return;
        case TB_STATE_INSTALLING_DISK_IMAGE:
            // Translator's note: mirror status.
            setStatus(Phase::connecting, Localization::lookup("Installing the developer disk image\u2026"), false);
            return;
        default: return;
    }
}

// A problem takes one of three ways: a status with its own text, a log line that leaves the status
// alone, or a DeviceIssue whose hint becomes the text at the end. The needsAttention phase set
// here is what keeps a following TB_STATE_FAILED from replacing the explanation.
void NativeEngine::problemEvent(std::int64_t code, const std::string& text) {
    using Phase = EngineStatus::Phase;
    std::optional<DeviceIssue> issue;
    switch (code) {
        case TB_FAILURE_SYSTEM_TOO_OLD:
            setStatus(Phase::needsAttention,
                      Localization::lookup({"Native control needs iOS/iPadOS 27 or later on %@.", {device_.name}}),
                      false);
            return;
        case TB_FAILURE_HID: Log::error("native input: " + text); return;
        case TB_FAILURE_TAKEN_OVER:
            setStatus(Phase::needsAttention,
                      Localization::lookup({"Another app (such as Xcode's Device Hub) is mirroring %@. Click Reconnect "
                                            "to take it back.",
                                            {device_.name}}),
                      false);
            return;
        case TB_FAILURE_LOCKED: issue = DeviceIssue(DeviceIssue::Case::locked); break;
        case TB_FAILURE_NOT_TRUSTED: issue = DeviceIssue(DeviceIssue::Case::notTrusted); break;
        case TB_FAILURE_DEVELOPER_MODE_OFF: issue = DeviceIssue(DeviceIssue::Case::developerModeOff); break;
        case TB_FAILURE_BUSY: issue = busyIssue(text); break;
        case TB_FAILURE_DISK_IMAGE: issue = DeviceIssue(DeviceIssue::Case::noDeveloperDiskImage); break;
        case 13:
            issue = DeviceIssue(device_.isTV() ? DeviceIssue::Case::tvNotReachable : DeviceIssue::Case::watchNotNearby);
            break;
        default: Log::error("native: " + text); return;
    }
    // Each case that breaks out of the switch has set issue, and the others return. A new case
    // that breaks must set it too, as it is dereferenced here.
    setStatus(Phase::needsAttention, issue->hint(device_).localized, false, issue);
}

void NativeEngine::linkEvent(std::int64_t code, const std::string& text) {
    std::optional<std::string> address;
    // The address is what follows the first space: "usb abc" gives "abc". Text with no space, or
    // with nothing after it, gives none.
    if (const auto space = text.find(' '); space != std::string::npos && space + 1 < text.size())
        address = text.substr(space + 1);
    if (address && address->empty()) address.reset();
    // Every code other than 1 is treated as Wi-Fi.
    const bool usb = code == 1;
    std::string link;
    const auto quality = lock_.around([&] {
        link_ = usb ? "USB" : "Wi-Fi";
        link = link_;
        // The known apps are forgotten with each link report, so runningApps answers none until
        // the next app state comes.
        apps_.reset();
        return qualityPolicy_.update(usb ? StreamQualityPolicy::Link::usb : StreamQualityPolicy::Link::wifi, address);
    });
    Log::info(logPrefix() + "native link: " + text);
    // A value comes back only when the policy wants a quality applied. It is applied outside the
    // lock, before the slow Wi-Fi state is refreshed.
    if (quality) {
        Log::info(logPrefix() + link + ": streaming " + std::string(rawValue(*quality)) + " quality");
        applyQuality(*quality);
    }
    refreshSlowWiFi();
}

void NativeEngine::streamInfoEvent(const std::string& text) {
    // Cleared first, even if the description turns out unusable: the clock belonged to the stream
    // before. The next device clock report sets it again.
    streamClock_.set(std::nullopt);
    const auto info = streamDescription(text);
    if (!info) return;
    std::optional<nlohmann::json> reread;
    const auto changed = lock_.around([&]() -> std::optional<EngineStatus> {
        // A report arriving after the stop must not bring back stream details or change the texts
        // of a stopped engine.
        if (status_.phase == EngineStatus::Phase::stopped) return std::nullopt;
        stream_ = *info;
        streamCodec_ = info->codec;
        // The last display report was read without knowing this display. pickDisplay prefers the
        // streamed id, so reading it again can move the choice: a report listing 1 and 2, first
        // applied to 1, is applied to 2 once the stream names 2.
        if (info->displayID && streamedDisplay_ != info->displayID) {
            streamedDisplay_ = info->displayID;
            reread = displayReport_;
        }
        // The copy is taken before the texts are refreshed, so that the status callback below runs
        // only for a real difference.
        const EngineStatus before = status_;
        refreshMirrorTexts();
        if (status_ == before) return std::nullopt;
        return status_;
    });
    Log::info(logPrefix() +
              fmt::format("stream: {}, {}, mode {}, {}x{} {} @ {} fps, display {}", info->summary(),
                          videoCodecLabel(info->codec), info->mode, info->width, info->height, info->pixelFormat,
                          info->framerate, info->displayID ? std::to_string(*info->displayID) : std::string("?")));
    // Runs after the lock is released, as applyDisplayReport takes it itself, and before the
    // callback, so a handler finds the display already updated.
    if (reread) applyDisplayReport(*reread);
    if (changed)
        if (auto handler = onStatusChange_.get()) handler(*changed);
}

// Gives one report to the quality policy and carries out its decision, if any. Text that can't be
// parsed counts as no losses and no packets, but the delay in code still counts.
void NativeEngine::streamHealthEvent(std::int64_t code, const std::string& text) {
    std::int64_t lost = 0;
    std::int64_t packets = 0;
    if (const auto report = parsedObject(text)) {
        lost = integerOr(*report, "lost", 0);
        packets = integerOr(*report, "packets", 0);
    }
    // The code is in milliseconds: 1500 is 1.5 seconds behind.
    const double behind = static_cast<double>(code) / 1000;
    const double frozen = frozenSeconds();
    std::string link;
    bool wasHigh = false;
    const auto decision = lock_.around([&] {
        // Read before streamReport, which may change the policy's quality; the log below is about
        // the quality the report was measured at.
        wasHigh = qualityPolicy_.quality == NativeQuality::high;
        link = link_;
        return qualityPolicy_.streamReport(lost, packets, behind, frozen, Clock::shared()->now());
    });
    // Only trouble at high quality is logged: half a second behind, 20 or more packets lost, or a
    // picture frozen for a second. This is separate from the decision, which the policy makes by
    // its own rules.
    if (wasHigh && (behind >= 0.5 || lost > 19 || frozen >= 1))
        Log::info(logPrefix() + fmt::format("the stream falls behind over {}: {}, frozen {:.1f} s", link, text, frozen));
    if (!decision) return;
    // A decision for standard is the step down; any other is a new try at high quality.
    if (*decision == NativeQuality::standard)
        Log::info(logPrefix() + fmt::format("Wi-Fi too slow for the high-quality stream (frames {:.1f} s behind, {} "
                                            "packets lost and {} came, frozen {:.1f} s): streaming standard quality",
                                            behind, lost, packets, frozen));
    else
        Log::info(logPrefix() + "trying the high-quality stream over Wi-Fi again");
    applyQuality(*decision);
    refreshSlowWiFi();
}

void NativeEngine::poseEvent(const std::string& text) {
    const auto report = parsedObject(text);
    if (!report) return;
    PoseCallback handler;
    bool changed = false;
    bool postureChanged = false;
    DevicePose pose;
    lock_.around([&] {
        // Starts from the last pose, since take merges the report into it; the first report starts
        // from an empty pose.
        const DevicePose old = pose_.value_or(DevicePose{});
        pose = old;
        // take must stand on the left: it fills in the pose, and || would skip it if the test for
        // a first pose came before it. The first report counts as a change even if take finds
        // none.
        changed = pose.take(*report) || !pose_;
        pose_ = pose;
        // From here on applyDisplayReport treats the device as foldable, however few displays it
        // lists.
        foldsSeen_ = true;
        // The range check guards the table index below. Only a new orientation counts, so repeated
        // reports of the same one can't discard the turns.
        if (pose.orientation && *pose.orientation >= 1 && *pose.orientation <= 4 &&
            old.orientation != pose.orientation && deviceTurns_ && rotations_ == 0) {
            // A device turned by hand: the turns it was last put in stop holding.
            static constexpr std::array<int, 4> turnsOfOrientation{0, 2, 3, 1};
            // Orientation 3 is entry 2 of the table, so 3 turns; with the inner display shown one
            // more makes 4, so 0. deviceTurns_ of 0 then agrees and stays, while 3 is dropped,
            // unless a rotation ended within the last 3 seconds.
            const int turns = turnsOfOrientation[static_cast<std::size_t>(*pose.orientation - 1)];
            if (hostMediaTime() - rotationEnded_ > 3 &&
                *deviceTurns_ != moduloFour(turns + (innerShown_.value_or(false) ? 1 : 0)))
                deviceTurns_.reset();
        }
        // Narrower than changed: other pose changes reach the handler without a log line.
        postureChanged = old.foldPosture() != pose.foldPosture() || old.standBy != pose.standBy;
        if (changed) handler = onPoseChange_;
    });
    if (postureChanged) Log::info(logPrefix() + "pose: " + pose.summary());
    // Called with the copies made under the lock, so a handler may call engine methods that take
    // the lock.
    if (handler) handler(pose);
}

void NativeEngine::appStateEvent(const std::string& text) {
    const auto app = RunningApp::fromJson(text);
    if (!app) return;
    lock_.around([&] {
        // Created by the first report, which lets runningApps tell "nothing reported yet" from a
        // list. A later report for the same pid replaces the earlier one.
        if (!apps_) apps_.emplace();
        (*apps_)[app->pid] = *app;
    });
}

// None means no app state has come since the last link report, not that no app is running.
std::optional<std::vector<RunningApp>> NativeEngine::runningApps() const {
    return lock_.around([&]() -> std::optional<std::vector<RunningApp>> {
        if (!apps_) return std::nullopt;
        std::vector<RunningApp> apps;
        for (const auto& [pid, app] : *apps_) apps.push_back(app);
        return apps;
    });
}

double NativeEngine::frozenSeconds() const {
    const auto failedAt = lock_.around([&] { return decodeFailedAt_; });
    if (!failedAt) return 0;
    const double stuck = hostMediaTime() - *failedAt;
    // The picture is frozen only if no frame has come since decoding failed. A failure 4 seconds
    // ago with the last frame 6 seconds ago gives 4; with a frame 1 second ago the picture has
    // recovered, and the result is 0.
    return stuck <= video_->secondsSinceLastFrame() ? stuck : 0;
}

}  // namespace tolvane
