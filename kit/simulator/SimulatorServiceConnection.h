#pragma once
// A typed message connection to one CoreDevice feature service inside a
// simulator: its own serial queue, a flag that turns true (for good) when
// the connection becomes invalid, one-way sends, and requests that wait for
// a reply within a time-out. The HID and pose connections stand on it.
#include <functional>
#include <memory>
#include <mutex>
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
    bool invalid() const { return closing_->invalid(); }
    // Runs `handler` once, on the connection's queue, when the connection
    // becomes invalid (at once, there, when it is already).
    void onClosed(std::function<void()> handler);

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
    // The invalid flag and who is told when it turns, shared with the
    // connection's event handler.
    class Closing {
    public:
        bool invalid() const;
        // Turns the flag; the handler to run when it wasn't turned before.
        std::function<void()> close();
        // Keeps the handler; false when the flag is turned already.
        bool keep(std::function<void()> handler);

    private:
        mutable std::mutex mutex_;
        bool invalid_ = false;
        std::function<void()> handler_;
    };
    std::shared_ptr<Closing> closing_ = std::make_shared<Closing>();
};

}  // namespace tolvane
