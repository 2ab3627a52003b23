#include "CoreDeviceProxy.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

asio::ip::address parseAddress(const std::string& text) {
    std::error_code error;
    auto address = asio::ip::make_address(text, error);
    if (error)
        throw QuellinkError::lowerLayer(QuellinkError::Kind::AddrParseError, "AddrParseError(Ip)",
                                        "invalid IP address syntax");
    return address;
}

}  // namespace

Awaitable<CoreDeviceProxy> CoreDeviceProxy::fromStream(Quellink connection) {
    auto stream = std::move(connection).getSocket();
    if (!stream) throw QuellinkError(QuellinkError::Kind::NoEstablishedConnection);
    co_return co_await fromPackets(std::move(stream));
}

Awaitable<CoreDeviceProxy> CoreDeviceProxy::fromPackets(OwnedStream stream) {
    auto tunnel = co_await CdTunnel::handshake(std::move(stream));
    co_return CoreDeviceProxy(std::move(tunnel));
}

CoreDeviceProxy::CoreDeviceProxy(CdTunnel tunnel) : info_(tunnel.info()), stream_(std::move(tunnel).intoInner()) {}

CoreDeviceProxy::~CoreDeviceProxy() { stream_.reset(); }

std::string CoreDeviceProxy::debugText() const {
    return fmt::format("CoreDeviceProxy {{ info: {} }}", info_.debugText());
}

std::uint16_t CoreDeviceProxy::maxSegmentSizeFor(std::uint16_t mtu) {
    return static_cast<std::uint16_t>(std::min<std::uint16_t>(mtu, 8192) - 60);
}

netstack::Endpoint CoreDeviceProxy::createSoftwareTunnel() && {
    auto proxy = std::move(*this);
    auto client = parseAddress(proxy.info_.clientAddress);
    auto server = parseAddress(proxy.info_.serverAddress);
    // A mixed pair could never carry a packet, and an MTU below 60 leaves no
    // room for a segment: both are refused here rather than left to fail later.
    if (client.is_v4() != server.is_v4() || proxy.info_.mtu < 60) throw QuellinkError(QuellinkError::Kind::InvalidArgument);
    netstack::StackConfig config;
    config.local = client;
    config.peer = server;
    config.maxSegmentSize = maxSegmentSizeFor(proxy.info_.mtu);
    config.mtu = proxy.info_.mtu;
    return netstack::Endpoint{std::move(proxy.stream_), config};
}

}  // namespace tolvane::quellink
