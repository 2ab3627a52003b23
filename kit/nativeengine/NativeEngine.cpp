#include "nativeengine/NativeEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "logging/Log.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeSession.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {

namespace {

constexpr auto nativeStopped = EngineStatus::Phase::stopped;

VideoCodec firstCodec(const DeviceRecord& device) { return device.isWatch() ? VideoCodec::h264 : VideoCodec::hevc; }

double longerSide(Size size) { return std::max(size.width, size.height); }

// The size turned so that its longer side lies along the longer side of `like`.
Size turnedLike(Size size, Size like) {
    if ((size.width >= size.height) != (like.width >= like.height)) return {size.height, size.width};
    return size;
}

bool positive(Size size) { return size.width > 0 && size.height > 0; }

// |aspect of a ÷ aspect of b − 1|, with a turned like b; both positive.
double aspectMismatch(Size a, Size b) {
    const Size turned = turnedLike(a, b);
    return std::abs((turned.width / turned.height) / (b.width / b.height) - 1);
}

}  // namespace

// ---- Creation -----------------------------------------------------------------

std::shared_ptr<NativeEngine> NativeEngine::make(const DeviceRecord& device, NativeTransport transport,
                                                 NativeQuality quality) {
    return make(device, transport, quality, Parts{});
}

std::shared_ptr<NativeEngine> NativeEngine::make(const DeviceRecord& device, NativeTransport transport,
                                                 NativeQuality quality, Parts parts) {
    std::shared_ptr<NativeEngine> engine(new NativeEngine(device, transport, quality, std::move(parts)));
    engine->wire();
    return engine;
}

NativeEngine::NativeEngine(const DeviceRecord& device, NativeTransport transport, NativeQuality quality, Parts parts)
    : device_(device),
      video_(std::make_shared<SampleBufferSurface>()),
      transport_(nativeTransport(device, transport)),
      quality_(quality),
      decodesFullColour_(parts.decodesFullColour ? std::move(parts.decodesFullColour)
                                                 : std::function<bool()>([] { return VideoDecoder::canDecodeHEVC444(); })),
      bridge_(parts.bridge ? std::move(*parts.bridge) : NativeBridge::flat()),
      pointScaleProvider_(parts.pointScaleProvider
                              ? std::move(parts.pointScaleProvider)
                              : std::function<double(const std::string&)>(
                                    [scale = defaultPointScale(device)](const std::string&) { return scale; })),
      openURLWithDeviceCtl_(parts.openURLWithDeviceCtl ? std::move(parts.openURLWithDeviceCtl)
                                                       : std::function<void(const std::string&, const std::string&)>(
                                                             DeviceCtl::openURL)),
      decoder_(std::make_shared<VideoDecoder>(firstCodec(device))),
      decodeQueue_(std::make_unique<DispatchQueue>("tolvane.native.decode")),
      remoteInput_(TVRemote::preferredInput()),
      status_(EngineStatus::idle()),
      streamCodec_(firstCodec(device)),
      qualityPolicy_(NativeQuality::high) {}

NativeEngine::~NativeEngine() {
    // Decodes still queued run first; they hold the decoder, not the engine.
    decodeQueue_.reset();
    // The decoder's callbacks may hold the last reference for a moment; it
    // is never destroyed on one of its own threads.
    DispatchQueue::global().async([decoder = std::move(decoder_)] {});
}

void NativeEngine::wire() {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    decoder_->setOnFrame([video = video_](std::shared_ptr<const PixelBuffer> picture, std::optional<double> timestamp) {
        video->enqueue(std::move(picture), timestamp);
    });
    decoder_->setOnError([weak] {
        auto self = weak.lock();
        if (!self) return;
        const double now = hostMediaTime();
        self->lock_.around([&] { self->decodeFailedAt_ = now; });
        self->requestKeyframe();
    });
    video_->setOnFrameSizeChange([weak](Size) {
        Task<>::detached(
            [weak] {
                if (auto self = weak.lock()) self->askDisplayInfo();
            },
            "tolvane.native.display-size");
    });
}

void NativeEngine::pause(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 3600) return;
    try {
        this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    } catch (const CancellationError&) {
    }
}

double NativeEngine::defaultPointScale(const DeviceRecord& device) {
    if (device.deviceClass == "iPad" || device.productType.value_or("").starts_with("iPad")) return 2.0;
    if (device.isWatch()) return 2.0;
    return 3.0;
}

std::string NativeEngine::logPrefix() const { return "[" + device_.logTag() + "] "; }

// ---- Readings -------------------------------------------------------------------

std::shared_ptr<MirrorSurface> NativeEngine::surface() const { return video_; }

