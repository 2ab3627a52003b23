// adb reverse on the phone: the forwards a computer asks for with
// "reverse:forward:<phone side>;<computer side>", listed, replaced and
// removed as adbd does, and the connections that programs on the phone make
// to them, each opened back to that computer as a stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "AdbStream.h"
#include "PhoneDevice.h"

namespace tolvane::androiddevice {

namespace {

// adb's answers: a length in four hex digits and the text.
std::string protocolString(const std::string& text) { return fmt::format("{:04x}{}", text.size(), text); }

// The loopback port of "tcp:N" (0: one the system picks); none when the
// rest is not a port.
std::optional<int> tcpPort(const std::string& spec) {
    const std::string digits = spec.substr(4);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int port = std::stoi(digits);
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

void PhoneDevice::serveReverse(const std::string& command, AdbConnection& connection, AdbStream& stream) {
    auto fail = [&](const std::string& message) { stream.write("FAIL" + protocolString(message)); };
    if (command == "list-forward") {
        std::string lines;
        {
            std::lock_guard lock(reverseMutex_);
            for (const auto& [local, forward] : reverseForwards_)
                lines += fmt::format("{} {} {}\n", forward->connection->name(), local, forward->connectTo);
        }
        stream.write(protocolString(lines));
        return;
    }
    if (command == "killforward-all") {
        endReverseForwards([](const std::string&, const ReverseForward&) { return true; });
        stream.write("OKAY");
        return;
    }
    if (command.starts_with("killforward:")) {
        const std::string local = command.substr(12);
        if (local.empty() || local.find(';') != std::string::npos) return fail("bad killforward: " + local);
        bool found = false;
        endReverseForwards([&](const std::string& name, const ReverseForward&) {
            if (name != local) return false;
            found = true;
            return true;
        });
        if (!found) return fail("listener '" + local + "' not found");
        stream.write("OKAY");
        return;
    }
    if (!command.starts_with("forward:")) return fail("not a reverse forwarding command");
    std::string spec = command.substr(8);
    const bool noRebind = spec.starts_with("norebind:");
    if (noRebind) spec = spec.substr(9);
    const auto semicolon = spec.find(';');
    std::string local = spec.substr(0, semicolon);
    const std::string connectTo = semicolon == std::string::npos ? std::string() : spec.substr(semicolon + 1);
    if (semicolon == std::string::npos || local.empty() || connectTo.empty() || connectTo.find(';') != std::string::npos ||
        connectTo.front() == '*')
        return fail("bad forward: " + spec);

    const bool tcp = local.starts_with("tcp:");
    {
        std::lock_guard lock(reverseMutex_);
        for (auto& [name, forward] : reverseForwards_) {
            if (name != local) continue;
            if (noRebind) return fail("cannot rebind existing socket");
            // The same name again points the forward elsewhere; it keeps its socket.
            forward->connection = &connection;
            forward->connectTo = connectTo;
            stream.write(tcp ? "OKAY" + protocolString(local.substr(4)) : std::string("OKAY"));
            return;
        }
    }
    auto forward = std::make_unique<ReverseForward>();
    forward->connection = &connection;
    forward->connectTo = connectTo;
    if (tcp) {
        const auto port = tcpPort(local);
        if (!port) return fail("cannot bind listener: invalid port in " + local);
        // The phone's programs share the computer's loopback: the forward
        // listens there, on the port asked for or one the system picks.
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(std::uint16_t(*port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0) {
            const std::string reason = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return fail("cannot bind listener: " + reason);
        }
        socklen_t length = sizeof where;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
        local = fmt::format("tcp:{}", ntohs(where.sin_port));
        forward->listenFd = fd;
    } else if (!local.starts_with("localabstract:") || local.size() == 14) {
        return fail("cannot bind listener: unknown socket specification '" + local + "'");
    }
    auto* held = forward.get();
    {
        std::lock_guard lock(reverseMutex_);
        // tcp:0 has become a port no forward holds; a named socket was
        // checked above, and a second ask at once finds this one.
        for (auto& [name, other] : reverseForwards_)
            if (name == local) return fail("cannot rebind existing socket");
        reverseForwards_.emplace_back(local, std::move(forward));
    }
    if (held->listenFd >= 0) {
        held->acceptor = OwnThread([this, held] {
            for (;;) {
                const int fd = ::accept4(held->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return;  // the forward was removed
                }
                if (!openThroughForward(*held, [fd](AdbStream& stream) { bridge(stream, fd); })) ::close(fd);
            }
        });
    }
    stream.write(tcp ? "OKAY" + protocolString(local.substr(4)) : std::string("OKAY"));
}

bool PhoneDevice::connectReverse(const std::string& name, ServiceHandler handler) {
    ReverseForward* forward = nullptr;
    {
        std::lock_guard lock(reverseMutex_);
        for (auto& [local, candidate] : reverseForwards_)
            if (local == "localabstract:" + name) forward = candidate.get();
    }
    return forward && openThroughForward(*forward, std::move(handler));
}

bool PhoneDevice::openThroughForward(ReverseForward& forward, ServiceHandler handler) {
    AdbConnection* connection = nullptr;
    std::string target;
    {
        std::lock_guard lock(reverseMutex_);
        // The forward may have gone since it was found: only one still listed is used.
        bool listed = false;
        for (auto& [local, candidate] : reverseForwards_) listed = listed || candidate.get() == &forward;
        if (!listed) return false;
        connection = forward.connection;
        target = forward.connectTo;
        ++reverseCallers_[connection];
    }
    const bool accepted = connection->openToPeer(target, std::move(handler));
    std::lock_guard lock(reverseMutex_);
    if (--reverseCallers_[connection] == 0) reverseCallers_.erase(connection);
    reverseChanged_.notify_all();
    return accepted;
}

void PhoneDevice::releaseConnection(const AdbConnection* connection) {
    endReverseForwards([connection](const std::string&, const ReverseForward& forward) { return forward.connection == connection; });
    // A program still connecting through it is answered at once by its end.
    std::unique_lock lock(reverseMutex_);
    reverseChanged_.wait(lock, [&] { return reverseCallers_.count(connection) == 0; });
}

void PhoneDevice::endReverseForwards(const std::function<bool(const std::string&, const ReverseForward&)>& remove) {
    std::vector<std::unique_ptr<ReverseForward>> ended;
    {
        std::lock_guard lock(reverseMutex_);
        for (auto it = reverseForwards_.begin(); it != reverseForwards_.end();) {
            if (remove(it->first, *it->second)) {
                ended.push_back(std::move(it->second));
                it = reverseForwards_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& forward : ended) {
        if (forward->listenFd < 0) continue;
        ::shutdown(forward->listenFd, SHUT_RDWR);
        forward->acceptor.join();
        ::close(forward->listenFd);
    }
}

}  // namespace tolvane::androiddevice
