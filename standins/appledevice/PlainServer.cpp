#include "appledevice/PlainServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "appledevice/AcceptLoop.h"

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
    AcceptLoop::shared().add(listener_, [this] { acceptWaiting(); });
}

PlainServer::~PlainServer() {
    AcceptLoop::shared().remove(listener_);
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (const auto& entry : served_) ::shutdown(entry.fd, SHUT_RDWR);
    }
    for (auto& entry : served_) {
        // The handler owns its copy of the descriptor: it runs, late or not.
        entry.thread.wait();
        ::close(entry.fd);
    }
    ::close(listener_);
}

void PlainServer::acceptWaiting() {
    std::lock_guard lock(mutex_);
    // The threads of connections that ended are joined and their sockets
    // let go, so a device that lives long doesn't pile them up.
    for (auto it = served_.begin(); it != served_.end();) {
        if (!it->ended->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        ::close(it->fd);
        it = served_.erase(it);
    }
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Our own descriptor stays open until the end, so the shutdown
        // there never reaches a reused number; the handler owns its copy.
        const int theirs = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (stopped_) ::shutdown(fd, SHUT_RDWR);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        OwnThread thread([this, theirs, ended] {
            if (theirs >= 0) {
                try {
                    serve_(theirs);
                } catch (const std::exception&) {
                }
            }
            *ended = true;
        });
        served_.push_back({fd, std::move(thread), std::move(ended)});
    }
}

}  // namespace tolvane::appledevice
