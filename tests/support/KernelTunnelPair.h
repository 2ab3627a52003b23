#pragma once
// The host's user-space TCP/IP stack and the kernel's, joined as a CDTunnel
// joins them: the stack writes raw IP packets into one end of a socket pair,
// and the virtual iPhone's packet pump carries them from the other end to a
// TUN interface in a private network namespace and back. Everything runs on
// the io_context given; sockets of the kernel's side are opened inside the
// namespace through `tunnel`.
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "RunAwaitable.h"
#include "TestPki.h"
#include "appledevice/KernelTunnel.h"
#include "protocols/netstack/NetStack.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/quellink/TlsClientConfig.h"
#include "protocols/quellink/TlsStream.h"

namespace tolvane::testing {

class KernelTunnelPair {
public:
    // The stack's packet stream goes through `wrap` when one is given (a
    // test's lossy stream, for instance).
    using Wrap = std::function<quellink::OwnedStream(quellink::OwnedStream)>;

    // With `tls`, the packet stream runs inside TLS, the host as client with
    // a pairing record and the device as server, as a CoreDevice proxy
    // connection does.
    KernelTunnelPair(asio::io_context& io, bool ipv4 = false, std::uint16_t mss = 8132, std::uint16_t mtu = 16000,
                     Wrap wrap = {}, bool tls = false)
        : io_(io) {
        appledevice::KernelTunnel::Settings settings;
        settings.mtu = mtu;
        settings.deviceAddress4 = "10.77.0.1";
        settings.hostAddress4 = "10.77.0.2";
        tunnel = appledevice::KernelTunnel::create(settings);
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        auto device = runOn(io, quellink::SocketStream::adopt(ends[0], "tunnel device end"));
        auto host = runOn(io, quellink::SocketStream::adopt(ends[1], "tunnel host end"));
        if (tls) std::tie(device, host) = runOn(io, encrypt(std::move(device), std::move(host)));
        asio::co_spawn(io, pump(tunnel.get(), std::move(device)), asio::bind_cancellation_slot(pumpStop_.slot(), asio::detached));
        netstack::StackConfig config;
        config.local = asio::ip::make_address(ipv4 ? *settings.hostAddress4 : settings.hostAddress);
        config.peer = asio::ip::make_address(ipv4 ? *settings.deviceAddress4 : settings.deviceAddress);
        config.maxSegmentSize = mss;
        config.mtu = mtu;
        stack.emplace(netstack::StackHandle::start(io.get_executor(), wrap ? wrap(std::move(host)) : std::move(host), config));
        this->ipv4 = ipv4;
    }

    ~KernelTunnelPair() {
        stack.reset();
        pumpStop_.emit(asio::cancellation_type::terminal);
        // Let the pump and the stack's tasks see their ends.
        io_.restart();
        io_.poll();
    }

    // Ends the pump, which closes the device's end of the packet stream, as
    // a device that goes away does.
    void endPump() { pumpStop_.emit(asio::cancellation_type::terminal); }

    std::unique_ptr<appledevice::KernelTunnel> tunnel;
    std::optional<netstack::StackHandle> stack;
    bool ipv4 = false;

private:
    static quellink::Awaitable<std::pair<quellink::OwnedStream, quellink::OwnedStream>> encrypt(
        quellink::OwnedStream device, quellink::OwnedStream host) {
        using namespace asio::experimental::awaitable_operators;
        const auto& pki = TestPki::shared();
        auto [server, client] =
            co_await (quellink::TlsStream::accept(std::move(device), pki.serverContext()) &&
                      quellink::TlsStream::connect(std::move(host), quellink::createClientConfig(pki.pairingFile()), "Device"));
        co_return std::pair(std::move(server), std::move(client));
    }

    static quellink::Awaitable<void> pump(appledevice::KernelTunnel* tunnel, quellink::OwnedStream stream) {
        try {
            co_await tunnel->pump(*stream);
        } catch (...) {
        }
    }

    asio::io_context& io_;
    asio::cancellation_signal pumpStop_;
};

}  // namespace tolvane::testing
