// Input for the back end: making it ready, and sending each event.
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "private/TLLegacyHIDClient.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorGazeClient.h"
#include "simulator/SimulatorHIDConnection.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

namespace {
// SimulatorKit's legacy input client for the device, in the chosen Xcode.
std::shared_ptr<SimulatorGazeClient> openGazeClient(const SimDevice& device) {
    return offload([&] {
        std::optional<priv::NativeError> error;
        auto created = priv::TLLegacyHIDClientCreate(
            *device.object(), SimulatorGazeClient::simulatorKitPath(CoreSimulator::developerFolder()), &error);
        return SimulatorGazeClient::wrapping(
            std::move(created), error ? std::optional<std::string>(error->localizedDescription) : std::nullopt);
    });
}
}  // namespace

void CoreSimulatorBackend::connectInput() {
    auto device = lock_.around([&] { return device_; });
    if (!device) throw TolvaneError("Not connected to the simulator");
    auto hid = SimulatorHIDConnection::open(*device, platform_, 6);
    if (platform_ == SimulatorPlatform::visionOS) {
        try {
            auto gaze = openGazeClient(*device);
            lock_.around([&] {
                gaze_ = gaze;
                gazeFailure_.reset();
            });
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            const auto why = displayDescription(error);
            Log::error("Apple Vision Pro simulator: no looks and pinches: " + why);
            lock_.around([&] { gazeFailure_ = why; });
        }
    }
    const bool foldable = lock_.around([&] {
        if (foldable_) hid->target.set(showsInner_ && foldable_->innerScreenID ? *foldable_->innerScreenID : 0);
        hid_ = hid;
        return foldable_.has_value();
    });
    // The input connection closes when the simulator's side of it goes (the
    // simulator quit or crashed): the owner hears of it then, not at the
    // next state notification, which a crash may be slow to bring.
    std::weak_ptr<CoreSimulatorBackend> owner = weak_from_this();
    std::weak_ptr<SimulatorHIDConnection> held = hid;
    hid->connection->onClosed([owner, held] {
        auto self = owner.lock();
        auto closed = held.lock();
        if (!self || !closed) return;
        auto [ended, device] = self->lock_.around([&] {
            std::function<void(const std::string&)> told;
            if (self->hid_ == closed && self->events_) told = self->events_->ended;
            return std::pair(told, self->device_);
        });
        if (!ended) return;
        // A simulator that went says so; the connection alone may close too.
        const auto booted = device ? isBooted(*device) : std::nullopt;
        ended(Localization::lookup(booted == false ? "The simulator shut down"
                                                   : "The connection to the simulator closed"));
    });
    // The pose connection is usually open before the first fold or turn.
    if (foldable) {
        std::weak_ptr<CoreSimulatorBackend> weak = weak_from_this();
        Task<>::spawn(
            [weak] {
                auto self = weak.lock();
                if (!self) return;
                try {
                    self->openPoseConnection();
                } catch (...) {
                    // Whoever needs the connection opens it again and hears why.
                }
            },
            "tolvane.simulator.pose-open");
    }
}

std::shared_ptr<SimulatorGazeClient> CoreSimulatorBackend::gazeClient() {
    auto [gaze, failure] = lock_.around([&] { return std::pair(gaze_, gazeFailure_); });
    if (gaze) return gaze;
    if (failure) throw TolvaneError(*failure);
    throw TolvaneError("The simulator's input isn't ready yet");
}

void CoreSimulatorBackend::send(const SimulatorHIDEvent& event) {
    if (const auto* look = std::get_if<SimulatorHIDEvent::Gaze>(&event.kind)) {
        auto client = gazeClient();
        client->send(SimulatorGazeClient::message(look->pinched, priv::machAbsoluteTime(),
                                                  SimulatorGazeClient::Point{look->look, look->handOffset}));
        return;
    }
    auto hid = lock_.around([&] { return hid_; });
    if (!hid) throw TolvaneError("The simulator's input isn't ready yet");
    const auto target = hid->target.get();
    hid->connection->send(event.message(target, hid->connection->service()));
}

bool CoreSimulatorBackend::inputClosed() const {
    auto hid = lock_.around([&] { return hid_; });
    return hid && hid->connection->invalid();
}

}  // namespace tolvane
