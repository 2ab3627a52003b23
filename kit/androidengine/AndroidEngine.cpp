#include "androidengine/AndroidEngine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "android/EmulatorEndpoint.h"
#include "android/ScrcpyBackend.h"
#include "android/UIAutomatorTree.h"
#include "androidengine/EmulatorScreen.h"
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
    if (!device.androidPhone) return device.udid.text();
    if (auto link = device.androidPhone->activeLink(); link && link->serial) return *link->serial;
    return device.udid.text();
}

std::shared_ptr<AndroidEngine> AndroidEngine::make(const DeviceRecord& device) {
    Parts parts;
    parts.screen = emulatorScreenFor(device);
    return make(device, std::move(parts));
}

std::shared_ptr<EmulatorScreenSource> AndroidEngine::emulatorScreenFor(const DeviceRecord& device) {
    if (!device.isEmulator() || !serialFor(device).starts_with("emulator-")) return nullptr;
    EmulatorEndpoint::Folders avd;
    if (device.emulator && device.emulator->folder) avd.push_back(*device.emulator->folder);
    return std::make_shared<EmulatorScreen>(EmulatorEndpoint::discoveryFolders(avd));
}

std::shared_ptr<AndroidEngine> AndroidEngine::make(const DeviceRecord& device, Parts parts) {
    std::shared_ptr<AndroidEngine> engine(new AndroidEngine(device, std::move(parts)));
    std::weak_ptr<AndroidEngine> weak = engine;
    engine->decoder_->setOnFrame([video = engine->video_](std::shared_ptr<const PixelBuffer> picture,
                                                          std::optional<double> timestamp,
                                                          bool) { video->enqueue(std::move(picture), timestamp); });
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
      animations_(AndroidAnimationSlowing::Device{serial_, device_.udid.text(), device_.name, sdk_}) {}

AndroidEngine::~AndroidEngine() = default;

// ---- Identity and hooks ----------------------------------------------------------

std::shared_ptr<MirrorSurface> AndroidEngine::surface() const {
    return video_;
}

EngineStatus AndroidEngine::status() const {
    return lock_.around([&] { return status_; });
}

DeviceEngine::StatusCallback AndroidEngine::onStatusChange() const {
    return statusTeller_.callback();
}

void AndroidEngine::setOnStatusChange(StatusCallback callback) {
    statusTeller_.setCallback(std::move(callback));
}

void AndroidEngine::setOnAnimationScalesChange(std::function<void()> callback) {
    onAnimationScalesChange_.set(std::move(callback));
}

bool AndroidEngine::isStopped() const {
    return lock_.around([&] { return stopped_; });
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
    return Localization::lookup(LocalizedString("%@ refuses touches and keys from this computer", {device_.name}));
}

std::optional<StatusTeller::Numbered> AndroidEngine::updateStatus(EngineStatus::Phase phase, std::string message,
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
    return statusTeller_.number(std::move(candidate));
}

void AndroidEngine::publish(const std::optional<StatusTeller::Numbered>& status) { statusTeller_.tell(status); }

void AndroidEngine::setStatus(EngineStatus::Phase phase, std::string message, std::optional<bool> inputReady,
                              std::optional<DeviceIssue> issue) {
    publish(
        lock_.around([&] { return updateStatus(phase, std::move(message), inputReady, std::move(issue)); }));
}

// ---- Start, stop and hand-over ---------------------------------------------------------

void AndroidEngine::start() {
    using Phase = EngineStatus::Phase;
    lock_.around([&] { connectionEnded_ = false; });
    setStatus(Phase::connecting, Localization::lookup(LocalizedString("Connecting to %@…", {device_.name})),
              false, std::nullopt);
    std::weak_ptr<AndroidEngine> weak = weak_from_this();
    ScrcpyHandlers handlers;
    handlers.onVideoSize = [weak](double width, double height) {
        if (auto self = weak.lock()) self->videoSizeChanged(width, height);
    };
    handlers.onPacket = [weak](std::vector<std::uint8_t> packet, std::optional<double> presentationTime) {
        if (auto self = weak.lock()) self->videoPacket(std::move(packet), presentationTime);
    };
    handlers.onDeviceMessage = [weak](const ScrcpyProtocol::DeviceMessage& message) {
        if (auto self = weak.lock()) self->deviceMessage(message);
    };
    handlers.onEnd = [weak](const std::string& text) {
        if (auto self = weak.lock()) self->mirrorEnded(text);
    };
    handlers.onServerLog = [weak](const std::string& line) {
        if (auto self = weak.lock()) self->serverLogLine(line);
    };

    // The display is read while the connection comes up.
    auto display =
        Task<>::child([rotation = rotation_.get()] { rotation->readDisplay(); }, "tolvane.android.display");
    const bool emulatorPicture = startEmulatorScreen();
    if (isStopped()) {
        display.cancel();
        display.wait();
        dropConnectionIfStopped();
        return;
    }
    try {
        backend_->start(serial_, !emulatorPicture, std::move(handlers));
    } catch (const CancellationError&) {
        display.cancel();
        display.wait();
        dropConnectionIfStopped();
        return;
    } catch (const std::exception& error) {
        display.cancel();
        display.wait();
        if (!isStopped()) {
            Log::error(tag() + " Android mirror: " + error.what());
            setStatus(Phase::failed, displayDescription(error), false);
        }
        dropConnectionIfStopped();
        return;
    }
    display.wait();
    if (!isStopped()) {
        if (lock_.around([&] { return inputBlocked_; }))
            setStatus(Phase::needsAttention, refusesInputText(), false,
                      DeviceIssue(DeviceIssue::Case::androidInputBlocked));
        else
            // Translator's note: Mirroring status
            setStatus(Phase::streaming, Localization::lookup("Live"), true);
    }
    dropConnectionIfStopped();
}

bool AndroidEngine::startEmulatorScreen() {
    if (!screen_) return false;
    std::weak_ptr<AndroidEngine> weak = weak_from_this();
    try {
        screen_->start(
            serial_,
            [weak](const EmulatorFrame& frame) {
                if (auto self = weak.lock()) self->emulatorFrame(frame);
            },
            [weak](const std::string& text) {
                if (auto self = weak.lock()) self->mirrorEnded(text);
            });
    } catch (const std::exception& error) {
        if (!isStopped())
            Log::info(tag() + " the emulator's own screen stream: " + error.what() +
                      "; scrcpy's video instead");
        return false;
    }
    lock_.around([&] { emulatorPicture_ = true; });
    return true;
}

// A stop that came while the backend was starting leaves no connection behind.
void AndroidEngine::dropConnectionIfStopped() {
    if (isStopped()) backend_->stop();
}

void AndroidEngine::stop() {
    const bool handingOver = lock_.around([&] {
        stopped_ = true;
        return handingOver_;
    });
    std::optional<std::pair<std::int64_t, std::int64_t>> rotation;
    std::optional<AnimationScales> scales;
    if (!handingOver) {
        if (isPhone())
            AndroidRotationMemory::withShared(
                [&](AndroidRotationMemory& memory) { rotation = memory.recall(device_.udid.text()); });
        AndroidAnimationScaleMemory::withShared(
            [&](AndroidAnimationScaleMemory& memory) { scales = memory.recall(device_.udid.text()); });
    }
    // The helper's copy on the device goes with the restore; without one the
    // dump only needs to know that it is stopped.
    std::function<void()> removeHelper;
    if (hierarchy_->helperCopy())
        removeHelper = [hierarchy = hierarchy_.get(), self = shared_from_this()] { hierarchy->stop(); };
    else
        hierarchy_->stop();
    if (rotation || scales || removeHelper) {
        auto task = Task<>::detached(
            [rotation, scales, removeHelper, serial = serial_, udid = device_.udid.text(), sdk = sdk_] {
                restoreRemembered(rotation, scales, removeHelper, serial, udid, sdk);
            },
            "tolvane.android.restore");
        lock_.around([&] { restoring_ = std::move(task); });
    }
    route_.stop();
    if (screen_) screen_->stop();
    backend_->stop();
    failClipboardWaits(std::make_exception_ptr(CancellationError()));
    // Translator's note: Mirroring status
    setStatus(EngineStatus::Phase::stopped, Localization::lookup("Stopped"), false);
}

void AndroidEngine::handOver() {
    lock_.around([&] { handingOver_ = true; });
}

bool AndroidEngine::released(double within) {
    const auto restoring = lock_.around([&] { return restoring_; });
    if (!restoring.valid()) return true;
    return restoring.waitFor(std::chrono::duration<double>(std::max(within, 0.0)));
}

// ---- What the connection reports ------------------------------------------------------

void AndroidEngine::mirrorEnded(const std::string& text) {
    if (isStopped()) return;
    Log::error(tag() + " " + text);
    lock_.around([&] { connectionEnded_ = true; });
    setStatus(EngineStatus::Phase::failed, text, false);
    failClipboardWaits(std::make_exception_ptr(TolvaneError(text)));
}

void AndroidEngine::serverLogLine(const std::string& line) {
    if (line.find("INJECT_EVENTS") == std::string::npos || isStopped()) return;
    const bool already = lock_.around([&] { return std::exchange(inputBlocked_, true); });
    if (already) return;
    Log::error(tag() + " the phone refuses touches and keys from this computer (INJECT_EVENTS)");
    setStatus(EngineStatus::Phase::needsAttention, refusesInputText(), false,
              DeviceIssue(DeviceIssue::Case::androidInputBlocked));
}

void AndroidEngine::deviceMessage(const ScrcpyProtocol::DeviceMessage& message) {
    if (const auto* clipboard = std::get_if<ScrcpyProtocol::Clipboard>(&message)) {
        const auto readers = lock_.around([&] { return std::exchange(clipboardReaders_, {}); });
        for (const auto& [sequence, reader] : readers) reader.resolve(clipboard->text);
    } else if (const auto* set = std::get_if<ScrcpyProtocol::ClipboardSet>(&message)) {
        const auto waiter = lock_.around([&]() -> std::optional<Waiter<bool>> {
            auto found = clipboardWaiters_.find(set->sequence);
            if (found == clipboardWaiters_.end()) return std::nullopt;
            auto taken = found->second;
            clipboardWaiters_.erase(found);
            return taken;
        });
        if (waiter) waiter->resolve(true);
    }
}

void AndroidEngine::failClipboardWaits(std::exception_ptr error) {
    auto [readers, waiters] = lock_.around([&] {
        return std::pair(std::exchange(clipboardReaders_, {}), std::exchange(clipboardWaiters_, {}));
    });
    for (const auto& [sequence, reader] : readers) reader.fail(error);
    for (const auto& [sequence, waiter] : waiters) waiter.fail(error);
}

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

void AndroidEngine::videoSizeChanged(double width, double height) {
    const bool readRotation = rotation_->videoSizeChanged(width, height);
    publish(lock_.around([&] { return updateStatus(EngineStatus::Phase::streaming, status_.message); }));
    if (readRotation)
        Task<>::spawn([rotation = rotation_.get(), self = shared_from_this()] { rotation->readRotation(); },
                      "tolvane.android.rotation");
}

// ---- Animation scales ---------------------------------------------------------------------

bool AndroidEngine::slowAnimations() {
    return animations_.slowAnimations();
}

bool AndroidEngine::setSlowAnimations(bool on) {
    return animations_.setSlowAnimations(on);
}

void AndroidEngine::restoreRemembered(std::optional<std::pair<std::int64_t, std::int64_t>> rotation,
                                      std::optional<AnimationScales> scales,
                                      std::function<void()> removeHelper, const std::string& serial,
                                      const std::string& udid, const AndroidSDK& sdk) {
    constexpr double timeout = 5;
    std::vector<Task<>> children;
    if (rotation)
        children.push_back(Task<>::detached([=] {
            ADB::shell(serial,
                       "settings put system user_rotation " + std::to_string(rotation->second) +
                           "; settings put system accelerometer_rotation " + std::to_string(rotation->first),
                       sdk, timeout);
            AndroidRotationMemory::withShared([&](AndroidRotationMemory& memory) { memory.forget(udid); });
        }));
    if (scales)
        children.push_back(Task<>::detached([=] {
            const auto shell = [&](const std::string& command, double seconds) {
                return ADB::shell(serial, command, sdk, seconds);
            };
            const auto current = AndroidAnimationSlowing::readScales(shell, timeout);
            const std::vector<double> now(current.begin(), current.end());
            const auto targets =
                restoredAnimationScales(now, std::vector<double>(scales->begin(), scales->end()));
            const auto command = animationScaleCommand(now, targets);
            if (!command.empty()) ADB::shell(serial, command, sdk, timeout);
            AndroidAnimationScaleMemory::withShared(
                [&](AndroidAnimationScaleMemory& memory) { memory.forget(udid); });
        }));
    if (removeHelper) children.push_back(Task<>::detached(removeHelper));
    // A failure leaves the memory in place for the next session's stop.
    for (const auto& child : children) child.wait();
}

}  // namespace tolvane
