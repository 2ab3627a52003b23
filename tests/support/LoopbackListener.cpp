#include "LoopbackListener.h"
#include "Deadlines.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane::testing {

int listenOnLoopback() {
    std::uint16_t port = 0;
    return listenOnLoopback(port);
}

int listenOnLoopback(std::uint16_t& port) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 16) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(listening);
        throw std::system_error(error, std::generic_category(), "no loopback listener");
    }
    port = ntohs(address.sin_port);
    return listening;
}

namespace {

// A connection to the loopback port; -1 when none is taken.
int connectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

bool loopbackPortAnswers(std::uint16_t port) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool loopbackPortTurnsAway(std::uint16_t port) {
    const int fd = connectToLoopback(port);
    if (fd < 0) return false;
    pollfd wait{fd, POLLIN, 0};
    char byte = 0;
    const bool closed = ::poll(&wait, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    ::close(fd);
    return closed;
}

TakenLoopbackPort::~TakenLoopbackPort() {
    ::close(fd_);
}

LoopbackConnections::LoopbackConnections(std::function<void(int fd)> serve)
    : listener_(listenOnLoopback(port_)), serve_(std::move(serve)), acceptor_([this] { acceptLoop(); }) {}

LoopbackConnections::~LoopbackConnections() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::vector<EndingThread> connections;
    {
        std::lock_guard guard(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
}

void LoopbackConnections::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int error = errno;
        std::lock_guard guard(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0) ::close(fd);
            if (stopping_ || (error != EINTR && error != ECONNABORTED)) return;
            continue;
        }
        connections_.emplace_back([this, fd] {
            serve_(fd);
            ::close(fd);
        });
    }
}

}  // namespace tolvane::testing
