#pragma once
// A network of the virtual iPhone hosted in a test, on loopback: listeners
// on 127.0.0.1 at ports the system hands out, as the device's face on the
// local network would give them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "appledevice/TunnelServices.h"

namespace tolvane::testing {

inline appledevice::ServiceNetwork loopbackServiceNetwork() {
    appledevice::ServiceNetwork network;
    network.deviceAddress = "127.0.0.1";
    network.hostAddress = "127.0.0.1";
    network.listenTcp = [](std::uint16_t) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("no loopback listener");
        }
        return fd;
    };
    return network;
}

// A socket on ::1 at that port (0: any), listening when it is a TCP one.
inline int loopbackSocketV6(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 16) != 0)) {
        ::close(fd);
        throw std::runtime_error("no listener on ::1");
    }
    return fd;
}

// The same on ::1, where a tunnel's IPv6 link reaches it (a CoreDevice link
// whose device address is ::1), with UDP sockets as well.
inline appledevice::ServiceNetwork loopbackServiceNetworkV6() {
    appledevice::ServiceNetwork network;
    network.deviceAddress = "::1";
    network.hostAddress = "::1";
    network.listenTcp = [](std::uint16_t) { return loopbackSocketV6(SOCK_STREAM, 0); };
    network.bindUdp = [](std::uint16_t port) { return loopbackSocketV6(SOCK_DGRAM, port); };
    network.openSocket = [](int domain, int type) { return ::socket(domain, type | SOCK_CLOEXEC, 0); };
    return network;
}

}  // namespace tolvane::testing
