#include "Link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include "NestedTunnel.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::bridge {

using quellink::Awaitable;
using quellink::IoError;
using quellink::QuellinkError;

namespace {

asio::ip::address_v6 v6(const Ipv6Bytes& bytes) { return asio::ip::address_v6(bytes); }

Awaitable<quellink::OwnedStream> stackConnect(netstack::StackHandle stack, std::uint16_t port) {
    try {
        co_return co_await stack.connect(port);
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
}

Awaitable<Udp> stackBind(netstack::StackHandle stack) {
    try {
        auto socket = co_await stack.bindUdp();
        co_return Udp(std::move(socket));
    } catch (const IoError& error) {
        throw UdpBindError(error.debugText());
    }
}

}  // namespace

struct Udp::KernelSocket {
    asio::ip::udp::socket socket;
    Ipv6Bytes device{};
    std::uint16_t localPort = 0;
    // Every datagram lands here first; the result gets a copy of its size.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
};

Udp::Udp(std::unique_ptr<KernelSocket> kernel) : socket_(std::move(kernel)) {}

Udp::Udp(Tunnel tunnel) : socket_(std::move(tunnel)) {}
Udp::Udp(Udp&&) noexcept = default;
Udp& Udp::operator=(Udp&&) noexcept = default;
Udp::~Udp() = default;

std::uint16_t Udp::localPort() const noexcept {
    if (auto* kernel = std::get_if<std::unique_ptr<KernelSocket>>(&socket_)) return (*kernel)->localPort;
    return std::get<Tunnel>(socket_).localPort();
}

Awaitable<netstack::Datagram> Udp::recv() {
    if (auto* tunnel = std::get_if<Tunnel>(&socket_)) co_return co_await tunnel->recv();
    auto& kernel = *std::get<std::unique_ptr<KernelSocket>>(socket_);
    auto& buffer = kernel.buffer;
    for (;;) {
        asio::ip::udp::endpoint sender;
        std::size_t n = 0;
        try {
            n = co_await kernel.socket.async_receive_from(asio::buffer(buffer), sender, asio::use_awaitable);
        } catch (const std::system_error& error) {
            throw IoError::fromErrorCode(error.code());
        }
        // Only the device's address counts; its port may be any.
        if (!sender.address().is_v6() || sender.address().to_v6().to_bytes() != kernel.device) continue;
        netstack::Datagram datagram;
        datagram.payload.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        datagram.sourcePort = sender.port();
        datagram.localPort = kernel.localPort;
        co_return datagram;
    }
}

Awaitable<void> Udp::sendTo(quellink::Bytes payload, std::uint16_t port) {
    if (auto* tunnel = std::get_if<Tunnel>(&socket_)) {
        co_await tunnel->sendTo(payload, port);
        co_return;
    }
    auto& kernel = *std::get<std::unique_ptr<KernelSocket>>(socket_);
    try {
        co_await kernel.socket.async_send_to(asio::buffer(payload.data(), payload.size()),
                                             asio::ip::udp::endpoint(v6(kernel.device), port), asio::use_awaitable);
    } catch (const std::system_error& error) {
        throw IoError::fromErrorCode(error.code());
    }
}

Link::Link(Software software) : variant_(std::move(software)) {}
Link::Link(CoreDevice coreDevice) : variant_(std::move(coreDevice)) {}
Link::Link(Nested nested) : variant_(std::move(nested)) {}

Awaitable<quellink::OwnedStream> Link::connectToServicePort(std::uint16_t port) {
    if (auto* software = std::get_if<Software>(&variant_)) co_return co_await stackConnect(software->stack, port);
    if (auto* nested = std::get_if<Nested>(&variant_)) co_return co_await stackConnect(nested->tunnel->stack, port);
    const auto& coreDevice = std::get<CoreDevice>(variant_);
    try {
        co_return co_await quellink::SocketStream::connectTcp(v6(coreDevice.device).to_string(), port);
    } catch (const IoError& error) {
        throw QuellinkError::socket(error);
    }
}

Awaitable<Udp> Link::bindUdp() {
    if (auto* software = std::get_if<Software>(&variant_)) co_return co_await stackBind(software->stack);
    if (auto* nested = std::get_if<Nested>(&variant_)) co_return co_await stackBind(nested->tunnel->stack);
    const auto& coreDevice = std::get<CoreDevice>(variant_);
    // The executor first: g++ 12 destroys a braced temporary twice when its
    // full expression holds a co_await.
    auto executor = co_await asio::this_coro::executor;
    auto kernel =
        std::make_unique<Udp::KernelSocket>(Udp::KernelSocket{asio::ip::udp::socket(executor), coreDevice.device, 0});
    std::error_code error;
    int fd = -1;
    try {
        fd = quellink::cloexecSocket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    } catch (const IoError& failure) {
        throw UdpBindError(failure.debugText());
    }
    kernel->socket.assign(asio::ip::udp::v6(), fd, error);
    if (!error) {
        kernel->socket.bind(asio::ip::udp::endpoint(v6(coreDevice.host), 0), error);
    }
    if (error) throw UdpBindError(IoError::fromErrorCode(error).debugText());
    // A bigger buffer rides out bursts of the screen stream; the system may
    // grant less, which is no failure.
    setReceiveBuffer(kernel->socket.native_handle(), 8 * 1024 * 1024);
    auto local = kernel->socket.local_endpoint(error);
    if (error) throw UdpBindError(IoError::fromErrorCode(error).debugText());
    kernel->localPort = local.port();
    co_return Udp(std::move(kernel));
}

bool Link::ended() const {
    if (const auto* software = std::get_if<Software>(&variant_)) return software->stack.ended();
    if (const auto* nested = std::get_if<Nested>(&variant_)) return nested->tunnel->stack.ended();
    return false;
}

std::string Link::hostAddress() const {
    if (auto* software = std::get_if<Software>(&variant_)) return software->stack.config().local.to_string();
    if (auto* nested = std::get_if<Nested>(&variant_)) return nested->tunnel->stack.config().local.to_string();
    return v6(std::get<CoreDevice>(variant_).host).to_string();
}

std::string Link::deviceAddress() const {
    if (auto* software = std::get_if<Software>(&variant_)) return software->stack.config().peer.to_string();
    if (auto* nested = std::get_if<Nested>(&variant_)) return nested->tunnel->stack.config().peer.to_string();
    return v6(std::get<CoreDevice>(variant_).device).to_string();
}

int Link::setReceiveBuffer(int fd, int bytes) {
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

}  // namespace tolvane::bridge
