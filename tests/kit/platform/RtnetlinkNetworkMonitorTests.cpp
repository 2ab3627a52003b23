/*
 * Checks how netlink link and route data become a network path, from single parsing steps up to a
 * live monitor. Most tests feed hand-made link and route tables to pathFrom, with a temporary
 * directory standing in for the filesystem root, so results don't depend on the host's hardware.
 * Route parsing is tested separately on messages that RouteMessage lays out byte by byte in the
 * kernel's format. The last two tests use the running kernel: one compares a link dump with the C
 * library's list, the other runs a helper process through a script of changes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <cstring>

#include <map>
#include <string>
#include <vector>

#include "logging/MacEventsLog.h"
#include "platform/RtnetlinkNetworkMonitor.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::TempDir;
using tolvane::testing::binPath;
using tolvane::testing::writeFile;

namespace {

// IFF_UP says the interface is enabled, IFF_RUNNING that it is operational. The path cases need
// both before a link counts: Wi-Fi with IFF_UP alone is expected to be unavailable.
constexpr unsigned upAndRunning = IFF_UP | IFF_RUNNING;

// The kind stays empty for hardware links; virtual ones name their driver, such as "bridge" or
// "wireguard".
NetlinkLink link(int index, std::string name, unsigned type, unsigned flags, std::string kind = {}) {
    return {index, std::move(name), type, flags, std::move(kind)};
}

class RtnetlinkTest : public ::testing::Test {
protected:
    // The wired and Wi-Fi links used below share the type ARPHRD_ETHER and have no kind, so the
    // wireless directory is what marks wlp2s0 as Wi-Fi. The modem is marked by its DEVTYPE line.
    RtnetlinkTest() {
        // A laptop's Wi-Fi card and a mobile broadband modem, as sysfs shows them.
        std::filesystem::create_directories(root.path() / "sys/class/net/wlp2s0/wireless");
        writeFile(root.path() / "sys/class/net/wwan0/uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
        // No DEVTYPE line here: this is the plain case, expected to come out as wired Ethernet.
        writeFile(root.path() / "sys/class/net/enp3s0/uevent", "INTERFACE=enp3s0\n");
    }
    // GoogleTest builds a new fixture for each test, so each one gets its own tree.
    TempDir root;
};

TEST_F(RtnetlinkTest, InterfaceKindsComeFromTheLinkAndSysfs) {
    // The flags carry no IFF_UP, so the type must be found for links that are down too. wwan0 and
    // wg0 share ARPHRD_NONE and differ in kind and sysfs entry: one is cellular, the other is not.
    const std::vector<std::pair<NetlinkLink, NetworkInterfaceType>> cases = {
        {link(1, "lo", ARPHRD_LOOPBACK, IFF_LOOPBACK), NetworkInterfaceType::loopback},
        {link(2, "enp3s0", ARPHRD_ETHER, 0), NetworkInterfaceType::wiredEthernet},
        {link(3, "wlp2s0", ARPHRD_ETHER, 0), NetworkInterfaceType::wifi},
        {link(4, "wwan0", ARPHRD_NONE, 0), NetworkInterfaceType::cellular},
        {link(5, "docker0", ARPHRD_ETHER, 0, "bridge"), NetworkInterfaceType::other},
        {link(6, "veth1a2b", ARPHRD_ETHER, 0, "veth"), NetworkInterfaceType::other},
        {link(7, "wg0", ARPHRD_NONE, 0, "wireguard"), NetworkInterfaceType::other},
        {link(8, "tun0", ARPHRD_NONE, 0, "tun"), NetworkInterfaceType::other},
    };
    for (const auto& [l, type] : cases) EXPECT_EQ(rtnetlink::interfaceType(l, root.path()), type) << l.name;
}

TEST_F(RtnetlinkTest, PathsFromLinksAndDefaultRoutes) {
    const auto lo = link(1, "lo", ARPHRD_LOOPBACK, IFF_LOOPBACK | upAndRunning);
    const auto wired = link(2, "enp3s0", ARPHRD_ETHER, upAndRunning);
    const auto wifi = link(3, "wlp2s0", ARPHRD_ETHER, upAndRunning);
    // Shares index 3 with the working Wi-Fi link, as wiredDown shares 2 with wired. A case lists
    // one of each pair, so the same route can be tried over a good or a bad link.
    const auto wifiNoCarrier = link(3, "wlp2s0", ARPHRD_ETHER, IFF_UP);
    const auto wiredDown = link(2, "enp3s0", ARPHRD_ETHER, 0);
    const auto modem = link(4, "wwan0", ARPHRD_NONE, upAndRunning);
    const auto vpn = link(9, "wg0", ARPHRD_NONE, upAndRunning, "wireguard");
    struct Case {
        const char* what;
        std::vector<NetlinkLink> links;
        std::vector<NetlinkDefaultRoute> routes;
        std::string description;
    };
    // Routes name their links by index: {AF_INET, {3, 2}} is one IPv4 default route with hops over
    // Wi-Fi and Ethernet, and its description keeps that order. The "available:" part is expected
    // where some available type carries no default route, as when Wi-Fi is up but the route uses
    // link 2. Loopback is never listed there, though it is up in every case.
    const std::vector<Case> cases = {
        {"nothing but loopback", {lo}, {}, "offline"},
        {"Wi-Fi alone", {lo, wifi}, {{AF_INET, {3}}, {AF_INET6, {3}}}, "Wi-Fi, IPv4 + IPv6"},
        {"Wi-Fi without a carrier is not available", {lo, wired, wifiNoCarrier}, {{AF_INET, {2}}},
         "Ethernet, IPv4 only"},
        {"Wi-Fi up beside the wired default", {lo, wired, wifi}, {{AF_INET, {2}}},
         "Ethernet, available: Wi-Fi, Ethernet, IPv4 only"},
        {"IPv6 only", {lo, wired}, {{AF_INET6, {2}}}, "Ethernet, IPv6 only"},
        {"a route over a link that is down", {lo, wiredDown}, {{AF_INET, {2}}}, "offline"},
        {"a route over a link that is gone", {lo}, {{AF_INET, {7}}}, "offline"},
        {"cellular is expensive", {lo, modem}, {{AF_INET, {4}}}, "cellular, expensive, IPv4 only"},
        {"a multipath route uses both", {lo, wired, wifi}, {{AF_INET, {3, 2}}}, "Wi-Fi, Ethernet, IPv4 only"},
        {"a VPN over Wi-Fi", {lo, wifi, vpn}, {{AF_INET, {9}}},
         "other (VPN or bridge), available: Wi-Fi, other (VPN or bridge), IPv4 only"},
        {"a default route over loopback", {lo}, {{AF_INET, {1}}}, "loopback, IPv4 only"},
    };
    for (const auto& c : cases) {
        const auto path = rtnetlink::pathFrom(c.links, c.routes, root.path());
        // Comparing the description checks the path and the log wording together, so a change to
        // either shows up here.
        EXPECT_EQ(MacEventsLog::pathDescription(path), c.description) << c.what;
    }
}

// Route messages as the kernel sends them, built attribute by attribute.
class RouteMessage {
public:
    RouteMessage(unsigned char family, unsigned char table = RT_TABLE_MAIN) : family_(family) {
        // The resize fills with zeros, which leaves rtm_dst_len at 0. A zero-length destination
        // prefix is what makes this a default route.
        bytes_.resize(NLMSG_LENGTH(sizeof(rtmsg)));
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(header()));
        route->rtm_family = family;
        route->rtm_table = table;
        route->rtm_type = RTN_UNICAST;
        header()->nlmsg_type = RTM_NEWROUTE;
        header()->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    }
    RouteMessage& attribute(unsigned short type, const void* data, std::size_t size) {
        append(bytes_, type, data, size);
        // The total length must grow with each attribute, or a parser would stop before the new
        // one. It is written through a fresh header() because append may have moved the buffer.
        header()->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
        return *this;
    }
    RouteMessage& gateway(const char* text) {
        // Sixteen bytes hold either family; only the first 4 are sent for IPv4.
        unsigned char address[16];
        EXPECT_EQ(::inet_pton(family_, text, address), 1);
        return attribute(RTA_GATEWAY, address, family_ == AF_INET ? 4 : 16);
    }
    RouteMessage& interface(int index) { return attribute(RTA_OIF, &index, sizeof index); }
    // Next hops of a multipath route: each its interface and gateway.
    RouteMessage& hops(const std::vector<std::pair<int, const char*>>& hops) {
        std::vector<char> payload;
        for (const auto& [index, gatewayText] : hops) {
            // Starts as the bare 8-byte next-hop header; a gateway attribute is nested behind it.
            std::vector<char> hop(RTNH_LENGTH(0));
            if (gatewayText) {
                unsigned char address[16];
                EXPECT_EQ(::inet_pton(family_, gatewayText, address), 1);
                append(hop, RTA_GATEWAY, address, family_ == AF_INET ? 4 : 16);
            }
            // Taken only after the gateway is appended, since growing the vector could leave an
            // earlier pointer dangling.
            auto* head = reinterpret_cast<rtnexthop*>(hop.data());
            // The length covers the header and its nested attributes: 8 bytes without a gateway,
            // 16 with an IPv4 one and 28 with an IPv6 one. A parser adds it to reach the next hop.
            head->rtnh_len = static_cast<unsigned short>(hop.size());
            head->rtnh_ifindex = index;
            hop.resize(RTNH_ALIGN(hop.size()));
            payload.insert(payload.end(), hop.begin(), hop.end());
        }
        return attribute(RTA_MULTIPATH, payload.data(), payload.size());
    }
    // The pointer is good until the next attribute is added or the object is destroyed.
    const nlmsghdr* message() { return header(); }

private:
    // Works on any buffer, so it serves both the message and a single hop. The space reserved
    // includes padding while rta_len does not. After the 28-byte start, an IPv4 gateway fills
    // bytes 28 to 35 and the interface index 36 to 43.
    static void append(std::vector<char>& bytes, unsigned short type, const void* data, std::size_t size) {
        const std::size_t at = NLMSG_ALIGN(bytes.size());
        bytes.resize(at + RTA_SPACE(size));
        auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + at);
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attribute), data, size);
    }
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
    unsigned char family_;
    std::vector<char> bytes_;
};

TEST(RtnetlinkRoutes, DefaultRoutesCarryTheGatewayOfEachHop) {
    RouteMessage gatewayFirst(AF_INET);
    // The gateway comes before the interface here, so the parser can't rely on the opposite order.
    gatewayFirst.gateway("192.168.1.1").interface(3);
    auto parsed = rtnetlink::parseDefaultRoute(gatewayFirst.message());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->interfaces, std::vector<int>{3});
    EXPECT_EQ(parsed->gateways, std::vector<std::string>{"192.168.1.1"});

    RouteMessage direct(AF_INET6);
    direct.interface(4);
    parsed = rtnetlink::parseDefaultRoute(direct.message());
    ASSERT_TRUE(parsed);
    // The empty string keeps gateways in step with interfaces, entry for entry.
    EXPECT_EQ(parsed->gateways, std::vector<std::string>{""}) << "a route with no router";

    RouteMessage multipath(AF_INET6);
    // The middle hop has no router, so its empty entry must stay in second place. The last address
    // is written untidily but travels as binary, so it must come back in the usual short form,
    // fe80::ab.
    multipath.hops({{3, "fe80::1"}, {2, nullptr}, {5, "FE80::0:00AB"}});
    parsed = rtnetlink::parseDefaultRoute(multipath.message());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->interfaces, (std::vector<int>{3, 2, 5}));
    EXPECT_EQ(parsed->gateways, (std::vector<std::string>{"fe80::1", "", "fe80::ab"}));

    // Apart from the table and addresses this matches the first route, so the table is the reason
    // to reject it.
    RouteMessage otherTable(AF_INET, RT_TABLE_LOCAL);
    otherTable.gateway("10.0.0.1").interface(3);
    EXPECT_FALSE(rtnetlink::parseDefaultRoute(otherTable.message()));
}

TEST_F(RtnetlinkTest, APathRestrictedToWiFiSeesOnlyWiFiRoutesAndTheirRouters) {
    const auto lo = link(1, "lo", ARPHRD_LOOPBACK, IFF_LOOPBACK | upAndRunning);
    const auto wired = link(2, "enp3s0", ARPHRD_ETHER, upAndRunning);
    const auto wifi = link(3, "wlp2s0", ARPHRD_ETHER, upAndRunning);
    const auto wifiDown = link(3, "wlp2s0", ARPHRD_ETHER, 0);
    const NetlinkDefaultRoute overWired{AF_INET, {2}, {"10.1.0.1"}};
    const NetlinkDefaultRoute overWiFi{AF_INET, {3}, {"192.168.1.1"}};
    const NetlinkDefaultRoute overWiFi6{AF_INET6, {3}, {"fe80::1"}};
    const NetlinkDefaultRoute both{AF_INET, {2, 3}, {"10.1.0.1", "192.168.1.254"}};
    struct Case {
        const char* what;
        std::vector<NetlinkLink> links;
        std::vector<NetlinkDefaultRoute> routes;
        NetworkPath::Status status;
        std::vector<std::string> gateways;
    };
    // An available Wi-Fi link is not enough: without a default route over it the restricted path
    // is unsatisfied. Nor is a route enough when its link is down, and then its router must not be
    // reported either.
    const std::vector<Case> cases = {
        {"wired alone", {lo, wired, wifi}, {overWired}, NetworkPath::Status::unsatisfied, {}},
        {"Wi-Fi beside wired", {lo, wired, wifi}, {overWired, overWiFi, overWiFi6},
         NetworkPath::Status::satisfied, {"192.168.1.1", "fe80::1"}},
        {"Wi-Fi down", {lo, wired, wifiDown}, {overWired, overWiFi}, NetworkPath::Status::unsatisfied, {}},
        {"one hop of a multipath route", {lo, wired, wifi}, {both}, NetworkPath::Status::satisfied,
         {"192.168.1.254"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = rtnetlink::pathFrom(c.links, c.routes, root.path(), NetworkInterfaceType::wifi);
        EXPECT_EQ(path.status, c.status);
        EXPECT_EQ(path.gateways, c.gateways);
        for (const auto& interface : path.availableInterfaces) EXPECT_EQ(interface.type, NetworkInterfaceType::wifi);
        if (c.status == NetworkPath::Status::satisfied) {
            EXPECT_EQ(path.usedTypes, std::vector<NetworkInterfaceType>{NetworkInterfaceType::wifi});
        }
    }
    // Unrestricted, the same tables give every router.
    EXPECT_EQ(rtnetlink::pathFrom({lo, wired, wifi}, {overWired, overWiFi}, root.path()).gateways,
              (std::vector<std::string>{"10.1.0.1", "192.168.1.1"}));
}

// The kernel's own answer, read without privilege, agrees with the C
// library's list of interfaces.
TEST(RtnetlinkKernelTest, LinkDumpMatchesTheInterfaceList) {
    std::map<int, std::string> expected;
    if (auto* names = if_nameindex()) {
        // The array ends with an entry whose index is 0. Keying both maps by index makes the order
        // of the two lists irrelevant.
        for (auto* n = names; n->if_index != 0; ++n) expected[static_cast<int>(n->if_index)] = n->if_name;
        if_freenameindex(names);
    }
    std::map<int, std::string> dumped;
    bool sawLoopback = false;
    for (const auto& l : rtnetlink::dumpLinks()) {
        dumped[l.index] = l.name;
        // This one reads the real root rather than a temporary tree.
        if (l.name == "lo") sawLoopback = rtnetlink::interfaceType(l, "/") == NetworkInterfaceType::loopback;
    }
    EXPECT_EQ(dumped, expected);
    EXPECT_TRUE(sawLoopback);
    // Which routes exist depends on the machine, so only the absence of an exception is checked.
    EXPECT_NO_THROW(rtnetlink::dumpDefaultRoutes());
}

// The real monitor in a network namespace of its own sees the kernel's
// changes: the loopback link coming up and down and default routes coming
// and going, in both IP versions.
TEST(RtnetlinkKernelTest, TheMonitorSeesLinkAndRouteChanges) {
    TempDir out;
    // The arguments after the program name are steps, in order. The link comes up before a route
    // is added over it, and with no route yet the path is still offline. No step deletes the IPv6
    // route, so the final offline comes from taking the link down.
    ChildProcess child(binPath("netns-network-monitor"),
                       {"netns-network-monitor", "expect:offline", "lo-up", "route4-add", "expect:loopback, IPv4 only",
                        "route6-add", "expect:loopback, IPv4 + IPv6", "route4-delete", "expect:loopback, IPv6 only",
                        "lo-down", "expect:offline"},
                       out.path());
    const auto end = child.waitForEnd(std::chrono::seconds(20));
    // No value means the child did not end within 20 seconds; its output shows how far it got.
    ASSERT_TRUE(end.has_value()) << child.standardOutput();
    // Exit code 77 marks a skip and must be tested before the check for 0, which would report it
    // as a failure.
    if (*end == ChildProcess::exitedWith(77)) GTEST_SKIP() << child.standardOutput();
    EXPECT_EQ(*end, ChildProcess::exitedWith(0)) << child.standardOutput() << child.standardError();
}

}  // namespace
