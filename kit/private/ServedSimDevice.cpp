#include "private/ServedSimDevice.h"

#include <atomic>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualDisplay.h"
#include "private/VirtualSurface.h"

namespace tolvane::priv {

namespace vd = virtualdevice;

// Callbacks unregistered meanwhile are not called, even for events already
// on their way.
struct ServedSimDevice::ScreenRouter {
    struct Entry {
        ScreenCallbacks callbacks;
        std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    };
    std::mutex mutex;
    std::map<std::string, Entry> entries;  // by UUID text

    void add(const Uuid& uuid, ScreenCallbacks callbacks) {
        std::lock_guard guard(mutex);
        if (auto old = entries.find(uuid.string()); old != entries.end()) *old->second.live = false;
        entries[uuid.string()] = Entry{std::move(callbacks)};
    }

    bool remove(const Uuid& uuid) {
        std::lock_guard guard(mutex);
        auto found = entries.find(uuid.string());
        if (found == entries.end()) return false;
        *found->second.live = false;
        entries.erase(found);
        return true;
    }

    void route(const XpcValue& event) {
        const auto* kind = event[vd::eventKey].asString();
        const auto* uuid = event[vd::uuidKey].asString();
        if (!kind || !uuid) return;
        Entry entry;
        {
            std::lock_guard guard(mutex);
            auto found = entries.find(*uuid);
            if (found == entries.end()) return;
            entry = found->second;
        }
        const auto& callbacks = entry.callbacks;
        std::function<void()> call;
        if (*kind == vd::frameEvent && callbacks.frame) {
            call = callbacks.frame;
        } else if (*kind == vd::surfacesEvent && callbacks.surfacesChanged) {
            const auto* memory = event[vd::surfaceKey].asFd();
            std::shared_ptr<Surface> surface = memory ? VirtualSurface::map(*memory) : nullptr;
            call = [handler = callbacks.surfacesChanged, surface] { handler(surface); };
        } else if (*kind == vd::propertiesEvent && callbacks.properties) {
            const auto* properties = event.find(vd::propertiesKey);
            auto value = properties ? screenPropertiesFromValue(*properties) : std::nullopt;
            call = [handler = callbacks.properties, value] { handler(value); };
        }
        if (!call) return;
        callbacks.queue->async([live = entry.live, call = std::move(call)] {
            if (*live) call();
        });
    }
};

ServedSimDevice::ServedSimDevice() : screens_(std::make_shared<ScreenRouter>()) {}

ServedSimDevice::~ServedSimDevice() = default;

std::function<void(const XpcValue&)> ServedSimDevice::screenEventHandler() const {
    return [screens = screens_](const XpcValue& event) { screens->route(event); };
}

std::optional<std::vector<std::shared_ptr<DisplayDescriptor>>> ServedSimDevice::ioPorts() {
    auto answer = deviceRequest(XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::ioPortsRequest)}}));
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
            shared_from_this(), *display,
            static_cast<std::uint16_t>(port[vd::classKey].asUint64().value_or(0)),
            port[vd::framebufferKey].asBool().value_or(false),
            port[vd::callbacksKey].asBool().value_or(false)));
    }
    return descriptors;
}

void ServedSimDevice::registerScreenCallbacks(std::uint64_t displayId, const Uuid& uuid,
                                              ScreenCallbacks callbacks) {
    screens_->add(uuid, std::move(callbacks));
    auto answer = deviceRequest(
        XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::registerScreenCallbacksRequest)},
                              {vd::displayKey, XpcValue::uint64(displayId)},
                              {vd::uuidKey, XpcValue::string(uuid.string())}}));
    if (!answer) {
        screens_->remove(uuid);
        throw PlatformException(
            "NSInternalInconsistencyException",
            fmt::format("The simulator took no screen callbacks for display {}", displayId));
    }
}

void ServedSimDevice::unregisterScreenCallbacks(const Uuid& uuid) {
    if (!screens_->remove(uuid)) return;
    deviceRequest(
        XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::unregisterScreenCallbacksRequest)},
                              {vd::uuidKey, XpcValue::string(uuid.string())}}));
}

}  // namespace tolvane::priv
