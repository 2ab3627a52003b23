// Reading a simulator's display information over its service connection.
#include "foundation/TolvaneError.h"
#include "simulator/CoreSimulatorCalls.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimulatorDisplayInfo.h"
#include "simulator/SimulatorServiceConnection.h"

namespace tolvane {

// The connection is opened through offload, while the request runs on the calling thread. A
// failure of either reaches the caller as an exception.
SimulatorDisplayInfo SimulatorDisplayInfo::read(const SimDevice& device) {
    auto connection = offload([&] { return std::make_shared<SimulatorServiceConnection>(device, service); });
    std::string udid;
    try {
        // A device that can't give its UDID doesn't end the read; udid just stays empty.
        udid = CoreSimulator::catchingExceptions("read the simulator's UDID", [&] { return device.udid(); });
    } catch (const std::exception&) {
        // The request goes with an empty identifier.
    }
    const auto reply = connection->request(displayInfoRequest(udid), 10);
    const auto* output = reply.find("CoreDevice.output");
    // A missing key and a value that isn't a dictionary fail alike, so the constructor always gets
    // a dictionary.
    if (!output || !output->asDictionary()) throw TolvaneError("The simulator's display information came back empty");
    return SimulatorDisplayInfo(*output);
}

}  // namespace tolvane
