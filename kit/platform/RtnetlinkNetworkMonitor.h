#pragma once
// The network path from the kernel's routing tables. A NETLINK_ROUTE socket
// hears of every link, address and route change; after each burst of them
// the links and the default routes are read again in full and the path is
// worked out anew:
// - the path is satisfied when a default route (main table) leaves through
//   an interface that is up; those interfaces are the ones it uses, and the
//   families of those routes are the IP versions it supports;
// - interfaces that are up with a carrier are available (loopback only when
//   the path uses it);
// - loopback links are loopback; links with Wi-Fi (wireless) or mobile
//   broadband ("wwan") devices in sysfs are Wi-Fi or cellular; Ethernet
//   links that are no virtual kind (veth, bridge, bond, vlan, …) are wired
//   Ethernet; everything else (tunnels, VPNs, bridges) is other;
// - a path over a cellular interface is expensive; Linux has no Low Data
//   Mode, so no path is constrained;
// - the gateways of the default routes it uses are its gateways;
// - a monitor restricted to one interface type considers only the default
//   routes over interfaces of that type.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NetworkMonitor.h"

struct nlmsghdr;

namespace tolvane {

struct NetlinkLink {
    int index = 0;
    std::string name;
    unsigned type = 0;   // ARPHRD_*
    unsigned flags = 0;  // IFF_*
    std::string kind;    // IFLA_INFO_KIND: "veth", "bridge", …; empty for a device's own link
};

struct NetlinkDefaultRoute {
    int family = 0;                // AF_INET or AF_INET6
    std::vector<int> interfaces;   // the output interfaces (several for a multipath route)
    // The router through each of `interfaces`, as an address text; empty
    // (or missing at the end) where the route needs none.
    std::vector<std::string> gateways = {};
};

namespace rtnetlink {

// One message of a link dump or notice (RTM_NEWLINK); nullopt for any other.
std::optional<NetlinkLink> parseLink(const nlmsghdr* message);
// A default unicast route of the main table (RTM_NEWROUTE); nullopt for any
// other message or route.
std::optional<NetlinkDefaultRoute> parseDefaultRoute(const nlmsghdr* message);

// The kernel's links and default routes now. Throw TolvaneError when the
// kernel can't be asked.
std::vector<NetlinkLink> dumpLinks();
std::vector<NetlinkDefaultRoute> dumpDefaultRoutes();

NetworkInterfaceType interfaceType(const NetlinkLink& link, const std::filesystem::path& root);
NetworkPath pathFrom(const std::vector<NetlinkLink>& links, const std::vector<NetlinkDefaultRoute>& routes,
                     const std::filesystem::path& root,
                     std::optional<NetworkInterfaceType> required = std::nullopt);

}  // namespace rtnetlink

class RtnetlinkNetworkMonitor final : public NetworkMonitor {
public:
    explicit RtnetlinkNetworkMonitor(std::filesystem::path root = "/",
                                     std::optional<NetworkInterfaceType> required = std::nullopt);
    ~RtnetlinkNetworkMonitor() override;  // stops listening; paths already handed to the queue still arrive
    void start(DispatchQueue& queue, Handler handler) override;

private:
    struct Listener;
    std::filesystem::path root_;
    std::optional<NetworkInterfaceType> required_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace tolvane
