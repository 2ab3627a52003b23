/*
 * Runs the mirror of one simulator: attaches a backend, passes its frames to a video surface, then
 * connects input, and reports each step as a status. lock_ guards the status, turns and scale; a
 * status is changed and numbered under it and told after it is released. stop() may come at any
 * moment of start(), so start() looks again after each slow step and stops the backend itself.
 * Input goes out through sendInput(), where a closed connection fails the engine. The turn methods
 * keep apart how the interface is turned and how the device is, which differ on a simulator with
 * two panels.
 */
#include "simulatorengine/SimulatorEngine.h"

#include <algorithm>
#include <cmath>

#include "devices/SimulatorSteps.h"
#include "foundation/Clock.h"
#include "foundation/Localization.h"
#include "foundation/PointSizes.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimulatorBackend.h"
#include "simulatorengine/SimulatorPanelPictures.h"

namespace tolvane {

namespace {

const char* const mirrorPath = "CoreSimulator framebuffer";

// The % of a negative number is negative or zero in C++: -1 % 4 is -1, and adding 4 before the
// second % gives 3.
int modulo4(std::int64_t value) {
    return static_cast<int>(((value % 4) + 4) % 4);
}

}  // namespace

// Never fails: a family or runtime that names no platform falls through to the device's product
// type and class, and what matches nothing there counts as iOS.
SimulatorPlatform SimulatorEngine::platformOf(const DeviceRecord& device) {
    if (device.simulator) {
        const auto found = device.simulator->productFamily
                               ? simulatorPlatformFromProductFamily(*device.simulator->productFamily)
                               : simulatorPlatformFromRuntimeIdentifier(device.simulator->runtimeIdentifier);
        if (found) return *found;
    }
    const auto productType = device.productType.value_or("");
    const auto deviceClass = device.deviceClass.value_or("");
    if (device.watch || deviceClass == "Watch" || productType.starts_with("Watch")) return SimulatorPlatform::watchOS;
    if (device.isTV()) return SimulatorPlatform::tvOS;
    if (deviceClass == "RealityDevice" || productType.starts_with("RealityDevice")) return SimulatorPlatform::visionOS;
    return SimulatorPlatform::iOS;
}

std::shared_ptr<SimulatorEngine> SimulatorEngine::make(DeviceRecord device, std::shared_ptr<SimulatorBackend> backend) {
    // start() uses weak_from_this(), which is empty unless a shared_ptr owns the engine, so
    // engines are made here.
    return std::shared_ptr<SimulatorEngine>(new SimulatorEngine(std::move(device), std::move(backend)));
}

// Members are initialised in the order the class declares them: device_ must be declared before
// platform_, and platform_ before backend_, since each is worked out from the one before.
SimulatorEngine::SimulatorEngine(DeviceRecord device, std::shared_ptr<SimulatorBackend> backend)
    : device_(std::move(device)),
      platform_(platformOf(device_)),
      video_(std::make_shared<SampleBufferSurface>()),
      backend_(backend ? std::move(backend) : CoreSimulatorBackend::make(platform_)) {}

SimulatorEngine::~SimulatorEngine() = default;

std::shared_ptr<MirrorSurface> SimulatorEngine::surface() const { return video_; }

EngineStatus SimulatorEngine::status() const {
    return lock_.around([&] { return status_; });
}

DeviceEngine::StatusCallback SimulatorEngine::onStatusChange() const { return statusTeller_.callback(); }

void SimulatorEngine::setOnStatusChange(StatusCallback callback) { statusTeller_.setCallback(std::move(callback)); }

std::optional<std::int64_t> SimulatorEngine::orientationTurns() const {
    return lock_.around([&] { return orientationTurns_; });
}

std::optional<std::int64_t> SimulatorEngine::deviceTurns() const {
    return lock_.around([&] { return deviceTurns_; });
}

std::string SimulatorEngine::tag() const { return "[" + device_.logTag() + "]"; }

bool SimulatorEngine::isStopped() const {
    return lock_.around([&] { return stopped_; });
}

// ---- Status ----------------------------------------------------------------

std::optional<StatusTeller::Numbered> SimulatorEngine::setStatus(EngineStatus::Phase phase, std::string message, bool inputReady) {
    // The caller holds lock_. Once stopped, only the stopped status is accepted, so a late failure
    // or a start still under way can't replace it.
    if (stopped_ && phase != EngineStatus::Phase::stopped) return std::nullopt;
    EngineStatus candidate = status_;
    candidate.phase = phase;
    candidate.message = std::move(message);
    candidate.inputReady = inputReady;
    candidate.mirrorPath = mirrorPath;
    // Translator's note: a simulator mirror's stream quality.
    candidate.mirrorQuality =
        phase == EngineStatus::Phase::streaming ? Localization::lookup("Lossless · native resolution") : std::string();
    // An unchanged status gives nothing, so repeating a failure with the same message is not
    // numbered again.
    if (candidate == status_) return std::nullopt;
    status_ = candidate;
    return statusTeller_.number(std::move(candidate));
}

// Takes its argument from a finished lock_.around(), so the lock is already free when the teller
// runs.
void SimulatorEngine::notify(const std::optional<StatusTeller::Numbered>& status) { statusTeller_.tell(status); }

void SimulatorEngine::fail(const std::string& message) {
    notify(lock_.around([&] { return setStatus(EngineStatus::Phase::failed, message, false); }));
}

// ---- Start and stop ----------------------------------------------------------

void SimulatorEngine::start() {
    notify(lock_.around([&] {
        return setStatus(EngineStatus::Phase::connecting, Localization::lookup("Connecting to the simulator…"), false);
    }));
    // The handlers below hold the engine weakly: the engine owns the backend, and a backend that
    // kept a strong reference would keep both alive for good.
    std::weak_ptr<SimulatorEngine> weak = weak_from_this();
    SimulatorScreenEvents events;
    // Frames carry the simulator's draw time; the surface paces by it.
    events.frame = [video = video_](std::shared_ptr<const PixelBuffer> buffer, std::optional<double> drawnAt) {
        video->enqueue(std::move(buffer), drawnAt);
    };
    if (panelPictures_)
        events.panel = [pictures = panelPictures_](std::shared_ptr<const PixelBuffer> buffer, bool inner) {
            pictures->receive(std::move(buffer), inner);
        };
    events.orientation = [weak](int turns) {
        if (auto self = weak.lock()) self->turnsChanged(turns);
    };
    events.ended = [weak](const std::string& why) {
        if (auto self = weak.lock()) self->fail(why);
    };

    // Declared outside the try so that each way out below can collect the read once it has begun.
    Task<std::optional<SimulatorDisplayInfo>> information;
    // Gives nothing when the read never began, failed or was cancelled, so it can be called in the
    // catch block without throwing again.
    auto awaitInformation = [&]() -> std::optional<SimulatorDisplayInfo> {
        if (!information.valid()) return std::nullopt;
        try {
            return information.value();
        } catch (...) {
            return std::nullopt;
        }
    };
    try {
        const int turns = backend_->attach(device_.udid.text(), events);
        // The turns at attach arrive as a return value and take the same path as later reports.
        turnsChanged(turns);
        // A stop() during attach() may have reached the backend before there was anything to stop,
        // so it is stopped again here.
        if (isStopped()) {
            backend_->stop();
            return;
        }
        // The picture is announced before input is connected; inputReady stays false, so
        // requireInput() still refuses.
        notify(lock_.around([&] {
            // Translator's note: mirror status: the picture is live, input is still connecting.
            return setStatus(EngineStatus::Phase::streaming, Localization::lookup("Live · starting input…"), false);
        }));
        // A failed read of the display information only means there is none.
        information = Task<std::optional<SimulatorDisplayInfo>>::child(
            [backend = backend_]() -> std::optional<SimulatorDisplayInfo> {
                // Begun before connectInput() and collected after it, so neither waits in line for
                // the other. The task holds its own share of the backend.
                try {
                    return backend->displayInfo();
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            },
            "tolvane.simulator.display-info");
        backend_->connectInput();
    } catch (...) {
        awaitInformation();
        startFailed(std::current_exception());
        return;
    }
    if (isStopped()) {
        awaitInformation();
        backend_->stop();
        return;
    }
    notify(lock_.around([&] {
        // Translator's note: mirror status: the device's picture is streaming.
        return setStatus(EngineStatus::Phase::streaming, Localization::lookup("Live"), true);
    }));

    // Collected only after "Live" has been told, so a slow read doesn't hold input back.
    const auto info = awaitInformation();
    // Worked out before taking lock_, because for tvOS it asks the surface for its frame size.
    const double fallback = defaultPointScale();
    lock_.around([&] {
        pointScale_ = info && info->pointScale ? *info->pointScale : fallback;
        zoomedPoints_ = info && platform_ == SimulatorPlatform::iOS ? info->zoomedPoints : std::nullopt;
    });
    // Covers a stop() that came while the information was awaited.
    if (isStopped()) backend_->stop();
}

// A cancelled start changes no status, and a failure after stop() is neither logged nor shown; in
// both cases a stopped engine has its backend stopped once more.
void SimulatorEngine::startFailed(std::exception_ptr error) {
    if (isCancellation(error)) {
        if (isStopped()) backend_->stop();
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        if (isStopped()) {
            backend_->stop();
            return;
        }
        const auto description = displayDescription(failure);
        Log::error(tag() + " simulator: " + description);
        fail(description);
        // stop() may slip in after the check above. setStatus() then turns the failure away, but
        // the backend still has to be stopped.
        if (isStopped()) backend_->stop();
    }
}

void SimulatorEngine::stop() {
    // Set before the backend is stopped, so that an `ended` report caused by the stop can't show
    // as a failure, and a start() under way sees it at its next check.
    lock_.around([&] { stopped_ = true; });
    backend_->stop();
    if (panelPictures_) panelPictures_->reset();
    notify(lock_.around([&] {
        // Translator's note: mirror status.
        return setStatus(EngineStatus::Phase::stopped, Localization::lookup("Stopped"), false);
    }));
}

void SimulatorEngine::refreshPicture() { backend_->redraw(); }

// ---- Turns, scale and panels ---------------------------------------------------

void SimulatorEngine::turnsChanged(int turns) {
    // The backend is asked for both values before lock_ is taken, so it is never called under the
    // lock.
    const bool showsInner = backend_->showsInner();
    const bool hasHinge = backend_->foldPosture().has_value();
    video_->setQuarterTurns(turns);
    lock_.around([&] {
        // The panel that comes on reports its own interface turns. The device
        // turns by what that report turned from the other panel's: a panel
        // set a quarter from the other reports one turn more or less, while a
        // cover that reports itself upright is drawn upright, not turned.
        if (showsInner != innerShown_) {
            const auto base = deviceTurns_ ? deviceTurns_ : orientationTurns_;
            // With a cover at 0 and no device turns yet, an inner panel reporting 1 gives 0 + (1 -
            // 0) = 1. When the cover comes back with 0, 1 + (0 - 1) = 0 restores the start.
            // Without an earlier report there is no base and nothing is set.
            if (base) deviceTurns_ = modulo4(*base + (orientationTurns_ ? turns - *orientationTurns_ : 0));
        }
        innerShown_ = showsInner;
        orientationTurns_ = turns;
        // Without a hinge, a turned interface that disagrees with deviceTurns_ wins, and
        // chassisTurns() then falls back on orientationTurns_. A report of 0 leaves deviceTurns_
        // alone.
        if (!hasHinge && turns != 0 && deviceTurns_ != turns) deviceTurns_.reset();
    });
}

std::optional<std::int64_t> SimulatorEngine::chassisTurns(std::optional<std::int64_t> turns) const {
    return lock_.around([&]() -> std::optional<std::int64_t> {
        // The caller's turns come first, then the device's, then the interface's.
        const auto used = turns ? turns : deviceTurns_ ? deviceTurns_ : orientationTurns_;
        if (!used) return std::nullopt;
        // Adding 3 is one quarter back: with the inner panel shown, 1 becomes 0 and 0 becomes 3.
        return innerShown_ ? modulo4(*used + 3) : modulo4(*used);
    });
}

std::optional<double> SimulatorEngine::pointScale() const {
    const Size frame = video_->frameSize();
    if (platform_ == SimulatorPlatform::tvOS) {
        if (frame.width <= 0) return std::nullopt;
        // A frame 1920 wide gives 1 and one of 3840 gives 2. No frame yet means no answer, instead
        // of the 1 that defaultPointScale() would give.
        return frame.width > 1920 ? 2.0 : 1.0;
    }
    auto [scale, zoomed] = lock_.around([&] { return std::pair(pointScale_, zoomedPoints_); });
    // Dividing long side by long side makes the result the same in either orientation: 2556 pixels
    // over 852 points is 3. The stored scale serves only when no point size is found.
    if (auto points = orientedPointSize(frame, zoomed))
        return std::max(frame.width, frame.height) / std::max(points->width, points->height);
    return scale;
}

double SimulatorEngine::defaultPointScale() const {
    switch (platform_) {
        case SimulatorPlatform::iOS: return device_.isIPad() ? 2 : 3;
        case SimulatorPlatform::watchOS: return 2;
        case SimulatorPlatform::tvOS: return video_->frameSize().width > 1920 ? 2 : 1;
        case SimulatorPlatform::visionOS: return 2;
    }
    return 3;
}

// Names the panel that is lit against the hinge: at 0 with the inner one shown "inner", at 130
// with the cover shown "cover". Between 0 and 120 either may be lit, so a half-open hinge gives
// nothing, as does a simulator without a hinge angle.
std::optional<std::string> SimulatorEngine::screenKeptOn() const {
    const auto angle = backend_->hingeAngle();
    if (!angle) return std::nullopt;
    const bool showsInner = backend_->showsInner();
    if (*angle <= 0) return showsInner ? std::optional<std::string>("inner") : std::nullopt;
    if (*angle >= 120) return showsInner ? std::nullopt : std::optional<std::string>("cover");
    return std::nullopt;
}

// ---- The input path ------------------------------------------------------------

void SimulatorEngine::requireInput() const {
    // start() sets inputReady together with "Live"; fail() and stop() clear it.
    if (!lock_.around([&] { return status_.inputReady; }))
        throw TolvaneError(AgentText("Input isn't ready on " + device_.name + " yet"));
}

// The surface keeps the last picture of a simulator that went: one taken
// once the engine heard it go, or once its input connection closed (the
// simulator's side of it goes with the simulator, before the engine is
// told), is not the screen.
void SimulatorEngine::requireLink() {
    auto gone = lock_.around([&]() -> std::optional<std::string> {
        if (status_.phase == EngineStatus::Phase::failed) return status_.message;
        return std::nullopt;
    });
    // Asked outside lock_, and only when no failure is known, so the first reason is the one
    // reported.
    if (!gone && backend_->inputClosed()) {
        gone = Localization::lookup("The connection to the simulator closed");
        fail(*gone);
    }
    if (gone) throw linkGone(*gone);
}

TolvaneError SimulatorEngine::linkGone(const std::string& why) const {
    auto text = device_.name + ": " + why;
    // A reason that ends in a full stop keeps its own, so there are never two.
    if (!text.ends_with('.')) text += '.';
    return TolvaneError(AgentText(text + " " + SimulatorSteps::afterFailure(device_.name, why)),
                        ToolErrorCode::deviceNotReady);
}

// The time is noted on every call. An event that continues a gesture doesn't reach the surface
// again, and a quiet one doesn't reach the panel pictures.
void SimulatorEngine::noteInput(bool continuing, bool quiet) {
    const double now = hostMediaTime();
    lock_.around([&] { lastInput_ = now; });
    if (!continuing) video_->noteInput();
    if (!quiet && panelPictures_) panelPictures_->noteInput();
}

void SimulatorEngine::sendInput(const SimulatorHIDEvent& event) {
    try {
        backend_->send(event);
    } catch (const CancellationError&) {
        // Cancellation must reach the caller; the handler below would log it as a dropped event
        // and carry on.
        throw;
    } catch (const std::exception& error) {
        // An event the simulator can't take yet is dropped and the gesture
        // goes on; one whose connection has closed reaches nothing, then or
        // later, and the call that sent it did not happen.
        if (!backend_->inputClosed()) {
            Log::info(tag() + " input dropped: " + displayDescription(error));
            return;
        }
        const auto why = Localization::lookup("The connection to the simulator closed");
        // The status turns to failed before the throw, so later requireLink() calls give the same
        // reason.
        fail(why);
        throw linkGone(why);
    }
}

// Maps a point on the picture as shown back to the unturned panel. At one quarter turn (0.25, 0.1)
// becomes (0.1, 0.75); at three it becomes (0.9, 0.25). Points outside the picture are moved to
// its edge first, so 1.2 counts as 1.
std::pair<double, double> SimulatorEngine::digitizerPoint(NormalizedPoint point) const {
    const double x = std::clamp(point.x, 0.0, 1.0);
    const double y = std::clamp(point.y, 0.0, 1.0);
    // Uses the surface's own turns instead of orientationTurns_, so the point is matched to what
    // the surface holds.
    switch (modulo4(video_->frameTurns())) {
        case 1: return {y, 1 - x};
        case 2: return {1 - x, 1 - y};
        case 3: return {1 - y, x};
        default: return {x, y};
    }
}

}  // namespace tolvane
