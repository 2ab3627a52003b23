#include "platform/RtnetlinkNetworkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "foundation/DispatchQueue.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "foundation/ThreadStart.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string systemError(std::string_view what) { return fmt::format("{}: {}.", what, std::strerror(errno)); }

constexpr std::size_t receiveBufferSize = 65536;

// The text of a string attribute, up to its NUL.
std::string attributeText(const rtattr* attribute) {
    const auto* data = static_cast<const char*>(RTA_DATA(attribute));
    return std::string(data, strnlen(data, RTA_PAYLOAD(attribute)));
}

// Runs one dump request and parses every answer with `parse`. A dump the
// kernel marks as interrupted by a change is asked again.
template <class T, class Body, class Parse>
std::vector<T> dump(std::uint16_t type, const Body& body, Parse parse) {
    for (int attempt = 0;; ++attempt) {
        Descriptor sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (sock.get() < 0) throw TolvaneError(systemError("Can't open a routing socket"));

        struct {
            nlmsghdr header;
            Body body;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = 1;
        request.body = body;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(sock.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) < 0)
            throw TolvaneError(systemError("Can't ask the kernel for its routing tables"));

        std::vector<T> results;
        bool interrupted = false;
        std::vector<char> buffer(receiveBufferSize);
        for (bool done = false; !done;) {
            const ssize_t received = ::recv(sock.get(), buffer.data(), buffer.size(), 0);
            if (received < 0) {
                if (errno == EINTR) continue;
                throw TolvaneError(systemError("Can't read the kernel's routing tables"));
            }
            auto remaining = static_cast<unsigned>(received);
            for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, remaining);
                 message = NLMSG_NEXT(message, remaining)) {
                if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
                if (message->nlmsg_flags & NLM_F_DUMP_INTR) interrupted = true;
                if (message->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                    errno = -failure->error;
                    throw TolvaneError(systemError("The kernel refused to list its routing tables"));
                }
                if (auto parsed = parse(message)) results.push_back(std::move(*parsed));
            }
        }
        if (!interrupted || attempt >= 3) return results;
    }
}

// The text of an address attribute of the route's family; empty for any
// other size.
std::string addressText(int family, const rtattr* attribute) {
    const std::size_t size = family == AF_INET ? 4 : 16;
    if (RTA_PAYLOAD(attribute) != size) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, RTA_DATA(attribute), text, sizeof text)) return {};
    return text;
}

