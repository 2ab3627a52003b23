#include "HeldPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane::testing {

HeldPort::HeldPort() : HeldPort(0, true) {}

HeldPort::HeldPort(std::uint16_t port) : HeldPort(port, false) {}

HeldPort::HeldPort(std::uint16_t port, bool anyPort) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // Both sides reuse the address and this one never listens: that is what
    // lets the program's listener share the port. A port asked for by number
    // is bound before the socket reuses it, so the bind fails where another
    // socket (another test's hold among them) already has the port.
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    auto reuse = [&] { return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0; };
    if ((anyPort && !reuse()) || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (!anyPort && !reuse()) || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "holding a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
}

void HeldPort::turnAwayConnections() {
    if (fd_ < 0 || ::listen(fd_, 16) != 0) return;
    // The socket is the thread's from here on, for the rest of the process.
    std::thread([fd = std::exchange(fd_, -1)] {
        for (;;) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                ::close(connection);
            else if (errno != EINTR && errno != ECONNABORTED)
                return;
        }
    }).detach();
}

const HeldPort& HeldPort::turnedAwayForTheProcess() {
    static HeldPort held;
    static const bool turnedAway = (held.turnAwayConnections(), true);
    (void)turnedAway;
    return held;
}

}  // namespace tolvane::testing
