/*
 * Opens a simulator's vendor-defined HID service off the calling thread's own work, then gives it
 * a barrier and a short pause before handing it out.
 */
#include "simulator/SimulatorPoseConnection.h"

#include <chrono>

#include "foundation/Task.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

std::shared_ptr<SimulatorPoseConnection> SimulatorPoseConnection::open(const SimDevice& device) {
    auto pose = std::make_shared<SimulatorPoseConnection>(
        offload([&] { return std::make_shared<SimulatorServiceConnection>(device, vendorDefinedService); }));
    try {
        pose->connection->request(barrierMessage(vendorDefinedService), 2);
    } catch (const CancellationError&) {
        // Cancellation is caught ahead of the general handler, so that it ends the opening instead
        // of passing for an unanswered barrier.
        throw;
    } catch (const std::exception&) {
        // A pose service that doesn't answer its barrier is used all the same.
    }
    this_task::sleep(std::chrono::milliseconds(200));
    return pose;
}

}  // namespace tolvane
