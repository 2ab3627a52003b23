#include "NetStack.h"

namespace tolvane::netstack {

using quellink::IoError;

struct StackLease {
    StackConfig config;
    bool ended = true;
};

quellink::IoError adapterClosed() { return IoError(IoError::Kind::Other, "adapter closed"); }

UdpSocket::UdpSocket(std::shared_ptr<StackLease> lease, std::uint16_t port) : lease_(std::move(lease)), port_(port) {}
UdpSocket::UdpSocket(UdpSocket&&) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&&) noexcept = default;
UdpSocket::~UdpSocket() = default;
quellink::Awaitable<Datagram> UdpSocket::recv() { throw adapterClosed(); co_return Datagram{}; }
quellink::Awaitable<void> UdpSocket::sendTo(quellink::Bytes, std::uint16_t) { throw adapterClosed(); co_return; }

StackHandle StackHandle::start(asio::any_io_executor, quellink::OwnedStream, StackConfig config) {
    auto lease = std::make_shared<StackLease>();
    lease->config = config;
    return StackHandle(std::move(lease));
}
StackHandle::StackHandle(std::shared_ptr<StackLease> lease) : lease_(std::move(lease)) {}
StackHandle::StackHandle(const StackHandle&) = default;
StackHandle& StackHandle::operator=(const StackHandle&) = default;
StackHandle::StackHandle(StackHandle&&) noexcept = default;
StackHandle& StackHandle::operator=(StackHandle&&) noexcept = default;
StackHandle::~StackHandle() = default;
quellink::Awaitable<quellink::OwnedStream> StackHandle::connect(std::uint16_t) { throw adapterClosed(); co_return nullptr; }
quellink::Awaitable<UdpSocket> StackHandle::bindUdp() { throw adapterClosed(); co_return UdpSocket(lease_, 0); }
const StackConfig& StackHandle::config() const { return lease_->config; }
bool StackHandle::ended() const { return lease_->ended; }
std::string StackHandle::debugText() const { return "StackHandle"; }

StackHandle Endpoint::start(asio::any_io_executor executor) {
    return StackHandle::start(std::move(executor), std::move(packets), config);
}

}  // namespace tolvane::netstack
