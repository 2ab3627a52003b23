#pragma once
// A network of the virtual iPhone hosted in a test, on loopback: listeners
// on ::1 at ports the system hands out, as the device's face on the local
// network gives them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "appledevice/NetworkFace.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::testing {

inline appledevice::ServiceNetwork loopbackServiceNetwork() { return appledevice::loopbackServiceNetwork(); }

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

// The same: on ::1, where a tunnel's IPv6 link reaches it (a CoreDevice
// link whose device address is ::1), with UDP sockets as well.
inline appledevice::ServiceNetwork loopbackServiceNetworkV6() { return appledevice::loopbackServiceNetwork(); }

}  // namespace tolvane::testing
