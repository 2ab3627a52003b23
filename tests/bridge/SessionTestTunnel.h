#pragma once
// Session tunnels for tests of the steps above the link: the link is a
// user-space stack whose packet stream has already ended, so every
// connection through it fails with "adapter closed" (or, silent, goes
// nowhere); the RSD handshake is the test's own.
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/address.hpp>
#include <asio/this_coro.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "ConnectionAttempt.h"
#include "HeldPort.h"
#include "protocols/netstack/NetStack.h"

namespace tolvane::bridge::testing {

// A tunnel whose user-space stack exchanges packets over `packets` (one
// end of a socket pair).
inline quellink::Awaitable<session::Tunnel> stackTunnel(int packetsFd, quellink::rsd::RsdHandshake rsd) {
    const std::string label = "test packets";
    quellink::OwnedStream packets = co_await quellink::SocketStream::adopt(packetsFd, label);
    netstack::StackConfig config;
    config.local = asio::ip::make_address("fd00::2");
    config.peer = asio::ip::make_address("fd00::1");
    auto stack = netstack::StackHandle::start(co_await asio::this_coro::executor, std::move(packets), config);
    co_return session::Tunnel{Link(Link::Software{std::move(stack)}), std::move(rsd), 58783, true, std::nullopt};
}

// Callers pass a named handshake: a default argument's temporary inside a
// co_await expression is destroyed twice by g++ 12.
inline quellink::Awaitable<session::Tunnel> endedTunnel(quellink::rsd::RsdHandshake rsd) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    ::close(ends[1]);
    co_return co_await stackTunnel(ends[0], std::move(rsd));
}

// A tunnel whose packets go nowhere: a connection through it is never
// answered. The other end of its packet stream stays open in `peer`, which
// the caller closes.
inline quellink::Awaitable<session::Tunnel> silentTunnel(quellink::rsd::RsdHandshake rsd, int& peer) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    peer = ends[1];
    co_return co_await stackTunnel(ends[0], std::move(rsd));
}

// A port the system handed out, held until the test process ends, so a
// service table never names a port another program may be using.
inline std::uint16_t heldServicePort() {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<tolvane::testing::HeldPort>> held;
    std::lock_guard lock(mutex);
    held.push_back(std::make_unique<tolvane::testing::HeldPort>());
    return held.back()->port();
}

// An RSD handshake listing these services, each on a port of its own, with
// these text properties.
inline quellink::rsd::RsdHandshake handshakeWith(std::vector<std::string> services,
                                                 std::vector<std::pair<std::string, std::string>> properties = {}) {
    quellink::rsd::RsdHandshake rsd;
    for (auto& name : services) {
        quellink::rsd::RsdService service;
        service.entitlement = "entitlement";
        service.port = heldServicePort();
        rsd.services[name] = service;
    }
    for (auto& [key, value] : properties) rsd.properties[key] = PropertyList(value);
    return rsd;
}

// A device with its developer services: the display service alone.
inline quellink::rsd::RsdHandshake displayServiceOnly() { return handshakeWith({"com.apple.coredevice.displayservice"}); }

}  // namespace tolvane::bridge::testing
