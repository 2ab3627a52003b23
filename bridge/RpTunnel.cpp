#include "RpTunnel.h"

#include <asio/this_coro.hpp>

#include "Callbacks.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::rpTunnel {

namespace {

std::string capitals(std::string_view udid) {
    std::string upper(udid);
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

}  // namespace

quellink::Awaitable<OwnTunnel> attempt(asio::ip::address, std::uint16_t, std::string,
                                       const quellink::remotepairing::RpPairingFile&) {
    co_await asio::this_coro::executor;
    throw AttemptFailure("not built yet");
}

quellink::Awaitable<OwnTunnel> attemptOver(quellink::OwnedStream, asio::ip::address, std::string,
                                           const quellink::remotepairing::RpPairingFile&) {
    co_await asio::this_coro::executor;
    throw AttemptFailure("not built yet");
}

std::uint16_t maxSegmentSizeFor(std::uint16_t mtu) {
    const int size = int(std::min<std::uint16_t>(mtu, 8192)) - 60;
    return std::uint16_t(std::max(size, 536));
}

quellink::Awaitable<void> prepare(quellink::UsbmuxdDevice, const Callbacks&) { co_return; }

quellink::Awaitable<bool> ensurePaired(quellink::UsbmuxdDevice, std::string) {
    co_await asio::this_coro::executor;
    throw AttemptFailure("not built yet");
}

std::optional<std::uint16_t> KnownPorts::find(std::string_view udid) const {
    std::lock_guard lock(mutex_);
    auto found = ports_.find(capitals(udid));
    if (found == ports_.end()) return std::nullopt;
    return found->second;
}

void KnownPorts::remember(std::string_view udid, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    ports_[capitals(udid)] = port;
}

KnownPorts& knownPorts() {
    static KnownPorts ports;
    return ports;
}


}  // namespace tolvane::bridge::rpTunnel
