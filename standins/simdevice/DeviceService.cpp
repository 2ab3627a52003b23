// The platform's own device service: state, I/O ports, screen properties,
// framebuffers, and screen callbacks that turn the device's events into
// events on the connection.
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "DeviceServices.h"
#include "VirtualDevice.h"
#include "private/VirtualDeviceProtocol.h"

namespace tolvane::simdevice {

namespace {

using priv::XpcValue;
namespace protocol = priv::virtualdevice;

std::optional<Display> displayWithId(const VirtualDevice& device, std::uint64_t id) {
    for (auto& display : device.displays())
        if (display.id == id) return display;
    return std::nullopt;
}

// The display's properties; the dot pitch is in points per pixel.
XpcValue screenProperties(const VirtualDevice& device, const Display& display) {
    return XpcValue::dictionary({
        {protocol::uiOrientationKey, XpcValue::uint64(device.uiOrientation(display.id))},
        {protocol::pixelWidthKey, XpcValue::real(display.width)},
        {protocol::pixelHeightKey, XpcValue::real(display.height)},
        {protocol::dotPitchKey, XpcValue::real(display.scale > 0 ? 1 / display.scale : 1)},
        {protocol::screenIDKey, XpcValue::uint64(display.id)},
    });
}

const char* eventName(DeviceEvent::Kind kind) {
    switch (kind) {
    case DeviceEvent::Kind::frame: return protocol::frameEvent;
    case DeviceEvent::Kind::surfaces: return protocol::surfacesEvent;
    case DeviceEvent::Kind::properties: return protocol::propertiesEvent;
    }
    return protocol::frameEvent;
}

class DeviceSession : public ServiceSession {
public:
    DeviceSession(DeviceServices& services, EventSink events) : services_(services), events_(std::move(events)) {}

    ~DeviceSession() override {
        std::map<std::string, std::uint64_t> listeners;
        {
            std::lock_guard guard(mutex_);
            listeners.swap(listeners_);
        }
        for (auto& [uuid, token] : listeners) device().removeListener(token);
    }

    std::optional<XpcValue> handle(const XpcValue& message, bool) override {
        auto& request = fields::string(message, protocol::requestKey);
        if (request == protocol::stateRequest) {
            fields::exactKeys(message, {protocol::requestKey});
            return XpcValue::dictionary({{protocol::stateKey, XpcValue::uint64(services_.state())}});
        }
        if (request == protocol::ioPortsRequest) {
            fields::exactKeys(message, {protocol::requestKey});
            XpcValue ports = XpcValue::array();
            for (auto& display : device().displays())
                ports.append(XpcValue::dictionary({
                    {protocol::displayKey, XpcValue::uint64(display.id)},
                    {protocol::classKey, XpcValue::uint64(display.displayClass)},
                    {protocol::framebufferKey, XpcValue::boolean(true)},
                    {protocol::callbacksKey, XpcValue::boolean(true)},
                }));
            return XpcValue::dictionary({{protocol::portsKey, ports}});
        }
        if (request == protocol::screenPropertiesRequest) {
            fields::exactKeys(message, {protocol::requestKey, protocol::displayKey});
            auto answer = XpcValue::dictionary();
            if (auto display = displayWithId(device(), fields::uint64(message, protocol::displayKey)))
                answer.set(protocol::propertiesKey, screenProperties(device(), *display));
            return answer;
        }
        if (request == protocol::framebufferRequest) {
            fields::exactKeys(message, {protocol::requestKey, protocol::displayKey});
            auto display = existingDisplay(message);
            auto surface = device().framebuffer(display.id);
            if (!surface.valid())
                throw ServiceError(protocol::notFoundError, fmt::format("display {} has no framebuffer", display.id));
            return XpcValue::dictionary({{protocol::surfaceKey, XpcValue::fd(surface)}});
        }
        if (request == protocol::registerScreenCallbacksRequest) {
            fields::exactKeys(message, {protocol::requestKey, protocol::displayKey, protocol::uuidKey});
            auto display = existingDisplay(message);
            registerCallbacks(display.id, fields::string(message, protocol::uuidKey));
            return XpcValue::dictionary();
        }
        if (request == protocol::unregisterScreenCallbacksRequest) {
            fields::exactKeys(message, {protocol::requestKey, protocol::uuidKey});
            unregisterCallbacks(fields::string(message, protocol::uuidKey));
            return XpcValue::dictionary();
        }
        if (request == protocol::openURLRequest) {
            fields::exactKeys(message, {protocol::requestKey, protocol::bundleIDKey, protocol::urlKey});
            const auto& bundleID = fields::string(message, protocol::bundleIDKey);
            if (!device().openURL(bundleID, fields::string(message, protocol::urlKey)))
                throw ServiceError(protocol::notFoundError, fmt::format("no app {} on this device", bundleID));
            return XpcValue::dictionary();
        }
        badMessage(fmt::format("an unknown request {}", request));
    }

private:
    VirtualDevice& device() const { return services_.device(); }

    Display existingDisplay(const XpcValue& message) const {
        auto id = fields::uint64(message, protocol::displayKey);
        auto display = displayWithId(device(), id);
        if (!display) throw ServiceError(protocol::notFoundError, fmt::format("no display {}", id));
        return *display;
    }

    void registerCallbacks(std::uint32_t displayId, const std::string& uuid) {
        unregisterCallbacks(uuid);
        auto* device = &this->device();
        auto token = device->addListener([device, displayId, uuid, events = events_](const DeviceEvent& event) {
            if (event.displayId != displayId) return;
            auto sent = XpcValue::dictionary({{protocol::eventKey, XpcValue::string(eventName(event.kind))},
                                              {protocol::displayKey, XpcValue::uint64(displayId)},
                                              {protocol::uuidKey, XpcValue::string(uuid)}});
            if (event.kind == DeviceEvent::Kind::surfaces) {
                sent.set(protocol::surfaceKey, XpcValue::fd(device->framebuffer(displayId)));
            } else if (event.kind == DeviceEvent::Kind::properties) {
                if (auto display = displayWithId(*device, displayId))
                    sent.set(protocol::propertiesKey, screenProperties(*device, *display));
            }
            events(std::move(sent));
        });
        std::lock_guard guard(mutex_);
        listeners_[uuid] = token;
    }

    void unregisterCallbacks(const std::string& uuid) {
        std::optional<std::uint64_t> token;
        {
            std::lock_guard guard(mutex_);
            if (auto found = listeners_.find(uuid); found != listeners_.end()) {
                token = found->second;
                listeners_.erase(found);
            }
        }
        if (token) device().removeListener(*token);
    }

    DeviceServices& services_;
    EventSink events_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> listeners_;
};

}  // namespace

std::unique_ptr<ServiceSession> makeDeviceSession(DeviceServices& services, EventSink events) {
    return std::make_unique<DeviceSession>(services, std::move(events));
}

}  // namespace tolvane::simdevice
