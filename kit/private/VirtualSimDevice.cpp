#include "private/VirtualSimDevice.h"

#include <fmt/format.h>

#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualDeviceSet.h"
#include "private/VirtualDisplay.h"
#include "private/VirtualPorts.h"
#include "private/VirtualSurface.h"

namespace tolvane::priv {

namespace vd = virtualdevice;

namespace {

constexpr auto deviceAnswerTime = std::chrono::seconds(5);
// The device's accessibility server: requests in the vocabulary of
// private/AccessibilityTranslation.h, answered by a reply.
constexpr const char* accessibilityService = "tolvane.virtual.accessibility";

XpcValue requestNamed(const char* name) { return XpcValue::dictionary({{vd::requestKey, XpcValue::string(name)}}); }

}  // namespace

VirtualSimDevice::VirtualSimDevice(std::filesystem::path folder, Uuid udid)
    : folder_(std::move(folder)), udid_(udid) {}

VirtualSimDevice::~VirtualSimDevice() = default;

std::string VirtualSimDevice::dataPath() const { return (folder_ / "data").string(); }

std::uint64_t VirtualSimDevice::state() const {
    const auto record = readSimulatorRecord(folder_);
    return static_cast<std::uint64_t>(record ? deviceStateFromText(record->state) : DeviceState::shutdown);
}

std::shared_ptr<VirtualConnection> VirtualSimDevice::connection(std::shared_ptr<VirtualConnection>& kept,
                                                                const char* service) {
    std::lock_guard guard(mutex_);
    if (kept && !kept->isInvalid()) return kept;
    auto fresh = std::make_shared<VirtualConnection>(PortTarget{runtimeFolder(), service, 0});
    if (&kept == &deviceConnection_) {
        if (!events_) events_ = std::make_shared<DispatchQueue>("tolvane.simulator.device-events");
        fresh->setTargetQueue(events_);
        std::weak_ptr<VirtualSimDevice> weak = weak_from_this();
        fresh->setEventHandler([weak](XpcEvent event, const XpcValue& value) {
            auto device = weak.lock();
            if (device && event == XpcEvent::message) device->deviceEvent(value);
        });
    }
    if (fresh->open()) return nullptr;
    kept = fresh;
    return fresh;
}

std::optional<XpcValue> VirtualSimDevice::deviceRequest(const XpcValue& request) {
    auto device = connection(deviceConnection_, vd::deviceService);
    if (!device) return std::nullopt;
    return device->request(request, deviceAnswerTime);
}

std::uint32_t VirtualSimDevice::lookup(const std::string& service, std::optional<std::string>* error) {
    VirtualConnection lookups(PortTarget{runtimeFolder(), vd::lookupService, 0});
    if (auto refused = lookups.open()) {
        if (error) *error = *refused;
        return 0;
    }
    auto answer = lookups.request(XpcValue::dictionary({{vd::nameKey, XpcValue::string(service)}}), deviceAnswerTime);
    if (!answer) {
        if (error) *error = std::string("the simulator didn't answer the look-up");
        return 0;
    }
    const auto devicePort = (*answer)[vd::portKey].asUint64().value_or(0);
    if (devicePort == 0) {
        if (error) {
            const auto* description = (*answer)[vd::descriptionKey].asString();
            *error = description ? std::optional<std::string>(*description) : std::nullopt;
        }
        return 0;
    }
    return PortTable::shared().add(PortTarget{runtimeFolder(), service, static_cast<std::uint32_t>(devicePort)});
}

std::optional<std::vector<std::shared_ptr<DisplayDescriptor>>> VirtualSimDevice::ioPorts() {
    auto answer = deviceRequest(requestNamed(vd::ioPortsRequest));
    const auto* ports = answer ? (*answer)[vd::portsKey].asArray() : nullptr;
    if (!ports) return std::nullopt;
    std::vector<std::shared_ptr<DisplayDescriptor>> descriptors;
    for (const auto& port : *ports) {
        const auto display = port[vd::displayKey].asUint64();
        if (!display) {
            descriptors.push_back(nullptr);
            continue;
        }
        descriptors.push_back(std::make_shared<VirtualDisplay>(
            shared_from_this(), *display, static_cast<std::uint16_t>(port[vd::classKey].asUint64().value_or(0)),
            port[vd::framebufferKey].asBool().value_or(false), port[vd::callbacksKey].asBool().value_or(false)));
    }
    return descriptors;
}

void VirtualSimDevice::sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                                std::function<void(std::optional<XpcValue>)> answer) {
    auto server = connection(accessibilityConnection_, accessibilityService);
    if (!server) {
        queue->async([answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    server->sendWithReply(request, std::move(queue), [answer = std::move(answer)](XpcEvent event, const XpcValue& value) {
        answer(event == XpcEvent::message ? std::optional<XpcValue>(value) : std::nullopt);
    });
}

void VirtualSimDevice::registerScreenCallbacks(std::uint64_t displayId, const Uuid& uuid, ScreenCallbacks callbacks) {
    {
        std::lock_guard guard(mutex_);
        screenCallbacks_[uuid.string()] = std::move(callbacks);
    }
    auto answer = deviceRequest(XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::registerScreenCallbacksRequest)},
                                                      {vd::displayKey, XpcValue::uint64(displayId)},
                                                      {vd::uuidKey, XpcValue::string(uuid.string())}}));
    if (!answer) {
        std::lock_guard guard(mutex_);
        screenCallbacks_.erase(uuid.string());
        throw PlatformException("NSInternalInconsistencyException",
                                fmt::format("The simulator took no screen callbacks for display {}", displayId));
    }
}

void VirtualSimDevice::unregisterScreenCallbacks(const Uuid& uuid) {
    {
        std::lock_guard guard(mutex_);
        if (screenCallbacks_.erase(uuid.string()) == 0) return;
    }
    deviceRequest(XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::unregisterScreenCallbacksRequest)},
                                        {vd::uuidKey, XpcValue::string(uuid.string())}}));
}

void VirtualSimDevice::deviceEvent(const XpcValue& event) {
    const auto* kind = event[vd::eventKey].asString();
    const auto* uuid = event[vd::uuidKey].asString();
    if (!kind || !uuid) return;
    ScreenCallbacks callbacks;
    {
        std::lock_guard guard(mutex_);
        auto found = screenCallbacks_.find(*uuid);
        if (found == screenCallbacks_.end()) return;
        callbacks = found->second;
    }
    if (*kind == vd::frameEvent && callbacks.frame) {
        callbacks.queue->async(callbacks.frame);
    } else if (*kind == vd::surfacesEvent && callbacks.surfacesChanged) {
        const auto* memory = event[vd::surfaceKey].asFd();
        std::shared_ptr<Surface> surface = memory ? VirtualSurface::map(*memory) : nullptr;
        callbacks.queue->async([handler = callbacks.surfacesChanged, surface] { handler(surface); });
    } else if (*kind == vd::propertiesEvent && callbacks.properties) {
        const auto* properties = event.find(vd::propertiesKey);
        auto value = properties ? screenPropertiesFromValue(*properties) : std::nullopt;
        callbacks.queue->async([handler = callbacks.properties, value] { handler(value); });
    }
}

}  // namespace tolvane::priv
