#include "simulator/CoreSimulatorBackend.h"

#include <chrono>

#include "devices/FoldPosture.h"
#include "foundation/Localization.h"
#include "foundation/TolvaneError.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/HingeDriver.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimDisplay.h"

namespace tolvane {

namespace {
constexpr std::uint64_t bootedState = 3;
constexpr std::uint64_t lastKnownState = 4;  // 0 creating ... 4 shutting down
constexpr int screenReads = 100;

// The device's state when it could be read and is one the platform names.
std::optional<std::uint64_t> knownState(const SimDevice& device) {
    try {
        const auto state = CoreSimulator::catchingExceptions("read the simulator's state", [&] { return device.state(); });
        if (state <= lastKnownState) return state;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}
}  // namespace

std::optional<bool> CoreSimulatorBackend::isBooted(const SimDevice& device) {
    const auto state = knownState(device);
    if (!state) return std::nullopt;
    return *state == bootedState;
}

std::shared_ptr<CoreSimulatorBackend> CoreSimulatorBackend::make(SimulatorPlatform platform) {
    return std::shared_ptr<CoreSimulatorBackend>(new CoreSimulatorBackend(platform));
}

CoreSimulatorBackend::CoreSimulatorBackend(SimulatorPlatform platform) : platform_(platform) {}

std::vector<DeviceOrientation> CoreSimulatorBackend::orientations() const {
    if (platform_ == SimulatorPlatform::tvOS || platform_ == SimulatorPlatform::visionOS) return {};
    return {DeviceOrientation::portrait, DeviceOrientation::landscapeLeft, DeviceOrientation::landscapeRight,
            DeviceOrientation::portraitUpsideDown};
}

int CoreSimulatorBackend::attach(const std::string& udid, SimulatorScreenEvents events) {
    auto device = offload([&] { return CoreSimulator::device(udid); });
    const auto state = offload([&] { return knownState(*device); });
    if (state != bootedState) throw TolvaneError("The simulator isn't running");

    std::vector<std::shared_ptr<SimDisplay>> displays;
    for (int read = 1;; ++read) {
        displays = offload([&] {
            return CoreSimulator::catchingExceptions("find the simulator's screen",
                                                  [&] { return device->displays(platform_ == SimulatorPlatform::tvOS); });
        });
        if (!displays.empty()) break;
        if (read == screenReads) throw TolvaneError("The simulator has no screen yet");
        this_task::sleep(std::chrono::milliseconds(100));
    }

    // Named, not a structured binding: lambdas below capture them.
    auto chosen = offload([&]() -> std::pair<std::optional<FoldableScreens>, std::optional<FoldPosture>> {
        auto screens = FoldableScreens::choose(displays);
        if (!screens) return {std::nullopt, std::nullopt};
        const bool open = screens->inner->showsContent() && !screens->cover->showsContent();
        return {screens, open ? FoldPosture::open : FoldPosture::closed};
    });
    const auto& foldable = chosen.first;
    const auto& posture = chosen.second;
    const bool open = posture == FoldPosture::open;
    const auto active = foldable ? (open ? foldable->inner : foldable->cover) : displays.front();
    auto hinge = foldable ? makeHinge(open ? 180.0 : 0.0, device) : nullptr;

    lock_.around([&] {
        device_ = device;
        display_ = active;
        events_ = events;
        foldable_ = foldable;
        hinge_ = hinge;
        showsInner_ = open;
    });

    const int turns = foldable ? watchScreens({foldable->cover, foldable->inner}, active) : watchScreens({active}, active);

    std::weak_ptr<SimDevice> watched = device;
    auto watch = offload([&] {
        return CoreSimulator::watchDevices([watched, ended = events.ended] {
            auto device = watched.lock();
            if (!device) return;
            const auto state = knownState(*device);
            if (!state || *state == bootedState) return;
            if (ended) ended(Localization::lookup("The simulator shut down"));
        });
    });
    lock_.around([&] { stateWatch_ = watch; });
    if (foldable) startFollowing();
    return turns;
}

void CoreSimulatorBackend::stop() {
    std::vector<std::shared_ptr<SimDisplay>> displays;
    std::shared_ptr<CoreSimulator::DeviceWatch> watch;
    Task<> following;
    std::shared_ptr<HingeDriver> hinge;
    Task<std::shared_ptr<SimulatorPoseConnection>> poseOpening;
    lock_.around([&] {
        for (auto& feed : screens_) displays.push_back(feed->display);
        watch = std::exchange(stateWatch_, nullptr);
        following = std::exchange(following_, Task<>());
        hinge = std::exchange(hinge_, nullptr);
        poseConnection_.reset();
        poseOpening = std::exchange(poseOpening_, {});
        poseHasHinge_ = false;
        display_.reset();
        screens_.clear();
        hid_.reset();
        gaze_.reset();
        gazeFailure_.reset();
        device_.reset();
        events_.reset();
        foldable_.reset();
        lastHingeInput_.reset();
        showsInner_ = false;
    });
    following.cancel();
    if (hinge) hinge->stop();
    // A pose connection still opening holds the device and reaches
    // CoreSimulator's queue later: it ends before the device is let go. On
    // the queue itself it can't be waited for, since its work waits its turn there.
    if (poseOpening.valid()) {
        poseOpening.cancel();
        if (!CoreSimulator::queue().isCurrent()) poseOpening.wait();
    }
    if (displays.empty() && !watch) return;
    CoreSimulator::enqueue([displays, watch, token = token_] {
        for (auto& display : displays) {
            try {
                CoreSimulator::catchingExceptions("stop watching the screen", [&] { display->stopWatchingScreen(token); });
            } catch (const std::exception&) {
            }
        }
        if (!watch) return;
        try {
            CoreSimulator::catchingExceptions("stop watching simulators", [&] { watch->unregister(); });
        } catch (const std::exception&) {
        }
    });
}

}  // namespace tolvane
