#pragma once
// A network of the virtual iPhone hosted in a test, on loopback: listeners
// at ports the system hands out, as the device's face on the local network
// gives them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "appledevice/NetworkFace.h"
#include "appledevice/TunnelServices.h"

namespace tolvane::testing {

// TCP listeners on 127.0.0.1, for hosts that reach the device over IPv4.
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

// The same: on ::1, where a tunnel's IPv6 link reaches it (a CoreDevice
// link whose device address is ::1), with UDP sockets as well.
inline appledevice::ServiceNetwork loopbackServiceNetworkV6() { return appledevice::loopbackServiceNetwork(); }

}  // namespace tolvane::testing
