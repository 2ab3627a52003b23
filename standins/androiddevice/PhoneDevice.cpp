/*
 * Listens on TCP, runs the connections it accepts on threads of their own, and lets other threads
 * add or end listeners, drop connections or end the loop. listen comes first, since it opens the
 * main socket, then serve, which blocks until stop. Requests to the loop are left in shared state
 * and followed by a byte in a pipe that serve polls, so serve alone accepts and starts
 * connections. tcpipMutex_ covers the extra listeners, connectionsMutex_ the peers and the time
 * the phone is up again.
 */
#include "PhoneDevice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "PhoneScreen.h"

namespace tolvane::androiddevice {

namespace {

// Reads errno as it stands, so call it before anything else can change it.
std::system_error systemError(const char* what) { return {errno, std::generic_category(), what}; }

// What the phone's adbd serves, named and ordered as an Android 15 phone's
// banner names them; it offers none that it does not serve.
constexpr const char* features = "shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir,sendrecv_v2,sendrecv_v2_dry_run_send";

}  // namespace

PhoneDevice::PhoneDevice(PhoneOptions options)
    : state_(std::make_unique<PhoneState>(std::move(options))), screen_(std::make_unique<PhoneScreen>(*state_)) {
    // The rescan pipe doesn't block: serve can read it until it is empty, and a writer that finds
    // it full loses nothing, because the bytes already there will wake serve.
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0 || ::pipe2(rescanFds_, O_CLOEXEC | O_NONBLOCK) != 0) throw systemError("pipe2");
}

PhoneDevice::~PhoneDevice() {
    stop();
    for (auto& peer : peers_) {
        // Joined without connectionsMutex_, which each of these threads takes on its way out;
        // holding it here would deadlock.
        peer.connection->stop();
        peer.thread.join();
    }
    endReverseForwards([](const std::string&, const ReverseForward&) { return true; });
    if (listenFd_ >= 0) ::close(listenFd_);
    for (auto& [port, fd] : tcpipListeners_) ::close(fd);
    for (int fd : endedTcpipListeners_) ::close(fd);
    for (int fd : wakeFds_)
        if (fd >= 0) ::close(fd);
    for (int fd : rescanFds_)
        if (fd >= 0) ::close(fd);
}

// A property that isn't set leaves its value empty: with name a, no model and device c the banner
// begins "device::ro.product.name=a;ro.product.model=;ro.product.device=c;features=".
std::string PhoneDevice::banner() const {
    const auto props = state_->properties();
    auto prop = [&](const char* key) {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    };
    return fmt::format("device::ro.product.name={};ro.product.model={};ro.product.device={};features={}",
                       prop("ro.product.name"), prop("ro.product.model"), prop("ro.product.device"),
                       features);
}

