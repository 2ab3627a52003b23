// The display-information feature service: one request in the CoreDevice
// action form, answered with the device's displays.
#include <algorithm>

#include <fmt/format.h>

#include "DeviceServices.h"
#include "VirtualDevice.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;

constexpr const char* displayInfoAction = "com.apple.coredevice.action.displayinfo";

class DisplayInfoSession : public ServiceSession {
public:
    explicit DisplayInfoSession(VirtualDevice& device) : device_(device) {}

    std::optional<XpcValue> handle(const XpcValue& message, bool request) override {
        fields::exactKeys(message, {"CoreDevice.actionIdentifier", "CoreDevice.deviceIdentifier",
                                    "CoreDevice.invocationIdentifier", "CoreDevice.CoreDeviceDDIProtocolVersion",
                                    "CoreDevice.coreDeviceVersion", "CoreDevice.input"});
        auto& action = fields::string(message, "CoreDevice.actionIdentifier");
        if (action != displayInfoAction) badMessage(fmt::format("an unknown action {}", action));
        fields::string(message, "CoreDevice.deviceIdentifier");
        fields::string(message, "CoreDevice.invocationIdentifier");
        if (!message["CoreDevice.CoreDeviceDDIProtocolVersion"].asInt64())
            badMessage("\"CoreDevice.CoreDeviceDDIProtocolVersion\" is not an int64");
        auto& version = fields::dictionary(message, "CoreDevice.coreDeviceVersion");
        fields::exactKeys(version, {"components", "originalComponentsCount", "stringValue"});
        auto* components = version["components"].asArray();
        if (!components || std::any_of(components->begin(), components->end(),
                                        [](const XpcValue& v) { return !v.asUint64(); }))
            badMessage("\"components\" is not an array of uint64");
        if (!version["originalComponentsCount"].asInt64()) badMessage("\"originalComponentsCount\" is not an int64");
        fields::string(version, "stringValue");
        fields::dictionary(message, "CoreDevice.input");
        if (!request) badMessage("a display-information request sent without waiting for its answer");
        return XpcValue::dictionary({{"CoreDevice.output", device_.displayInfo()}});
    }

private:
    VirtualDevice& device_;
};

}  // namespace

std::unique_ptr<ServiceSession> makeDisplayInfoSession(VirtualDevice& device) {
    return std::make_unique<DisplayInfoSession>(device);
}

}  // namespace tolvane::simdevice
