// Raw port messages, and the workspace port that receives them: the
// orientation message turns the device's interface.
#include <fmt/format.h>

#include "DeviceServices.h"
#include "VirtualDevice.h"
#include "foundation/LittleEndian.h"
#include "logging/Log.h"
#include "private/SimPlatform.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualPorts.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

constexpr std::uint32_t orientationMessageId = 123;
constexpr std::size_t orientationMessageBytes = 108;
constexpr std::size_t orientationCodeAt = 76;

std::uint32_t wordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return loadLittleEndian<std::uint32_t>(bytes.data() + at);
}

class MachSession : public ServiceSession {
public:
    explicit MachSession(DeviceServices& services) : services_(services) {}

    std::optional<XpcValue> handle(const XpcValue& message, bool) override {
        fields::exactKeys(message, {protocol::bytesKey, protocol::timeoutKey});
        auto& bytes = fields::data(message, protocol::bytesKey);
        fields::uint64(message, protocol::timeoutKey);  // the receiver never keeps a sender waiting
        int kern = services_.sendToPort(bytes);
        return XpcValue::dictionary({{protocol::kernKey, XpcValue::int64(kern)}});
    }

private:
    DeviceServices& services_;
};

}  // namespace

// Kernel-level faults come back as codes; what the receiver makes of a
// message it got is its own affair.
int DeviceServices::sendToPort(std::span<const std::uint8_t> message) {
    const auto destination = priv::machDestination(message);
    if (!destination) return priv::machSendMsgTooSmall;
    if (*destination != port(protocol::workspacePortName)) return priv::machSendInvalidDest;
    receiveWorkspaceMessage(device_, message);
    return priv::kernSuccess;
}

// What the receiver can't use it logs and drops: the sender's send went
// through all the same.
void receiveWorkspaceMessage(VirtualDevice& device, std::span<const std::uint8_t> message) {
    auto ignored = [](const std::string& why) {
        Log::error(fmt::format("{}: a message ignored ({})", protocol::workspacePortName, why));
    };
    auto id = wordAt(message, 20);
    if (id != orientationMessageId) return ignored(fmt::format("id {}", id));
    if (message.size() != orientationMessageBytes) return ignored(fmt::format("{} bytes", message.size()));
    auto code = wordAt(message, orientationCodeAt);
    if (code < 1 || code > 4) return ignored(fmt::format("orientation {}", code));
    device.setInterfaceOrientation(int(code));
}

std::unique_ptr<ServiceSession> makeMachSession(DeviceServices& services) {
    return std::make_unique<MachSession>(services);
}

}  // namespace tolvane::simdevice
