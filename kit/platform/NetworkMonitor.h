#pragma once
// Watches the machine's network path: whether traffic can leave it, over
// which kinds of interface, and with which IP versions.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class DispatchQueue;

enum class NetworkInterfaceType { wifi, wiredEthernet, cellular, other, loopback };

struct NetworkInterface {
    std::string name;
    NetworkInterfaceType type = NetworkInterfaceType::other;
    bool operator==(const NetworkInterface&) const = default;
};

struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };

    Status status = Status::unsatisfied;
    // The kinds of interface the path's traffic leaves through.
    std::vector<NetworkInterfaceType> usedTypes;
    // Interfaces that could carry traffic, used or not.
    std::vector<NetworkInterface> availableInterfaces;
    bool isExpensive = false;
    bool isConstrained = false;
    bool supportsIPv4 = false;
    bool supportsIPv6 = false;
    // The routers the path's traffic leaves through, as IP address texts
    // ("192.168.1.1", "fe80::1"); none for routes that need no router.
    std::vector<std::string> gateways;

    bool usesInterfaceType(NetworkInterfaceType type) const;
    bool operator==(const NetworkPath&) const = default;
};

class NetworkMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkMonitor() = default;
    // Hands the current path to `handler` on `queue`, then the path again
    // each time something about it may have changed, until the monitor goes.
    // The queue outlives the monitor. Throws TolvaneError when the system's
    // changes can't be watched.
    virtual void start(DispatchQueue& queue, Handler handler) = 0;

    // The kernel's routing tables over rtnetlink; interface kinds that need
    // more than the link's own attributes are read under `root`/sys. With a
    // required interface type, the path is the one over interfaces of that
    // type alone (unsatisfied when none of them carries a default route).
    static std::unique_ptr<NetworkMonitor> system(std::filesystem::path root = "/",
                                                  std::optional<NetworkInterfaceType> required = std::nullopt);
};

}  // namespace tolvane
