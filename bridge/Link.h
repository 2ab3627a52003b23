#pragma once
// The one way a connected session reaches its device's services, whatever
// road led there: the bridge's own software tunnel through usbmuxd
// (Software), the system's CoreDevice tunnel (CoreDevice), or the bridge's
// remote-pairing tunnel nested in it (Nested). The protocol library asks it
// for TCP connections to device ports; the screen stream binds its UDP
// sockets through it.
//
// Copies share what the variant points to; the tunnel behind a link stays up
// as long as any copy exists. A link and its sockets belong to the session
// thread that made them.
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "protocols/netstack/NetStack.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/RsdProvider.h"

namespace tolvane::bridge {

namespace coredevice {
class Holder;
}
namespace rpTunnel {
struct NestedTunnel;
}

using Ipv6Bytes = std::array<std::uint8_t, 16>;

// A failure to bind a UDP socket: what() is the system error's diagnostic form.
class UdpBindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A UDP socket toward the device.
class Udp {
public:
    // A socket of the user-space stack.
    using Tunnel = netstack::UdpSocket;
    // An operating-system socket bound on the host end of a system tunnel,
    // with the device's address and the socket's port.
    struct KernelSocket;

    explicit Udp(Tunnel tunnel);
    explicit Udp(std::unique_ptr<KernelSocket> kernel);
    Udp(Udp&&) noexcept;
    Udp& operator=(Udp&&) noexcept;
    ~Udp();

    std::uint16_t localPort() const noexcept;
    // The next datagram from the device. A kernel socket drops datagrams
    // from any other address (the port is not compared); a tunnel socket
    // fails with "adapter closed" once its stack has ended.
    quellink::Awaitable<netstack::Datagram> recv();
    // One datagram to the device's address at `port`.
    quellink::Awaitable<void> sendTo(quellink::Bytes payload, std::uint16_t port);

private:
    std::variant<std::unique_ptr<KernelSocket>, Tunnel> socket_;
};

class Link : public quellink::RsdProvider {
public:
    struct Software {
        netstack::StackHandle stack;
    };
    struct CoreDevice {
        std::shared_ptr<coredevice::Holder> holder;
        Ipv6Bytes host{};    // this side's address on the tunnel interface
        Ipv6Bytes device{};  // the device's address in the tunnel
    };
    struct Nested {
        std::shared_ptr<rpTunnel::NestedTunnel> tunnel;
    };

    explicit Link(Software software);
    explicit Link(CoreDevice coreDevice);
    explicit Link(Nested nested);
    Link(const Link&) = default;
    Link& operator=(const Link&) = default;
    Link(Link&&) noexcept = default;
    Link& operator=(Link&&) noexcept = default;

    // A new byte stream to a device port; QuellinkError (Socket for the
    // system's and the stack's connection failures).
    quellink::Awaitable<quellink::OwnedStream> connectToServicePort(std::uint16_t port) override;
    // A UDP socket toward the device; UdpBindError on failure.
    quellink::Awaitable<Udp> bindUdp();

    // This side's address on the link and the device's, in their standard
    // text forms (dotted decimal, compressed IPv6).
    std::string hostAddress() const;
    std::string deviceAddress() const;

    // SO_RCVBUF from a 4-byte integer; the system call's result (0 or -1).
    static int setReceiveBuffer(int fd, int bytes);

    const std::variant<Software, CoreDevice, Nested>& variant() const noexcept { return variant_; }

    // Whether the bridge's own tunnel behind the link (software or nested)
    // has ended: its packet stream closed or failed. The system's tunnel
    // can't tell here and counts as up.
    bool ended() const;

private:
    std::variant<Software, CoreDevice, Nested> variant_;
};

}  // namespace tolvane::bridge