// The gateway among a next hop's own attributes.
std::string hopGateway(int family, const rtnexthop* hop) {
    int length = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
    for (const auto* attribute = RTNH_DATA(hop); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
        if ((attribute->rta_type & NLA_TYPE_MASK) == RTA_GATEWAY) return addressText(family, attribute);
    return {};
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isWwan(const fs::path& uevent) {
    std::istringstream in(paths::readContents(uevent).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

}  // namespace

bool NetworkPath::usesInterfaceType(NetworkInterfaceType type) const {
    return std::find(usedTypes.begin(), usedTypes.end(), type) != usedTypes.end();
}

std::unique_ptr<NetworkMonitor> NetworkMonitor::system(fs::path root, std::optional<NetworkInterfaceType> required) {
    return std::make_unique<RtnetlinkNetworkMonitor>(std::move(root), required);
}

std::optional<NetlinkLink> rtnetlink::parseLink(const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return std::nullopt;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    NetlinkLink link;
    link.index = info->ifi_index;
    link.type = info->ifi_type;
    link.flags = info->ifi_flags;
    int length = static_cast<int>(IFLA_PAYLOAD(message));
    for (const auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type & NLA_TYPE_MASK) {
            case IFLA_IFNAME: link.name = attributeText(attribute); break;
            case IFLA_LINKINFO: {
                int nestedLength = static_cast<int>(RTA_PAYLOAD(attribute));
                for (auto* nested = static_cast<const rtattr*>(RTA_DATA(attribute)); RTA_OK(nested, nestedLength);
                     nested = RTA_NEXT(nested, nestedLength))
                    if ((nested->rta_type & NLA_TYPE_MASK) == IFLA_INFO_KIND) link.kind = attributeText(nested);
                break;
            }
            default: break;
        }
    }
    return link;
}

std::optional<NetlinkDefaultRoute> rtnetlink::parseDefaultRoute(const nlmsghdr* message) {
    if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return std::nullopt;
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) return std::nullopt;
    std::uint32_t table = route->rtm_table;
    NetlinkDefaultRoute result;
    result.family = route->rtm_family;
    std::string gateway;  // of a route with one next hop; its attributes come in any order
    int length = static_cast<int>(RTM_PAYLOAD(message));
    for (const auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        switch (attribute->rta_type & NLA_TYPE_MASK) {
            case RTA_TABLE:
                if (RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t))
                    std::memcpy(&table, RTA_DATA(attribute), sizeof(std::uint32_t));
                break;
            case RTA_GATEWAY: gateway = addressText(route->rtm_family, attribute); break;
            case RTA_OIF:
                if (RTA_PAYLOAD(attribute) >= sizeof(int)) {
                    int index = 0;
                    std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                    result.interfaces.push_back(index);
                }
                break;
            case RTA_MULTIPATH: {
                auto remaining = static_cast<std::size_t>(RTA_PAYLOAD(attribute));
                const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                while (remaining >= sizeof(rtnexthop) && hop->rtnh_len >= sizeof(rtnexthop) &&
                       hop->rtnh_len <= remaining) {
                    result.interfaces.push_back(hop->rtnh_ifindex);
                    result.gateways.push_back(hopGateway(route->rtm_family, hop));
                    const auto step = static_cast<std::size_t>(RTNH_ALIGN(hop->rtnh_len));
                    if (step >= remaining) break;
                    remaining -= step;
                    hop = reinterpret_cast<const rtnexthop*>(reinterpret_cast<const char*>(hop) + step);
                }
                break;
            }
            default: break;
        }
    }
    if (table != RT_TABLE_MAIN || result.interfaces.empty()) return std::nullopt;
    // A single next hop's gateway belongs to its one interface.
    if (result.gateways.empty() && result.interfaces.size() == 1) result.gateways.push_back(gateway);
    result.gateways.resize(result.interfaces.size());
    return result;
}

std::vector<NetlinkLink> rtnetlink::dumpLinks() {
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    return dump<NetlinkLink>(RTM_GETLINK, body, parseLink);
}

std::vector<NetlinkDefaultRoute> rtnetlink::dumpDefaultRoutes() {
    std::vector<NetlinkDefaultRoute> routes;
    for (unsigned char family : {AF_INET, AF_INET6}) {
        rtmsg body{};
        body.rtm_family = family;
        auto some = dump<NetlinkDefaultRoute>(RTM_GETROUTE, body, parseDefaultRoute);
        routes.insert(routes.end(), some.begin(), some.end());
    }
    return routes;
}

NetworkInterfaceType rtnetlink::interfaceType(const NetlinkLink& link, const fs::path& root) {
    if ((link.flags & IFF_LOOPBACK) || link.type == ARPHRD_LOOPBACK) return NetworkInterfaceType::loopback;
    if (!link.name.empty()) {
        const fs::path device = root / "sys/class/net" / link.name;
        if (present(device / "wireless") || present(device / "phy80211")) return NetworkInterfaceType::wifi;
        if (isWwan(device / "uevent")) return NetworkInterfaceType::cellular;
    }
    if (link.type == ARPHRD_ETHER && link.kind.empty()) return NetworkInterfaceType::wiredEthernet;
    return NetworkInterfaceType::other;
}