EngineStatus NativeEngine::status() const {
    return lock_.around([&] { return status_; });
}

DeviceEngine::StatusCallback NativeEngine::onStatusChange() const { return statusTeller_.callback(); }

void NativeEngine::setOnStatusChange(StatusCallback callback) { statusTeller_.setCallback(std::move(callback)); }

std::optional<std::int64_t> NativeEngine::orientationTurns() const {
    return lock_.around([&] { return orientationTurns_; });
}

std::optional<std::int64_t> NativeEngine::deviceTurns() const {
    return lock_.around([&] { return deviceTurns_; });
}

std::optional<std::int64_t> NativeEngine::bytesPerSecond() const { return streamBytes_.lastSecondTotal(); }

std::string NativeEngine::currentLink() const {
    return lock_.around([&] { return link_; });
}

std::optional<NativeStreamInfo> NativeEngine::streamInfo() const {
    return lock_.around([&] { return stream_; });
}

NativeEngine::DisplayInfo NativeEngine::displayInfo() const {
    return lock_.around([&] { return display_; });
}

std::optional<double> NativeEngine::pointScale() const {
    const DisplayInfo display = displayInfo();
    return pointScaleFor(display, video_->frameSize(), device_.isTV());
}

std::optional<double> NativeEngine::pointScaleFor(const DisplayInfo& display, Size picture, bool isTV) {
    const bool noPixels = display.pixels.width == 0 && display.pixels.height == 0;
    if (isTV ? picture.width <= 0 : noPixels) return std::nullopt;
    if (isTV && positive(picture)) return longerSide(picture) / 1920;
    if (display.zoomedPoints && positive(*display.zoomedPoints) && positive(picture) &&
        aspectMismatch(*display.zoomedPoints, picture) < 0.02)
        return longerSide(picture) / longerSide(turnedLike(*display.zoomedPoints, picture));
    if (!noPixels && positive(display.pixels) && positive(picture) && aspectMismatch(display.pixels, picture) < 0.005) {
        const Size pixels = turnedLike(display.pixels, picture);
        if (pixels.width < picture.width && pixels.height < picture.height)
            return std::max(1.0, std::round(display.pointScale));
        return display.pointScale * longerSide(picture) / longerSide(pixels);
    }
    return display.pointScale;
}

// ---- Status ---------------------------------------------------------------------

void NativeEngine::setStatus(EngineStatus::Phase phase, const std::string& message, std::optional<bool> inputReady,
                             std::optional<DeviceIssue> issue) {
    std::vector<TBContact> lift;
    const auto copy = lock_.around([&]() -> std::optional<StatusTeller::Numbered> {
        if (status_.phase == nativeStopped && phase != nativeStopped) return std::nullopt;
        status_.phase = phase;
        status_.message = message;
        status_.issue = std::move(issue);
        if (phase != EngineStatus::Phase::streaming) stream_.reset();
        if (phase == nativeStopped) status_.slowWiFi = false;
        fillMirrorTexts(status_);
        if (inputReady) {
            const bool wasReady = status_.inputReady;
            status_.inputReady = *inputReady;
            if (!wasReady && *inputReady) {
                if (heldWhenLost_) lift = std::move(*heldWhenLost_);
                heldWhenLost_.reset();
            } else if (wasReady && !*inputReady && touching_) {
                loseInput(hostMediaTime());
            }
        }
        return statusTeller_.number(status_);
    });
    if (!copy) return;
    Log::info(logPrefix() + "native " + std::string(rawValue(phase)) + ": " + message);
    if (!lift.empty()) {
        Log::info(logPrefix() + "native input: lifting " + std::to_string(lift.size()) + " finger" +
                  (lift.size() == 1 ? "" : "s") + " left down when input stopped");
        send(lift);
    }
    statusTeller_.tell(copy);
}

void NativeEngine::fillMirrorTexts(EngineStatus& status) const {
    std::string codec = videoCodecLabel(stream_ ? stream_->codec : streamCodec_);
    if (stream_)
        if (auto chroma = stream_->chroma()) codec += " " + *chroma;
    status.mirrorPath = "CoreDevice " + codec + (link_.empty() ? std::string() : " \u00B7 " + link_);
    status.codec = codec;
    status.mirrorQuality = stream_ ? stream_->summary() : std::string();
}

void NativeEngine::refreshSlowWiFi() {
    statusTeller_.tell(lock_.around([&]() -> std::optional<StatusTeller::Numbered> {
        const bool slow = qualityPolicy_.isSlowWiFi();
        if (status_.slowWiFi == slow || status_.phase == nativeStopped) return std::nullopt;
        status_.slowWiFi = slow;
        return statusTeller_.number(status_);
    }));
}

