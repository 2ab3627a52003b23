#include "androidengine/AndroidEngine.h"

#include <cmath>

#include "android/ADBCommands.h"
#include "android/ScrcpyBackend.h"
#include "android/UIAutomatorTree.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "media/VideoDecoder.h"
#include "mirror/SampleBufferSurface.h"

namespace tolvane {

// ---- Construction --------------------------------------------------------------

std::optional<int> AndroidEngine::maxSizeFor(const DeviceRecord& device) {
    if (device.isEmulator()) return 2048;
    return std::nullopt;
}

bool AndroidEngine::keepActiveFor(const DeviceRecord& device) {
    return device.isAndroidPhone();
}

std::optional<int> AndroidEngine::bitRateFor(const DeviceRecord& device) {
    if (device.isAndroidPhone() && device.isUSB()) return 16'000'000;
    return std::nullopt;
}

std::string AndroidEngine::serialFor(const DeviceRecord& device) {
    if (device.emulator && device.emulator->serial) return *device.emulator->serial;
    if (!device.androidPhone) return device.udid;
    if (auto link = device.androidPhone->activeLink(); link && link->serial) return *link->serial;
    return device.udid;
}

std::shared_ptr<AndroidEngine> AndroidEngine::make(const DeviceRecord& device) {
    return make(device, Parts{});
}

std::shared_ptr<AndroidEngine> AndroidEngine::make(const DeviceRecord& device, Parts parts) {
    std::shared_ptr<AndroidEngine> engine(new AndroidEngine(device, std::move(parts)));
    std::weak_ptr<AndroidEngine> weak = engine;
    engine->decoder_->setOnFrame([video = engine->video_](std::shared_ptr<const PixelBuffer> picture,
                                                          std::optional<double> timestamp) {
        video->enqueue(std::move(picture), timestamp);
    });
    engine->decoder_->setOnError([weak] {
        if (auto self = weak.lock()) self->pictureNeeded();
    });
    engine->rotation_->setOnRotationChange([weak](std::int64_t, std::int64_t) {
        auto self = weak.lock();
        if (!self) return;
        if (self->lock_.around([&] { return self->emulatorPicture_ && self->lastFrame_ != nullptr; }))
            self->showLastFrame();
    });
    return engine;
}

namespace {

AndroidHierarchyDump::Device hierarchyDevice(const DeviceRecord& device, const std::string& serial,
                                             const AndroidSDK& sdk,
                                             const std::shared_ptr<SampleBufferSurface>& video) {
    return AndroidHierarchyDump::Device{serial, device.logTag(), sdk, UIAutomatorTree::helperJarURL(),
                                        [video] { return video->lastFrame(); }};
}

}  // namespace

AndroidEngine::AndroidEngine(const DeviceRecord& device, Parts parts)
    : device_(device),
      video_(std::make_shared<SampleBufferSurface>()),
      backend_(parts.backend ? std::move(parts.backend)
                             : std::make_shared<ScrcpyBackend>(maxSizeFor(device), keepActiveFor(device),
                                                               bitRateFor(device))),
      commands_(parts.commands ? std::move(parts.commands) : std::make_shared<ADBCommands>()),
      screen_(std::move(parts.screen)),
      decoder_(std::make_unique<VideoDecoder>(VideoDecoder::Codec::h264)),
      serial_(serialFor(device)),
      sdk_(parts.sdk ? std::move(*parts.sdk) : AndroidSDK::locate()),
      rotation_(std::make_unique<AndroidDisplayRotation>(serial_, sdk_)),
      hierarchy_(std::make_unique<AndroidHierarchyDump>(hierarchyDevice(device_, serial_, sdk_, video_))),
      animations_(AndroidAnimationSlowing::Device{serial_, device_.udid, device_.name, sdk_}) {}

AndroidEngine::~AndroidEngine() = default;

// ---- Identity and hooks ----------------------------------------------------------

std::shared_ptr<MirrorSurface> AndroidEngine::surface() const {
    return video_;
}

EngineStatus AndroidEngine::status() const {
    return lock_.around([&] { return status_; });
}

DeviceEngine::StatusCallback AndroidEngine::onStatusChange() const {
    return onStatusChange_.get();
}

void AndroidEngine::setOnStatusChange(StatusCallback callback) {
    onStatusChange_.set(std::move(callback));
}

std::function<void()> AndroidEngine::onAnimationScalesChange() const {
    return onAnimationScalesChange_.get();
}

void AndroidEngine::setOnAnimationScalesChange(std::function<void()> callback) {
    onAnimationScalesChange_.set(std::move(callback));
}

bool AndroidEngine::isStopped() const {
    return lock_.around([&] { return stopped_; });
}

void AndroidEngine::notBuiltYet(const std::string& feature) const {
    throw TolvaneError(feature + " isn't built for Android yet");
}

// ---- Shared input helpers ----------------------------------------------------------

void AndroidEngine::noteInput() {
    lock_.around([&] { lastInput_ = hostMediaTime(); });
    video_->noteInput();
}

void AndroidEngine::send(const ScrcpyProtocol::Message& message) {
    try {
        backend_->send(message);
    } catch (const std::exception& error) {
        Log::info(tag() + " input dropped: " + displayDescription(error));
    }
}

// ---- Status ------------------------------------------------------------------------

std::string AndroidEngine::mirrorPath() const {
    if (emulatorPicture_) return "emulator gRPC";
    if (device_.isAndroidPhone()) return device_.isUSB() ? "scrcpy over USB" : "scrcpy over Wi-Fi";
    return "scrcpy over adb";
}

std::string AndroidEngine::refusesInputText() const {
    return Localization::lookup(LocalizedString("%@ refuses touches and keys from this Mac", {device_.name}));
}

std::optional<EngineStatus> AndroidEngine::updateStatus(EngineStatus::Phase phase, std::string message,
                                                        std::optional<bool> inputReady,
                                                        std::optional<DeviceIssue> issue) {
    using Phase = EngineStatus::Phase;
    if (stopped_ && phase != Phase::stopped) return std::nullopt;
    if (connectionEnded_ && phase != Phase::failed && phase != Phase::stopped) return std::nullopt;
    const Phase asked = phase;
    EngineStatus candidate = status_;
    candidate.phase = phase;
    candidate.message = std::move(message);
    if (inputReady) candidate.inputReady = *inputReady;
    if (phase == Phase::streaming && inputBlocked_) {
        candidate.phase = Phase::needsAttention;
        candidate.message = refusesInputText();
        candidate.inputReady = false;
        candidate.issue = DeviceIssue(DeviceIssue::Case::androidInputBlocked);
    } else if (phase == Phase::needsAttention || phase == Phase::failed) {
        if (issue)
            candidate.issue = std::move(issue);
        else if (status_.phase != phase)
            candidate.issue.reset();
    } else if (phase == Phase::streaming) {
        if (inputReady == true) candidate.issue.reset();
    } else {
        candidate.issue.reset();
    }
    candidate.mirrorPath = mirrorPath();
    candidate.codec = emulatorPicture_ ? "RGB" : "H.264";
    const Size video = rotation_->videoSize();
    candidate.mirrorQuality = asked == Phase::streaming && video.width > 0
                                  ? candidate.codec + " · " +
                                        std::to_string(static_cast<long long>(video.width)) + "×" +
                                        std::to_string(static_cast<long long>(video.height))
                                  : std::string();
    if (candidate == status_) return std::nullopt;
    status_ = candidate;
    return candidate;
}

void AndroidEngine::publish(const std::optional<EngineStatus>& status) const {
    if (!status) return;
    if (auto handler = onStatusChange_.get()) handler(*status);
}

void AndroidEngine::setStatus(EngineStatus::Phase phase, std::string message, std::optional<bool> inputReady,
                              std::optional<DeviceIssue> issue) {
    publish(
        lock_.around([&] { return updateStatus(phase, std::move(message), inputReady, std::move(issue)); }));
}

// ---- Start, stop and hand-over ---------------------------------------------------------

void AndroidEngine::start() {
    lock_.around([&] { connectionEnded_ = false; });
    setStatus(EngineStatus::Phase::connecting,
              Localization::lookup(LocalizedString("Connecting to %@…", {device_.name})), false);
    notBuiltYet("Mirroring");
}

void AndroidEngine::stop() {
    lock_.around([&] { stopped_ = true; });
    backend_->stop();
    // Translator's note: Mirroring status
    setStatus(EngineStatus::Phase::stopped, Localization::lookup("Stopped"), false);
}

void AndroidEngine::handOver() {
    lock_.around([&] { handingOver_ = true; });
}

bool AndroidEngine::released(double) {
    return true;
}

void AndroidEngine::mirrorEnded(const std::string&) {}

void AndroidEngine::serverLogLine(const std::string&) {}

void AndroidEngine::deviceMessage(const ScrcpyProtocol::DeviceMessage&) {}

void AndroidEngine::failClipboardWaits(std::exception_ptr) {}

// ---- Display, rotation and point scale ---------------------------------------------------

std::optional<std::int64_t> AndroidEngine::orientationTurns() const {
    return rotation_->orientationTurns();
}

std::optional<std::int64_t> AndroidEngine::deviceTurns() const {
    return rotation_->deviceTurns();
}

std::optional<double> AndroidEngine::pointScale() const {
    return rotation_->pointScale();
}

void AndroidEngine::videoSizeChanged(double, double) {}

// ---- Animation scales ---------------------------------------------------------------------

bool AndroidEngine::slowAnimations() {
    return animations_.slowAnimations();
}

bool AndroidEngine::setSlowAnimations(bool on) {
    return animations_.setSlowAnimations(on);
}

void AndroidEngine::restoreRemembered(std::optional<std::pair<std::int64_t, std::int64_t>>,
                                      std::optional<AnimationScales>, std::function<void()>,
                                      const std::string&, const std::string&, const AndroidSDK&) {}

}  // namespace tolvane
