// Runs the real network monitor inside a network namespace of its own (in a
// user namespace, so no privilege is needed) and changes that namespace's
// loopback link and routes, so the monitor sees real kernel changes. Steps,
// in order, one per argument:
//   expect:TEXT   wait (at most 5 s) until the latest path reads TEXT
//   lo-up, lo-down
//   route4-add, route6-add, route4-delete, route6-delete   default routes via lo
//   bridge-add:NAME                a bridge link (it has no ports, so no carrier)
//   up:NAME, down:NAME
//   addr4:NAME:ADDRESS/LENGTH      an IPv4 address on the link
//   gw4-add:NAME:ROUTER[:METRIC], gw4-delete:NAME:ROUTER[:METRIC]
//                                  a default route via ROUTER
//   expect-changes:N               wait (at most 5 s) until the Wi-Fi network changed N times
// Every path the monitor reports is printed as "path: TEXT". With a first
// argument --wifi=ROOT the monitor sees Wi-Fi alone, the kinds of links read
// from ROOT/sys (where a test marks a link as Wi-Fi); its paths read
// "TEXT | ROUTERS" and feed the Wi-Fi network change monitor, whose
// reports are counted. Exits 0 when every step passed, 1 when one failed,
// 77 when namespaces (or bridge links) aren't allowed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "logging/MacEventsLog.h"
#include "native/NetworkChangeMonitor.h"
#include "platform/RtnetlinkNetworkMonitor.h"

namespace {

bool writeTo(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool enterOwnNamespaces() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return writeTo("/proc/self/setgroups", "deny") && writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Route attributes, one after the other, each padded as the kernel wants.
struct Attributes {
    std::vector<char> bytes;
    Attributes& add(unsigned short type, const void* data, std::size_t size) {
        const std::size_t at = bytes.size();
        bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
        return *this;
    }
    Attributes& add(unsigned short type, const Attributes& nested) {
        return add(type, nested.bytes.data(), nested.bytes.size());
    }
};

// Sends one request and waits for the kernel's acknowledgement.
bool request(std::uint16_t type, std::uint16_t flags, const void* body, std::size_t bodySize,
             const Attributes& attributes) {
    char buffer[512] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    header->nlmsg_seq = 1;
    std::memcpy(NLMSG_DATA(header), body, bodySize);
    header->nlmsg_len = NLMSG_ALIGN(NLMSG_LENGTH(bodySize));
    if (header->nlmsg_len + attributes.bytes.size() > sizeof buffer) return false;
    std::memcpy(buffer + header->nlmsg_len, attributes.bytes.data(), attributes.bytes.size());
    header->nlmsg_len += static_cast<std::uint32_t>(attributes.bytes.size());
    const int sock = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (sock < 0) return false;
    bool ok = send(sock, buffer, header->nlmsg_len, 0) >= 0;
    char answer[4096];
    const ssize_t received = ok ? recv(sock, answer, sizeof answer, 0) : -1;
    close(sock);
    if (received < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) return false;
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
    if (reply->nlmsg_type == NLMSG_ERROR && failure->error != 0) {
        std::fprintf(stderr, "kernel: %s\n", std::strerror(-failure->error));
        return false;
    }
    return true;
}

bool setLink(const std::string& name, bool up) {
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    body.ifi_index = static_cast<int>(if_nametoindex(name.c_str()));
    body.ifi_flags = up ? IFF_UP : 0;
    body.ifi_change = IFF_UP;
    return body.ifi_index != 0 && request(RTM_NEWLINK, 0, &body, sizeof body, {});
}

bool addBridge(const std::string& name) {
    ifinfomsg body{};
    body.ifi_family = AF_UNSPEC;
    Attributes info;
    info.add(IFLA_INFO_KIND, "bridge", 6);
    Attributes attributes;
    attributes.add(IFLA_IFNAME, name.c_str(), name.size() + 1).add(IFLA_LINKINFO, info);
    return request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &body, sizeof body, attributes);
}

bool addAddress(const std::string& name, const std::string& address) {
    const auto slash = address.find('/');
    in_addr host{};
    if (slash == std::string::npos || inet_pton(AF_INET, address.substr(0, slash).c_str(), &host) != 1) return false;
    ifaddrmsg body{};
    body.ifa_family = AF_INET;
    body.ifa_prefixlen = static_cast<unsigned char>(std::stoi(address.substr(slash + 1)));
    body.ifa_index = if_nametoindex(name.c_str());
    Attributes attributes;
    attributes.add(IFA_LOCAL, &host, sizeof host).add(IFA_ADDRESS, &host, sizeof host);
    return body.ifa_index != 0 && request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &body, sizeof body, attributes);
}