NetworkPath rtnetlink::pathFrom(const std::vector<NetlinkLink>& links, const std::vector<NetlinkDefaultRoute>& routes,
                                const fs::path& root, std::optional<NetworkInterfaceType> required) {
    std::map<int, const NetlinkLink*> byIndex;
    for (const auto& link : links) byIndex[link.index] = &link;

    NetworkPath path;
    std::vector<int> used;
    for (const auto& route : routes) {
        for (std::size_t hop = 0; hop < route.interfaces.size(); ++hop) {
            const int index = route.interfaces[hop];
            auto found = byIndex.find(index);
            if (found == byIndex.end() || !(found->second->flags & IFF_UP)) continue;
            if (required && interfaceType(*found->second, root) != *required) continue;
            if (std::find(used.begin(), used.end(), index) == used.end()) used.push_back(index);
            (route.family == AF_INET ? path.supportsIPv4 : path.supportsIPv6) = true;
            if (hop < route.gateways.size() && !route.gateways[hop].empty() &&
                std::find(path.gateways.begin(), path.gateways.end(), route.gateways[hop]) == path.gateways.end())
                path.gateways.push_back(route.gateways[hop]);
        }
    }
    path.status = used.empty() ? NetworkPath::Status::unsatisfied : NetworkPath::Status::satisfied;

    for (const auto& link : links) {
        const auto type = interfaceType(link, root);
        const bool isUsed = std::find(used.begin(), used.end(), link.index) != used.end();
        if (isUsed && !path.usesInterfaceType(type)) path.usedTypes.push_back(type);
        const bool carries = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
        if (required && type != *required) continue;
        if (isUsed || (carries && type != NetworkInterfaceType::loopback))
            path.availableInterfaces.push_back({link.name, type});
    }
    std::sort(path.usedTypes.begin(), path.usedTypes.end());
    path.isExpensive = path.usesInterfaceType(NetworkInterfaceType::cellular);
    return path;
}

struct RtnetlinkNetworkMonitor::Listener {
    Descriptor notices;
    Descriptor stop;
    OwnThread thread;

    ~Listener() {
        const std::uint64_t one = 1;
        if (!thread.joinable()) return;
        // An eventfd takes this one write.
        [[maybe_unused]] const auto written = ::write(stop.get(), &one, sizeof one);
        thread.join();
    }
};

RtnetlinkNetworkMonitor::RtnetlinkNetworkMonitor(fs::path root, std::optional<NetworkInterfaceType> required)
    : root_(std::move(root)), required_(required) {}

RtnetlinkNetworkMonitor::~RtnetlinkNetworkMonitor() = default;

void RtnetlinkNetworkMonitor::start(DispatchQueue& queue, Handler handler) {
    if (listener_) throw std::logic_error("the network monitor is already started");
    auto listener = std::make_unique<Listener>();
    listener->notices.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (listener->notices.get() < 0) throw TolvaneError(systemError("Can't open a routing socket"));
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(listener->notices.get(), reinterpret_cast<sockaddr*>(&groups), sizeof groups) < 0)
        throw TolvaneError(systemError("Can't listen for network changes"));
    listener->stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (listener->stop.get() < 0) throw TolvaneError(systemError("Can't make the network monitor's stop signal"));

    // Listening began first, so a change while the tables are read is heard.
    const fs::path root = root_;
    const auto required = required_;
    NetworkPath first = rtnetlink::pathFrom(rtnetlink::dumpLinks(), rtnetlink::dumpDefaultRoutes(), root, required);
    queue.async([handler, first] { handler(first); });

    const int notices = listener->notices.get();
    const int stop = listener->stop.get();
    listener->thread = OwnThread([notices, stop, root, required, &queue, handler] {
        std::array<char, receiveBufferSize> buffer;
        for (;;) {
            pollfd waits[2] = {{notices, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents) return;
            // Take the whole burst, then read the tables once. A burst the
            // socket could not hold (ENOBUFS) is a change too.
            bool changed = false;
            for (;;) {
                const ssize_t received = ::recv(notices, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (received > 0 || (received < 0 && errno == ENOBUFS)) {
                    changed = true;
                    continue;
                }
                if (received < 0 && errno == EINTR) continue;
                break;
            }
            if (!changed) continue;
            try {
                NetworkPath path =
                    rtnetlink::pathFrom(rtnetlink::dumpLinks(), rtnetlink::dumpDefaultRoutes(), root, required);
                queue.async([handler, path] { handler(path); });
            } catch (const TolvaneError&) {
                // The tables are read again at the next change.
            }
        }
    });
    listener_ = std::move(listener);
}

}  // namespace tolvane
