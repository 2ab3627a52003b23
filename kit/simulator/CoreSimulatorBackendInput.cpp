// Input for the back end: making it ready, and sending each event.
#include "foundation/TolvaneError.h"
#include "simulator/CoreSimulatorBackend.h"
#include "simulator/SimulatorHIDConnection.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

void CoreSimulatorBackend::connectInput() {
    auto device = lock_.around([&] { return device_; });
    if (!device) throw TolvaneError("Not connected to the simulator");
    auto hid = SimulatorHIDConnection::open(*device, platform_, 6);
    // On visionOS the Apple Vision Pro input client opens here once it joins
    // the back end; a foldable then opens its pose connection in the
    // background.
    lock_.around([&] {
        if (foldable_) hid->target.set(showsInner_ && foldable_->innerScreenID ? *foldable_->innerScreenID : 0);
        hid_ = hid;
    });
}

void CoreSimulatorBackend::send(const SimulatorHIDEvent& event) {
    if (event.isGaze()) {
        // Looks and pinches need the Apple Vision Pro input client.
        auto failure = lock_.around([&] { return gazeFailure_; });
        if (failure) throw TolvaneError(*failure);
        throw TolvaneError("The simulator's input isn't ready yet");
    }
    auto hid = lock_.around([&] { return hid_; });
    if (!hid) throw TolvaneError("The simulator's input isn't ready yet");
    const auto target = hid->target.get();
    hid->connection->send(event.message(target, hid->connection->service()));
}

}  // namespace tolvane
