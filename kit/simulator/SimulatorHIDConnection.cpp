/*
 * Opens a simulator's input connection and hands it out only once its service has answered. Each
 * attempt connects, sends the barrier and pauses briefly; a failure at any of these steps leads to
 * the next attempt or, after the last, to the caller.
 */
#include "simulator/SimulatorHIDConnection.h"

#include <chrono>
#include <string>

#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "simulator/Offload.h"
#include "simulator/SimulatorHIDEvent.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

using namespace std::chrono_literals;

const char* SimulatorHIDConnection::serviceFor(SimulatorPlatform platform) {
    return platform == SimulatorPlatform::visionOS ? buttonService : digitizerService;
}

void SimulatorHIDConnection::barrier(double timeout) const {
    connection->request(barrierMessage(connection->service()), timeout);
}

std::shared_ptr<SimulatorHIDConnection> SimulatorHIDConnection::open(const SimDevice& device, SimulatorPlatform platform,
                                                                    int attempts) {
    const std::string service = serviceFor(platform);
    // The loop ends only by return or throw, so even an attempts of 0 makes one try. With 3
    // attempts there are two 3 s pauses.
    for (int attempt = 1;; ++attempt) {
        this_task::checkCancellation();
        try {
            auto hid = std::make_shared<SimulatorHIDConnection>(
                offload([&] { return std::make_shared<SimulatorServiceConnection>(device, service); }));
            hid->barrier(4);
            this_task::sleep(200ms);
            return hid;
        } catch (const CancellationError&) {
            // Caught ahead of std::exception so that a cancelled task stops at once instead of
            // being logged and retried.
            throw;
        } catch (const std::exception& error) {
            Log::info("simulator input not ready (attempt " + std::to_string(attempt) + " of " +
                      std::to_string(attempts) + "): " + displayDescription(error));
            if (attempt >= attempts) throw;
        }
        this_task::sleep(3s);
    }
}

}  // namespace tolvane
