// Service look-up: a name's port, or 0 with what a failed look-up says.
#include "DeviceServices.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

// Answers from the services object it refers to, which must outlive the session.
class LookupSession : public ServiceSession {
public:
    explicit LookupSession(DeviceServices& services) : services_(services) {}

    // The message must hold the name and nothing else. An unknown name is still answered, with
    // port 0, rather than refused as a bad message.
    std::optional<XpcValue> handle(const XpcValue& message, bool) override {
        fields::exactKeys(message, {protocol::nameKey});
        auto& name = fields::string(message, protocol::nameKey);
        auto port = services_.port(name);
        auto answer = XpcValue::dictionary({{protocol::portKey, XpcValue::uint64(port)}});
        // The description is added only for port 0, so a successful answer carries the port alone.
        if (port == 0) answer.set(protocol::descriptionKey, XpcValue::string(DeviceServices::unknownDescription(name)));
        return answer;
    }

private:
    DeviceServices& services_;
};

}  // namespace

std::unique_ptr<ServiceSession> makeLookupSession(DeviceServices& services) {
    return std::make_unique<LookupSession>(services);
}

}  // namespace tolvane::simdevice
