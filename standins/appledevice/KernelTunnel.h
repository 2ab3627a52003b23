#pragma once
// The device end of one CDTunnel: a TUN interface in a private network
// namespace, so the kernel's own TCP/IP answers the host's user-space stack
// and the two are checked against each other. The interface holds the
// device's address; the host's address lies in its prefix and is reached
// through it. Services listen on sockets opened inside the namespace; the
// packet pump carries the tunnel stream's packets to the interface and back.
//
// How the namespace is made: unshare(CLONE_NEWNET) is per thread, and is
// allowed in a multi-threaded process, so a short-lived thread of our own
// makes the namespace, keeps a descriptor of it and creates the interface
// there; every later socket is opened by a short-lived thread that joins it
// with setns(). The process itself never changes namespace, which suits the
// test processes (gtest threads, other tests' sockets) and the device
// program alike. Both calls need CAP_SYS_ADMIN and the interface
// CAP_NET_ADMIN: root, as in CI. An unprivileged user namespace would need
// a single-threaded process (a child), which neither of them is;
// unavailableReason() tells a test why the tunnel can't be made here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"

namespace tolvane::appledevice {

class KernelTunnel {
public:
    struct Settings {
        std::string deviceAddress = "fd7a:115c:a1e0::1";  // the interface's own address
        std::string hostAddress = "fd7a:115c:a1e0::2";    // the address handed to the host
        unsigned prefixLength = 64;
        std::uint16_t mtu = 16000;
        // Also give the interface an IPv4 pair (device, host), for hosts
        // that speak IPv4 in the tunnel.
        std::optional<std::string> deviceAddress4;
        std::optional<std::string> hostAddress4;
    };

    // Makes the namespace and the interface; throws std::system_error.
    static std::unique_ptr<KernelTunnel> create(Settings settings);
    // Why no tunnel can be made on this machine, or nothing when one can.
    static std::optional<std::string> unavailableReason();

    ~KernelTunnel();
    KernelTunnel(const KernelTunnel&) = delete;
    KernelTunnel& operator=(const KernelTunnel&) = delete;

    const Settings& settings() const noexcept { return settings_; }
    // The TUN descriptor (one packet per read or write), owned by the tunnel.
    int tunDescriptor() const noexcept { return tun_; }

    // A socket inside the namespace, close-on-exec; throws std::system_error.
    int openSocket(int domain, int type, int protocol) const;
    // A listening TCP socket on the device's address (IPv6, or IPv4 when
    // `ipv4`) at `port`, 0 for any free port.
    int listenTcp(std::uint16_t port, bool ipv4 = false) const;
    // A UDP socket bound on the device's address at `port` (0: any).
    int bindUdp(std::uint16_t port, bool ipv4 = false) const;
    // The local port of a bound socket.
    static std::uint16_t localPort(int fd);

    // Carries packets between `stream` (raw IP packets, no framing) and the
    // interface until the stream ends or fails, the interface fails, or the
    // pump is cancelled. Packets longer than the MTU end it with InvalidData.
    quellink::Awaitable<void> pump(quellink::ReadWrite& stream);

private:
    KernelTunnel(Settings settings, int netns, int tun);
    Settings settings_;
    int netns_ = -1;
    int tun_ = -1;
};

}  // namespace tolvane::appledevice