void NativeEngine::markInput() {
    const double now = hostMediaTime();
    lock_.around([&] {
        inputBegan_ = now;
        lastInput_ = now;
    });
    video_->noteInput();
}

// ---- Start and stop ---------------------------------------------------------------

void NativeEngine::start() {
    const Uuid generation = Uuid::random();
    const bool accepted = lock_.around([&] {
        if (session_ || startGeneration_ || status_.phase == nativeStopped) return false;
        startGeneration_ = generation;
        return true;
    });
    if (!accepted) return;
    // Translator's note: mirror status.
    setStatus(EngineStatus::Phase::connecting, Localization::lookup("Opening CoreDevice tunnel\u2026"));

    std::optional<double> scale;
    try {
        scale = pointScaleProvider_(device_.udid);
    } catch (...) {
        // Without an answer the display's own guess stands.
    }

    enum class Made { abandoned, noHandle, session };
    std::shared_ptr<NativeSession> session;
    const Made made = lock_.around([&] {
        if (startGeneration_ != generation || this_task::isCancelled()) return Made::abandoned;
        if (scale && *scale > 0) display_.pointScale = *scale;
        NativeBridge::Handle handle = bridge_.create(device_.udid, this, &NativeEngine::eventCallback,
                                                     &NativeEngine::videoCallback, &NativeEngine::replyCallback);
        if (!handle) return Made::noHandle;
        session = std::make_shared<NativeSession>(
            handle, bridge_.stop,
            [free = bridge_.free, keep = shared_from_this()](NativeBridge::Handle freed) { free(freed); });
        session_ = session;
        return Made::session;
    });
    if (made == Made::abandoned) return;
    if (made == Made::noHandle) {
        // Translator's note: mirror status.
        setStatus(EngineStatus::Phase::failed, Localization::lookup("Could not create a native session"));
        return;
    }

    std::int32_t transportCode = 0;
    if (device_.tv)
        transportCode = 3;
    else if (transport_ == NativeTransport::usb)
        transportCode = 1;
    else if (transport_ == NativeTransport::wifi)
        transportCode = 2;

    std::int32_t profile = 1;
    if (quality_ != NativeQuality::standard && !device_.isWatch() && !device_.isTV()) {
        if (decodesFullColour_())
            profile = 0;
        else
            Log::info(logPrefix() + "no hardware HEVC 4:4:4 decoder on this computer: streaming with the standard profile");
    }
    const NativeQuality best = profile == 0 ? NativeQuality::high : NativeQuality::standard;
    lock_.around([&] { qualityPolicy_ = StreamQualityPolicy(best); });

    std::int32_t started = 0;
    const bool live = session->use([&](NativeBridge::Handle handle) {
        bridge_.setTransport(handle, transportCode);
        bridge_.setQuality(handle, profile);
        started = bridge_.start(handle);
    });
    if (!live) return;
    if (started != 0) {
        // Translator's note: mirror status.
        setStatus(EngineStatus::Phase::failed, Localization::lookup("Could not start the native session"));
        return;
    }
    watchDisplay();
}

void NativeEngine::watchDisplay() {
    std::weak_ptr<NativeEngine> weak = weak_from_this();
    Task<>::detached(
        [weak] {
            for (;;) {
                {
                    auto self = weak.lock();
                    if (!self) return;
                    const auto phase = self->status().phase;
                    if (phase == nativeStopped) return;
                    if (phase == EngineStatus::Phase::streaming) self->askDisplayInfo();
                }
                this_task::sleepThroughCancellation(std::chrono::seconds(1));
            }
        },
        "tolvane.native.display-watch");
}

void NativeEngine::askDisplayInfo() {
    try {
        auto reply = request(nlohmann::json{{"op", "display_info"}}, 10);
        if (reply.json.is_object()) applyDisplayReport(reply.json);
    } catch (...) {
        // The next picture change or watch round asks again.
    }
}

void NativeEngine::stop() {
    std::shared_ptr<NativeSession> older;
    auto taken = lock_.around([&] {
        auto session = std::move(session_);
        session_.reset();
        startGeneration_.reset();
        if (session) {
            older = std::move(closedSession_);
            closedSession_ = session;
        }
        return session;
    });
    older.reset();
    route_.close();
    failPending(TolvaneError::localized({"The session with %@ ended", {device_.name}}));
    if (taken) taken->close();
    // Translator's note: mirror status.
    setStatus(nativeStopped, Localization::lookup("Stopped"), false);
}

bool NativeEngine::released(double within) {
    const auto closed = lock_.around([&] { return closedSession_; });
    if (!closed) return true;
    return NativeSession::waitFreed(*closed, within);
}

