/*
 * Serves one simulator from the files in its folder and the services reached through its runtime
 * folder. Device requests and accessibility requests each have a connection kept between calls,
 * which connection() replaces once it is lost. A look-up opens a connection of its own and ends in
 * a number from the process-wide PortTable. Device requests and look-ups wait for the reply up to
 * a fixed limit, while accessibility requests answer through a callback.
 */
#include "private/VirtualSimDevice.h"

#include <algorithm>

#include "private/VirtualConnection.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualDeviceSet.h"
#include "private/VirtualPlatform.h"
#include "private/VirtualPorts.h"

namespace tolvane::priv {

namespace vd = virtualdevice;

namespace {

constexpr auto deviceAnswerTime = std::chrono::seconds(5);

}  // namespace

VirtualSimDevice::VirtualSimDevice(std::filesystem::path folder, Uuid udid)
    : folder_(std::move(folder)), udid_(udid) {}

VirtualSimDevice::~VirtualSimDevice() = default;

std::string VirtualSimDevice::dataPath() const {
    return (folder_ / "data").string();
}

std::uint64_t VirtualSimDevice::state() const {
    // A simulator whose record can't be read counts as shut down.
    const auto record = readSimulatorRecord(folder_);
    return static_cast<std::uint64_t>(record ? deviceStateFromText(record->state) : DeviceState::shutdown);
}

std::shared_ptr<VirtualConnection> VirtualSimDevice::connection(std::shared_ptr<VirtualConnection>& kept,
                                                                const char* service) {
    // Held through the opening as well, so two callers that find the connection lost don't both
    // open a new one.
    std::lock_guard guard(mutex_);
    if (kept && !kept->isInvalid()) return kept;
    auto fresh = std::make_shared<VirtualConnection>(PortTarget{runtimeFolder(), service, 0});
    // kept refers to one of the two members, so its address tells which is wanted. Only the device
    // connection gets a queue and a handler, both in place before open so that no early event is
    // missed. The queue is reused when the connection is made again.
    if (&kept == &deviceConnection_) {
        if (!events_) events_ = std::make_shared<DispatchQueue>("tolvane.simulator.device-events");
        fresh->setTargetQueue(events_);
        fresh->setEventHandler([route = screenEventHandler()](XpcEvent event, const XpcValue& value) {
            // Other events are dropped here; a lost connection is noticed at the next call,
            // through isInvalid.
            if (event == XpcEvent::message) route(value);
        });
    }
    // kept is assigned only after a successful open, so a failure leaves the next call free to try
    // again.
    if (fresh->open()) return nullptr;
    kept = fresh;
    return fresh;
}

std::optional<XpcValue> VirtualSimDevice::deviceRequest(const XpcValue& request) {
    // This copy of the pointer keeps the connection alive during the wait, which happens outside
    // the mutex.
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
    // An absent port, one of another type and a plain 0 all become 0, the failure result.
    const auto devicePort = (*answer)[vd::portKey].asUint64().value_or(0);
    if (devicePort == 0) {
        if (error) {
            const auto* description = (*answer)[vd::descriptionKey].asString();
            *error = description ? std::optional<std::string>(*description) : std::nullopt;
        }
        return 0;
    }
    // The caller gets the table's number, not the device's: if the device says 7 and the table is
    // at 0x1003, the result is 0x1003 and the entry remembers 7. Each successful look-up adds an
    // entry, even for the same service, and it stays until the port is deallocated.
    return PortTable::shared().add(
        PortTarget{runtimeFolder(), service, static_cast<std::uint32_t>(devicePort)});
}

void VirtualSimDevice::sendAccessibilityRequest(const XpcValue& request, std::shared_ptr<DispatchQueue> queue,
                                                std::function<void(std::optional<XpcValue>)> answer) {
    auto server = connection(accessibilityConnection_, vd::accessibilityService);
    if (!server) {
        // The failure goes through the queue like an answer would, so callers needn't handle a
        // direct call.
        queue->async([answer = std::move(answer)] { answer(std::nullopt); });
        return;
    }
    server->sendWithReply(
        request, std::move(queue), [answer = std::move(answer)](XpcEvent event, const XpcValue& value) {
            answer(event == XpcEvent::message ? std::optional<XpcValue>(value) : std::nullopt);
        });
}

}  // namespace tolvane::priv
