#pragma once
// A typed message connection to one CoreDevice feature service inside a
// simulator: its own serial queue, a flag that turns true (for good) when
// the connection becomes invalid, one-way sends, and requests that wait for
// a reply within a time-out. The HID and pose connections stand on it.
#include <memory>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "private/XpcValue.h"

namespace tolvane::priv {
class XpcConnection;
}

namespace tolvane {

class SimDevice;

class SimulatorServiceConnection {
public:
    // Connects and resumes. Blocks on CoreSimulator: callers run it through
    // offload(). Throws SimDevice::connect's errors.
    SimulatorServiceConnection(const SimDevice& device, std::string service);
    // Cancels the connection.
    ~SimulatorServiceConnection();
    SimulatorServiceConnection(const SimulatorServiceConnection&) = delete;
    SimulatorServiceConnection& operator=(const SimulatorServiceConnection&) = delete;

    const std::string& service() const { return service_; }
    const DispatchQueue& queue() const { return *queue_; }
    bool invalid() const { return invalid_->get(); }

    // Sends without waiting. Throws "The simulator's <service> connection
    // closed" once the connection became invalid.
    void send(const priv::XpcValue& message) const;
    // Sends and waits at most `timeout` seconds for the reply. Throws the
    // "connection closed" error, "The simulator's <service> didn't answer"
    // (with the error's description in parentheses) or "The simulator's
    // <service> didn't answer within <whole seconds> s". A later reply is
    // dropped.
    priv::XpcValue request(const priv::XpcValue& message, double timeout) const;

    // "tolvane.simulator." and the last non-empty dot-separated part of the
    // service ("service" when it has none).
    static std::string queueLabel(const std::string& service);

private:
    void throwIfClosed() const;

    std::string service_;
    std::shared_ptr<priv::XpcConnection> connection_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<Protected<bool>> invalid_ = std::make_shared<Protected<bool>>(false);
};

}  // namespace tolvane
