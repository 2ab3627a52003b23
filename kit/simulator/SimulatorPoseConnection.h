#pragma once
// The connection that carries a simulator's pose controls (hinge angle,
// orientation picker) as vendor-defined messages.
#include <memory>

namespace tolvane {

class SimDevice;
class SimulatorServiceConnection;

class SimulatorPoseConnection {
public:
    explicit SimulatorPoseConnection(std::shared_ptr<SimulatorServiceConnection> connection)
        : connection(std::move(connection)) {}

    // Connects to "…remote.hid.vendordefined", sends the barrier with a
    // time-out of 2 s and ignores how it went, then waits 200 ms. Throws
    // only when connecting fails or the task is cancelled.
    static std::shared_ptr<SimulatorPoseConnection> open(const SimDevice& device);

    std::shared_ptr<SimulatorServiceConnection> connection;
};

}  // namespace tolvane
