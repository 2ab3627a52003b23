/*
 * Puts the device's services on IPv6 loopback and records where they listen in the Mac state
 * folder. loopbackServiceNetwork supplies the socket-making functions that the tunnel services
 * and, through them, the pairing control use. NetworkFace starts both, then switches the state
 * folder and saves the record, since the record needs their ports; its destructor undoes this in
 * reverse.
 */
#include "appledevice/NetworkFace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "appledevice/DeviceState.h"
#include "appledevice/RemotePairingService.h"
#include "appledevice/TunnelServices.h"
#include "macstate/MacState.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* loopback = "::1";

// Returns a bound socket that the caller owns and must close; a TCP one still has to listen. Port
// 0 lets the system choose.
int loopbackSocket(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::system_category(), "bind");
    }
    return fd;
}

}  // namespace

ServiceNetwork loopbackServiceNetwork() {
    ServiceNetwork network;
    network.deviceAddress = loopback;
    network.hostAddress = loopback;
    // The ports RSD's table asks for are the tunnel's; here the system
    // hands out free ones, and RSD tells the host which.
    network.listenTcp = [](std::uint16_t) {
        const int fd = loopbackSocket(SOCK_STREAM, 0);
        if (::listen(fd, 64) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::system_category(), "listen");
        }
        return fd;
    };
    // Unlike TCP above, the port is passed on: 0 gets a free one, any other number is bound as
    // given.
    network.bindUdp = [](std::uint16_t port) { return loopbackSocket(SOCK_DGRAM, port); };
    // Neither bound nor tied to loopback; the caller picks the family and owns the descriptor.
    network.openSocket = [](int domain, int type) {
        const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
        return fd;
    };
    return network;
}

// services_ must stay declared before control_, whose initializer already uses its network.
NetworkFace::NetworkFace(DeviceState& state, const std::filesystem::path& stateFolder)
    : services_(std::make_unique<TunnelServices>(state, loopbackServiceNetwork())),
      control_(std::make_unique<RemotePairingControl>(state, services_->network())) {
    stateFolderBefore_ = standin::mac::useStateFolder(stateFolder);
    const auto& identity = state.identity();
    // CoreDevice's own identifier for the device stays what it was.
    std::string identifier = newUuidText();
    // Looked up by udid once the folder is switched; the new UUID stands only when no record, or
    // no identifier in it, is found.
    if (auto known = standin::mac::findDevice(identity.udid))
        identifier = known->fields.value("identifier", identifier);
    // Saved last, when both ports are known and being served.
    standin::mac::saveDevice({{"udid", identity.udid},
                              {"identifier", identifier},
                              {"name", identity.name},
                              {"productType", identity.productType},
                              {"osVersion", identity.productVersion},
                              {"platform", "iOS"},
                              {"deviceType", "iPhone"},
                              {"pairingState", "paired"},
                              {"transportType", "localNetwork"},
                              {"tunnelAddress", loopback},
                              {"rsdPort", services_->rsdPort()},
                              {"controlPort", control_->port()},
                              {"pid", ::getpid()}});
}

NetworkFace::~NetworkFace() {
    // Once the services that read the folder have stopped.
    control_.reset();
    // Goes after control_, which was built on its network.
    services_.reset();
    standin::mac::useStateFolder(stateFolderBefore_);
}

const TunnelServices& NetworkFace::services() const { return *services_; }

std::uint16_t NetworkFace::controlPort() const { return control_->port(); }

}  // namespace tolvane::appledevice
