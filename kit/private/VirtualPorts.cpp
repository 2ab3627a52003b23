#include "private/VirtualPorts.h"


#include "foundation/LittleEndian.h"
#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::priv {

namespace {

constexpr std::size_t machHeaderBytes = 24;
constexpr std::size_t sizeAt = 4;
constexpr std::size_t remotePortAt = 8;

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadLittleEndian<std::uint32_t>(bytes.data() + at);
}

}  // namespace

std::optional<std::uint32_t> machDestination(std::span<const std::uint8_t> message) {
    if (message.size() < machHeaderBytes || u32At(message, sizeAt) != message.size()) return std::nullopt;
    return u32At(message, remotePortAt);
}

std::vector<std::uint8_t> machReaddressed(std::span<const std::uint8_t> message, std::uint32_t port) {
    std::vector<std::uint8_t> bytes(message.begin(), message.end());
    storeLittleEndian(bytes.data() + remotePortAt, port);
    return bytes;
}

PortTable& PortTable::shared() {
    // Made once and never destroyed: a queue's thread may be inside add or
    // find (a simulator connection being made) while the process runs its
    // exit handlers, which would destroy a static table under it.
    static PortTable* const table = new PortTable;
    return *table;
}

std::uint32_t PortTable::add(PortTarget target) {
    std::lock_guard guard(mutex_);
    const auto port = next_++;
    ports_.emplace(port, std::move(target));
    return port;
}

std::optional<PortTarget> PortTable::find(std::uint32_t port) const {
    std::lock_guard guard(mutex_);
    auto found = ports_.find(port);
    if (found == ports_.end()) return std::nullopt;
    return found->second;
}

void PortTable::remove(std::uint32_t port) {
    std::lock_guard guard(mutex_);
    ports_.erase(port);
}

int VirtualMachPorts::send(std::span<const std::uint8_t> message, std::chrono::milliseconds timeout) {
    const auto destination = machDestination(message);
    if (!destination) return machSendMsgTooSmall;
    const auto target = PortTable::shared().find(*destination);
    if (!target) return machSendInvalidDest;
    auto bytes = machReaddressed(message, target->devicePort);
    VirtualConnection connection(
        PortTarget{target->runtimeFolder, std::string(virtualdevice::machService), 0});
    // A device that isn't there any more has no receiver for the port.
    if (connection.open()) return machSendInvalidDest;
    // The device answers within the time-out; a little more for the trip.
    const auto reply = connection.request(
        XpcValue::dictionary(
            {{virtualdevice::bytesKey, XpcValue::data(std::move(bytes))},
             {virtualdevice::timeoutKey, XpcValue::uint64(static_cast<std::uint64_t>(timeout.count()))}}),
        timeout + std::chrono::seconds(1));
    if (!reply) return connection.isInvalid() ? machSendInvalidDest : machSendTimedOut;
    if (auto kern = (*reply)[virtualdevice::kernKey].asInt64()) return static_cast<int>(*kern);
    if (auto kern = (*reply)[virtualdevice::kernKey].asUint64()) return static_cast<int>(*kern);
    return machSendInvalidDest;
}

void VirtualMachPorts::deallocate(std::uint32_t port) {
    PortTable::shared().remove(port);
}

}  // namespace tolvane::priv
