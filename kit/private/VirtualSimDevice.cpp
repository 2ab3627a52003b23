#include "private/VirtualSimDevice.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualDeviceSet.h"
#include "private/VirtualDisplay.h"
#include "private/VirtualPlatform.h"
#include "private/VirtualPorts.h"
#include "private/VirtualSurface.h"

namespace tolvane::priv {

namespace vd = virtualdevice;

namespace {

constexpr auto deviceAnswerTime = std::chrono::seconds(5);

XpcValue requestNamed(const char* name) {
    return XpcValue::dictionary({{vd::requestKey, XpcValue::string(name)}});
}

}  // namespace

// Hands the device service's screen events to the callbacks registered
// under their UUID, on the callbacks' queue; callbacks unregistered meanwhile
// are not called, even for events already on their way.
struct VirtualSimDevice::ScreenRouter {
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

VirtualSimDevice::VirtualSimDevice(std::filesystem::path folder, Uuid udid)
    : folder_(std::move(folder)), udid_(udid), screens_(std::make_shared<ScreenRouter>()) {}

VirtualSimDevice::~VirtualSimDevice() = default;

std::string VirtualSimDevice::dataPath() const {
    return (folder_ / "data").string();
}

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
        fresh->setEventHandler([screens = screens_](XpcEvent event, const XpcValue& value) {
            if (event == XpcEvent::message) screens->route(value);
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
    // folder_ is <home>/devices/<udid>.
    const auto missing = missingPlatformPieces(folder_.parent_path().parent_path());
    if (std::find(missing.begin(), missing.end(), service) != missing.end()) {
        // As the device itself refuses a name it doesn't offer.
        if (error) *error = "no service named " + service + " is registered";
        return 0;
    }
    VirtualConnection lookups(PortTarget{runtimeFolder(), vd::lookupService, 0});
    if (auto refused = lookups.open()) {
        if (error) *error = *refused;
        return 0;
    }
    auto answer =
        lookups.request(XpcValue::dictionary({{vd::nameKey, XpcValue::string(service)}}), deviceAnswerTime);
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
    return PortTable::shared().add(
        PortTarget{runtimeFolder(), service, static_cast<std::uint32_t>(devicePort)});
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
            shared_from_this(), *display,
            static_cast<std::uint16_t>(port[vd::classKey].asUint64().value_or(0)),
            port[vd::framebufferKey].asBool().value_or(false),
            port[vd::callbacksKey].asBool().value_or(false)));
    }
    return descriptors;
}

void VirtualSimDevice::sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                                std::function<void(std::optional<XpcValue>)> answer) {
    auto server = connection(accessibilityConnection_, vd::accessibilityService);
    if (!server) {
        queue->async([answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    server->sendWithReply(
        request, std::move(queue), [answer = std::move(answer)](XpcEvent event, const XpcValue& value) {
            answer(event == XpcEvent::message ? std::optional<XpcValue>(value) : std::nullopt);
        });
}

void VirtualSimDevice::registerScreenCallbacks(std::uint64_t displayId, const Uuid& uuid,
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

void VirtualSimDevice::unregisterScreenCallbacks(const Uuid& uuid) {
    if (!screens_->remove(uuid)) return;
    deviceRequest(
        XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::unregisterScreenCallbacksRequest)},
                              {vd::uuidKey, XpcValue::string(uuid.string())}}));
}

}  // namespace tolvane::priv
