#include "appledevice/DevicePorts.h"
#include "foundation/ThreadStart.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tolvane::appledevice {

void DevicePorts::listen(std::uint16_t port, Handler handler) {
    std::lock_guard lock(mutex_);
    ports_[port] = Listening{std::move(handler), false, {}};
}

std::uint16_t DevicePorts::listenOnce(Handler handler, std::chrono::seconds unusedFor) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(ports_, [&](const auto& entry) { return entry.second.once && entry.second.until < now; });
    while (ports_.contains(next_)) next_ = next_ == 65535 ? 49152 : std::uint16_t(next_ + 1);
    const auto port = next_;
    next_ = next_ == 65535 ? 49152 : std::uint16_t(next_ + 1);
    ports_[port] = Listening{std::move(handler), true, now + unusedFor};
    return port;
}

bool DevicePorts::isListening(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    const auto found = ports_.find(port);
    return found != ports_.end() &&
           (!found->second.once || found->second.until >= std::chrono::steady_clock::now());
}

bool DevicePorts::connect(std::uint16_t port, int fd) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = ports_.find(port);
        if (found == ports_.end()) return false;
        if (found->second.once && found->second.until < std::chrono::steady_clock::now()) {
            ports_.erase(found);
            return false;
        }
        handler = found->second.handler;
        if (found->second.once) ports_.erase(found);
    }
    // The handler owns a second descriptor of the socket; ours stays open
    // until it returns, so dropConnections() never reaches a reused number.
    const int theirs = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (theirs < 0) {
        ::close(fd);
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        connected_.insert(fd);
    }
    startDetachedThreadSoon([this, handler = std::move(handler), fd, theirs] {
        handler(theirs);
        std::lock_guard lock(mutex_);
        connected_.erase(fd);
        ::close(fd);
        idle_.notify_all();
    });
    return true;
}

bool DevicePorts::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return connected_.empty(); });
}

void DevicePorts::dropConnections() {
    std::lock_guard lock(mutex_);
    for (const int fd : connected_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tolvane::appledevice