namespace {

// A socket listening on host:port (reusing the address, so that a port a
// test holds bound can be had); -1 when it can't.
int listeningSocket(const std::string& host, int port, sockaddr_in& where) {
    where = {};
    where.sin_family = AF_INET;
    // Port 0 passes and lets the system choose; 65536, or a host that isn't a dotted IPv4 address,
    // fails with EINVAL before a socket is made. listen tells a bad address from a taken port by
    // this.
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &where.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    where.sin_port = htons(std::uint16_t(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
        // close may change errno, and the caller needs the reason bind or listen failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

// True also when the port is already served. The socket is listening before serve hears of it, so
// a computer that connects at once waits in the backlog.
bool PhoneDevice::listenForTcpip(int port) {
    if (listenFd_ < 0) return false;
    if (port == listenPort_) return true;
    std::lock_guard lock(tcpipMutex_);
    if (tcpipListeners_.count(port)) return true;
    sockaddr_in where{};
    const int fd = listeningSocket(listenHost_, port, where);
    if (fd < 0) return false;
    tcpipListeners_[port] = fd;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(rescanFds_[1], &byte, 1);
    return true;
}

void PhoneDevice::stopTcpip() {
    std::lock_guard lock(tcpipMutex_);
    // The sockets are handed to serve to close, as it may be polling them now; closing them here
    // could let their numbers be reused under it.
    for (auto& [port, fd] : tcpipListeners_) endedTcpipListeners_.push_back(fd);
    tcpipListeners_.clear();
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(rescanFds_[1], &byte, 1);
}

void PhoneDevice::dropConnections() {
    // Set before the byte is written: the other way round, serve could read the byte, find no
    // request and sleep again. The caller doesn't wait for the connections to end.
    dropRequested_ = true;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(rescanFds_[1], &byte, 1);
}

void PhoneDevice::reboot() {
    for (const auto& p : state_->packages()) screen_->forceStop(p.name);
    state_->setProperty("service.adb.tcp.port", "");
    state_->restartLog();
    stopTcpip();
    {
        // Set before the drop, so that a computer that reconnects at once is refused, while a
        // connection accepted earlier is ended by the drop.
        std::lock_guard lock(connectionsMutex_);
        bootingUntil_ = std::chrono::steady_clock::now() + rebootTime;
    }
    dropConnections();
}

std::string PhoneDevice::listen(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) throw std::system_error(EINVAL, std::generic_category(), "listen address " + address);
    const std::string host = address.substr(0, colon);
    int port = 0;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (...) {
        // Text that isn't a number becomes a port out of range, so it ends in the same EINVAL
        // error as a bad host.
        port = -1;
    }
    sockaddr_in where{};
    listenFd_ = listeningSocket(host, port, where);
    // A port that is taken leaves the phone free to listen on another.
    if (listenFd_ < 0 && errno == EINVAL) throw std::system_error(EINVAL, std::generic_category(), "listen address " + address);
    if (listenFd_ < 0) throw systemError(("listen on " + address).c_str());
    socklen_t length = sizeof where;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&where), &length);
    listenHost_ = host;
    listenPort_ = ntohs(where.sin_port);
    return fmt::format("{}:{}", host, listenPort_);
}

void PhoneDevice::serve() {
    // Built once, so properties changed later don't show in the banner of new connections.
    ConnectionSettings settings{banner(), state_->options().demandAuth, state_->options().silent};
    for (;;) {
        std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {rescanFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        {
            std::lock_guard lock(tcpipMutex_);
            // Closed between polls, when no poll is using them.
            for (int ended : endedTcpipListeners_) ::close(ended);
            endedTcpipListeners_.clear();
            for (auto& [port, listener] : tcpipListeners_) fds.push_back({listener, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            char bytes[64];
            // Emptied before the flag is read: a request made after this leaves a byte of its own
            // and wakes the next poll.
            while (::read(rescanFds_[0], bytes, sizeof bytes) > 0) {
            }
            if (dropRequested_.exchange(false)) {
                std::lock_guard lock(connectionsMutex_);
                for (auto& peer : peers_)
                    if (!peer.done) peer.connection->stop();
            }
            // Goes round to build the poll list again, with listeners added and without those
            // ended.
            continue;
        }
        int fd = -1;
        // Skips the two pipes and takes one connection a pass; another listener with one waiting
        // makes the next poll return at once.
        for (std::size_t k = 2; k < fds.size() && fd < 0; ++k)
            if (fds[k].revents & POLLIN) fd = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(connectionsMutex_);
        // A phone that is starting has no adbd yet to answer.
        if (std::chrono::steady_clock::now() < bootingUntil_) {
            ::close(fd);
            continue;
        }
        // Peers that are gone are let go as new ones come.
        for (auto it = peers_.begin(); it != peers_.end();) {
            if (it->done) {
                // done is set under the lock held here, as the thread's last step, so the join
                // hardly waits and can't deadlock.
                it->thread.join();
                it = peers_.erase(it);
            } else {
                ++it;
            }
        }
        auto& peer = peers_.emplace_back();
        peer.connection = std::make_unique<AdbConnection>(
            fd, settings, [this](const std::string& name, AdbConnection& connection) { return service(name, &connection); });
        peer.thread = OwnThread([this, &peer] {
            peer.connection->run();
            // A computer's reverse forwards go with its connection, as adbd
            // drops them with their transport.
            releaseConnection(peer.connection.get());
            std::lock_guard lock(connectionsMutex_);
            peer.done = true;
        });
    }
    std::lock_guard lock(connectionsMutex_);
    // Only asks them to end; the destructor joins their threads.
    for (auto& peer : peers_) peer.connection->stop();
}

void PhoneDevice::stop() {
    if (wakeFds_[1] >= 0) {
        const char byte = 1;
        // serve never reads this byte, so the pipe stays readable: a stop made before serve, or
        // while it is busy, still ends it.
        [[maybe_unused]] auto n = ::write(wakeFds_[1], &byte, 1);
    }
}

}  // namespace tolvane::androiddevice