// "NAME:VALUE" after a step's prefix.
std::pair<std::string, std::string> nameAndValue(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// A default route via a router on the link, taken as on the link whatever
// its addresses say.
bool routerRoute(const std::string& name, const std::string& routerAndMetric, bool add) {
    const auto [router, metric] = nameAndValue(routerAndMetric);
    in_addr gateway{};
    const int index = static_cast<int>(if_nametoindex(name.c_str()));
    if (index == 0 || inet_pton(AF_INET, router.c_str(), &gateway) != 1) return false;
    rtmsg body{};
    body.rtm_family = AF_INET;
    body.rtm_table = RT_TABLE_MAIN;
    body.rtm_protocol = RTPROT_BOOT;
    body.rtm_type = RTN_UNICAST;
    body.rtm_scope = add ? RT_SCOPE_UNIVERSE : RT_SCOPE_NOWHERE;
    body.rtm_flags = RTNH_F_ONLINK;
    Attributes attributes;
    attributes.add(RTA_GATEWAY, &gateway, sizeof gateway).add(RTA_OIF, &index, sizeof index);
    if (!metric.empty()) {
        const std::uint32_t priority = static_cast<std::uint32_t>(std::stoul(metric));
        attributes.add(RTA_PRIORITY, &priority, sizeof priority);
    }
    return request(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &body, sizeof body,
                   attributes);
}

bool defaultRoute(unsigned char family, bool add) {
    rtmsg body{};
    body.rtm_family = family;
    body.rtm_table = RT_TABLE_MAIN;
    body.rtm_protocol = RTPROT_BOOT;
    body.rtm_type = RTN_UNICAST;
    body.rtm_scope = !add ? RT_SCOPE_NOWHERE : family == AF_INET ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    const int index = static_cast<int>(if_nametoindex("lo"));
    Attributes attributes;
    attributes.add(RTA_OIF, &index, sizeof index);
    return request(add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &body, sizeof body,
                   attributes);
}

}  // namespace

int main(int argc, char** argv) {
    if (!enterOwnNamespaces()) {
        std::printf("no namespaces: %s\n", std::strerror(errno));
        return 77;
    }
    int first = 1;
    std::optional<std::string> wifiRoot;
    if (argc > 1 && std::string(argv[1]).rfind("--wifi=", 0) == 0) {
        wifiRoot = std::string(argv[1]).substr(7);
        first = 2;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::string latest;
    int changes = 0;
    auto report = [&](const tolvane::NetworkPath& path) {
        std::string text = tolvane::MacEventsLog::pathDescription(path);
        if (wifiRoot) {
            text += " |";
            for (const auto& router : path.gateways) text += " " + router;
        }
        std::printf("path: %s\n", text.c_str());
        std::fflush(stdout);
        std::lock_guard guard(lock);
        latest = text;
        changed.notify_all();
    };
    tolvane::DispatchQueue queue("tolvane.test-network");
    std::optional<tolvane::RtnetlinkNetworkMonitor> plain;
    std::unique_ptr<tolvane::NetworkChangeMonitor> wifi;
    try {
        if (wifiRoot) {
            // The Wi-Fi monitor reads each path first; the change monitor
            // hears the same paths after it.
            class Both final : public tolvane::NetworkMonitor {
            public:
                Both(std::string root, std::function<void(const tolvane::NetworkPath&)> see)
                    : inner_(root, tolvane::NetworkInterfaceType::wifi), see_(std::move(see)) {}
                void start(tolvane::DispatchQueue& queue, Handler handler) override {
                    inner_.start(queue, [see = see_, handler](const tolvane::NetworkPath& path) {
                        see(path);
                        handler(path);
                    });
                }

            private:
                tolvane::RtnetlinkNetworkMonitor inner_;
                std::function<void(const tolvane::NetworkPath&)> see_;
            };
            wifi = std::make_unique<tolvane::NetworkChangeMonitor>(std::make_unique<Both>(*wifiRoot, report), [&] {
                std::lock_guard guard(lock);
                ++changes;
                std::printf("changed\n");
                std::fflush(stdout);
                changed.notify_all();
            });
        } else {
            plain.emplace();
            plain->start(queue, report);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start: %s\n", e.what());
        return 1;
    }

    for (int i = first; i < argc; ++i) {
        const std::string step = argv[i];
        bool ok = true;
        if (step.rfind("expect:", 0) == 0) {
            const std::string wanted = step.substr(7);
            std::unique_lock guard(lock);
            ok = changed.wait_for(guard, std::chrono::seconds(60), [&] { return latest == wanted; });
        } else if (step.rfind("expect-changes:", 0) == 0) {
            const int wanted = std::stoi(step.substr(15));
            std::unique_lock guard(lock);
            ok = changed.wait_for(guard, std::chrono::seconds(60), [&] { return changes == wanted; });
        } else if (step == "lo-up" || step == "lo-down") {
            ok = setLink("lo", step == "lo-up");
        } else if (step == "route4-add" || step == "route4-delete") {
            ok = defaultRoute(AF_INET, step == "route4-add");
        } else if (step == "route6-add" || step == "route6-delete") {
            ok = defaultRoute(AF_INET6, step == "route6-add");
        } else if (step.rfind("bridge-add:", 0) == 0) {
            if (!addBridge(step.substr(11))) {
                std::printf("no bridge links: %s\n", std::strerror(errno));
                return 77;
            }
        } else if (step.rfind("up:", 0) == 0 || step.rfind("down:", 0) == 0) {
            ok = setLink(step.substr(step.find(':') + 1), step[0] == 'u');
        } else if (step.rfind("addr4:", 0) == 0) {
            const auto [name, address] = nameAndValue(step.substr(6));
            ok = addAddress(name, address);
        } else if (step.rfind("gw4-add:", 0) == 0 || step.rfind("gw4-delete:", 0) == 0) {
            const auto [name, router] = nameAndValue(step.substr(step.find(':') + 1));
            ok = routerRoute(name, router, step.rfind("gw4-add:", 0) == 0);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "step failed: %s\n", step.c_str());
            return 1;
        }
    }
    return 0;
}
