#pragma once
// The connection that carries a simulator's touches, buttons, keys and
// scrolls, and the display they target (0: the main display).
#include <cstdint>
#include <memory>

#include "devices/SimulatorTypes.h"
#include "foundation/Lock.h"

namespace tolvane {

class SimDevice;
class SimulatorServiceConnection;

class SimulatorHIDConnection {
public:
    explicit SimulatorHIDConnection(std::shared_ptr<SimulatorServiceConnection> connection)
        : connection(std::move(connection)) {}

    // Connects to the HID service ("…remote.hid.button" on visionOS, else
    // "…remote.hid.digitizer") and sends the barrier with a time-out of 4 s;
    // answered, it waits 200 ms and returns. A failed attempt is logged
    // ("simulator input not ready (attempt <n> of <attempts>): <error>") and
    // tried again 3 s later; the last attempt's error is thrown.
    static std::shared_ptr<SimulatorHIDConnection> open(const SimDevice& device, SimulatorPlatform platform,
                                                        int attempts);
    static const char* serviceFor(SimulatorPlatform platform);

    // Sends the barrier for the connection's own service as a request.
    void barrier(double timeout) const;

    std::shared_ptr<SimulatorServiceConnection> connection;
    Protected<std::uint64_t> target{0};
};

}  // namespace tolvane
