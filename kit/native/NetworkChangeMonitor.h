#pragma once
// Tells when this computer's Wi-Fi network changed, so that a mirror over
// Wi-Fi that was lowered to a safer quality tries high quality again: when
// another network is joined (its routers differ), or when Wi-Fi comes back
// after an outage. The first network seen only sets the starting point.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DispatchQueue;
class NetworkMonitor;

struct WiFiNetworkChange {
    // The key of the Wi-Fi network last seen up; none until Wi-Fi was first seen up.
    std::optional<std::string> network;
    // Wi-Fi went down after `network` was recorded and hasn't come back.
    bool wasDown = false;

    // Takes one reading of the Wi-Fi path: whether it is usable and its
    // gateways (IP address texts). True when the network changed: another
    // set of routers than before, or Wi-Fi back after being down. A network
    // is keyed by its IPv4 routers when it has any, else by its IPv6 ones,
    // sorted and joined with ",".
    bool record(bool satisfied, const std::vector<std::string>& gateways);

    bool operator==(const WiFiNetworkChange&) const = default;
};

class NetworkChangeMonitor {
public:
    // Watches the system's Wi-Fi path from now on; `onChange` runs on the
    // monitor's queue "tolvane.network-change" each time the network
    // changed. Throws TolvaneError when the system's changes can't be
    // watched.
    explicit NetworkChangeMonitor(std::function<void()> onChange);
    // The same over a given path monitor (already restricted to Wi-Fi).
    NetworkChangeMonitor(std::unique_ptr<NetworkMonitor> monitor, std::function<void()> onChange);
    // Stops watching; `onChange` is not called once this returns.
    ~NetworkChangeMonitor();
    NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
    NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

private:
    struct State;
    std::unique_ptr<DispatchQueue> queue_;
    std::shared_ptr<State> state_;
    std::unique_ptr<NetworkMonitor> monitor_;
};

}  // namespace tolvane