std::shared_ptr<NativeSession> NativeEngine::liveSession() const {
    return lock_.around([&] { return session_; });
}

void NativeEngine::requestKeyframe() {
    if (auto session = liveSession()) session->use([&](NativeBridge::Handle handle) { bridge_.requestKeyframe(handle); });
}

void NativeEngine::applyQuality(NativeQuality quality) {
    const std::int32_t profile = quality == NativeQuality::standard ? 1 : 0;
    if (auto session = liveSession()) session->use([&](NativeBridge::Handle handle) { bridge_.setQuality(handle, profile); });
}

void NativeEngine::networkChanged() {
    const auto quality = lock_.around([&] { return qualityPolicy_.networkChanged(Clock::shared()->now()); });
    if (!quality) return;
    Log::info(logPrefix() + "this computer's network changed: trying the high-quality stream again");
    applyQuality(*quality);
    refreshSlowWiFi();
}

// ---- Pose, fold, hinge and crown ----------------------------------------------------

std::optional<FoldPosture> NativeEngine::foldPosture() const {
    return lock_.around([&]() -> std::optional<FoldPosture> {
        if (!pose_) return std::nullopt;
        return pose_->foldPosture();
    });
}

std::optional<DevicePose> NativeEngine::pose() const {
    return lock_.around([&] { return pose_; });
}

DeviceEngine::PoseCallback NativeEngine::onPoseChange() const {
    return lock_.around([&] { return onPoseChange_; });
}

void NativeEngine::setOnPoseChange(PoseCallback callback) {
    lock_.around([&] { onPoseChange_ = std::move(callback); });
}

void NativeEngine::fold(FoldPosture posture) { setHinge(hingeAngle(posture)); }

void NativeEngine::setFoldReadingWait(double seconds) {
    lock_.around([&] { foldReadingWait_ = seconds; });
}

bool NativeEngine::knownToFold() {
    const double began = hostMediaTime();
    for (;;) {
        struct Reading {
            bool seen;
            std::optional<double> readyAt;
            double wait;
            bool stopped;
        };
        const auto reading = lock_.around([&] {
            return Reading{foldsSeen_ || pose_.has_value(), inputReadyAt_, foldReadingWait_,
                           status_.phase == nativeStopped};
        });
        if (reading.seen) return true;
        if (reading.stopped) return false;
        if (hostMediaTime() >= reading.readyAt.value_or(began) + reading.wait) return false;
        this_task::sleep(std::chrono::milliseconds(100));
    }
}

void NativeEngine::setHinge(double degrees) {
    if (!knownToFold())
        throw TolvaneError(AgentText(device_.name + " doesn't fold"), ToolErrorCode::unsupported, false);
    const double angle = std::clamp(degrees, 0.0, 180.0);
    request(nlohmann::json{{"op", "set_pose"}, {"hinge", angle}}, 10);
    lock_.around([&] { hingeSent_ = angle; });
    markInput();
    const double deadline = hostMediaTime() + 3;
    while (hostMediaTime() < deadline) {
        const bool reached = lock_.around([&] {
            return pose_ && pose_->hingeAngle && std::abs(*pose_->hingeAngle - angle) <= 1;
        });
        if (reached) break;
        this_task::sleep(std::chrono::milliseconds(50));
    }
    settle();
}

void NativeEngine::turnCrown(double amount) {
    if (!device_.isWatch())
        throw TolvaneError(AgentText(device_.name + " has no Digital Crown"), ToolErrorCode::unsupported,
                           false);
    if (amount == 0 || !std::isfinite(amount)) return;
    request(nlohmann::json{{"op", "crown"}, {"delta", std::clamp(amount * 3, -10000.0, 10000.0)}}, 5);
    markInput();
}

// ---- Settling ---------------------------------------------------------------------------

void NativeEngine::settle() {
    const double input = lock_.around([&] { return lastInput_; });
    const double began = hostMediaTime();
    while (!this_task::isCancelled()) {
        const double now = hostMediaTime();
        if (now - input >= 3 || now - began >= 1.5) return;
        const double sinceFrame = video_->secondsSinceLastFrame();
        double lastChange = std::isfinite(sinceFrame) ? now - sinceFrame : -INFINITY;
        const auto failedAt = lock_.around([&] { return decodeFailedAt_; });
        // A picture that failed to decode still changed the screen.
        if (failedAt && now - *failedAt < 4 && *failedAt > lastChange) lastChange = now;
        if (lastChange > input) {
            if (now - lastChange >= 0.3) return;
        } else if (now - input >= 0.6) {
            return;
        }
        pause(0.05);
    }
}

}  // namespace tolvane
