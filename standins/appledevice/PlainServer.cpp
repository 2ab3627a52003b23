#include "appledevice/PlainServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace tolvane::appledevice {

std::uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

PlainServer::PlainServer(int listener, std::function<void(int)> serve) : listener_(listener), serve_(std::move(serve)) {
    acceptor_ = std::thread([this] { acceptAll(); });
}

PlainServer::~PlainServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : threads_) thread.join();
    for (const int fd : connections_) ::close(fd);
    ::close(listener_);
}

void PlainServer::acceptAll() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Our own descriptor stays open until the end, so the shutdown
        // there never reaches a reused number; the handler owns its copy.
        const int theirs = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
        if (stopped_) ::shutdown(fd, SHUT_RDWR);
        threads_.emplace_back([this, theirs] {
            if (theirs < 0) return;
            try {
                serve_(theirs);
            } catch (const std::exception&) {
            }
        });
    }
}

}  // namespace tolvane::appledevice
