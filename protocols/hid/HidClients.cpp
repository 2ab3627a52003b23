#include "HidClients.h"

#include <unordered_set>

#include "protocols/quellink/ServiceErrors.h"

namespace tolvane::quellink::hid {

namespace {

using xpc::XPCDictionary;
using xpc::XPCObject;

constexpr std::int64_t digitizerUsagePage = 13;
constexpr std::int64_t touchscreenUsage = 4;
constexpr std::uint64_t maxUsage = 0xFFFF;
constexpr std::size_t maxNameBytes = 256;

std::uint64_t pressState(bool down) { return down ? 1 : 2; }

QuellinkError servicesMissing() {
    return coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MissingField, "connectedServices"});
}

QuellinkError servicesMalformed() {
    return coreDeviceError(CoreDeviceError{CoreDeviceErrorKind::MalformedField, "connectedServices"});
}

// A non-negative integer that fits 64 bits; anything else is malformed.
std::optional<std::uint64_t> listedNumber(const PlistDictionary& entry, std::string_view key) {
    const PropertyList* value = entry.find(key);
    if (!value) return std::nullopt;
    const PlistInteger* integer = value->integer();
    if (!integer || integer->isNegative()) throw servicesMalformed();
    return integer->bits();
}

HidSurface surfaceOf(const PropertyList& value) {
    const PlistDictionary* entry = value.dictionary();
    if (!entry) throw servicesMalformed();
    HidSurface surface;
    std::optional<std::uint64_t> id = listedNumber(*entry, "_ServiceID");
    if (!id) throw servicesMalformed();
    surface.serviceId = *id;
    if (const PropertyList* product = entry->find("Product")) {
        if (!product->string()) throw servicesMalformed();
        surface.product = *product->string();
    }
    surface.primaryUsage = listedNumber(*entry, "PrimaryUsage");
    surface.primaryUsagePage = listedNumber(*entry, "PrimaryUsagePage");
    return surface;
}

}  // namespace

bool HidSurface::isTouchscreen() const {
    return primaryUsagePage == static_cast<std::uint64_t>(digitizerUsagePage) &&
           primaryUsage == static_cast<std::uint64_t>(touchscreenUsage);
}

bool isListableName(std::string_view text) {
    if (text.empty() || text.size() > maxNameBytes) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

namespace indigo {

XPCDictionary point(double x, double y) {
    XPCDictionary out;
    out.set("x", XPCObject(x));
    out.set("y", XPCObject(y));
    return out;
}

XPCDictionary envelope(std::string_view feature, std::string_view messageType, XPCDictionary payload) {
    XPCDictionary out;
    out.set("messageType", XPCObject(messageType));
    out.set("payload", XPCObject(std::move(payload)));
    out.set("featureIdentifier", XPCObject(feature));
    return out;
}

XPCDictionary button(std::uint64_t usagePage, std::uint64_t usageCode, bool down) {
    XPCDictionary payload;
    payload.set("state", XPCObject(pressState(down)));
    payload.set("usagePage", XPCObject(usagePage));
    payload.set("usageCode", XPCObject(usageCode));
    return envelope(buttonFeature, "IndigoButtonEvent", std::move(payload));
}

XPCDictionary keyboard(std::uint64_t usageCode, bool down) {
    XPCDictionary payload;
    payload.set("usageCode", XPCObject(usageCode));
    payload.set("state", XPCObject(pressState(down)));
    return envelope(keyboardFeature, "IndigoKeyboardButtonEvent", std::move(payload));
}

XPCDictionary scroll(double x, double y, double z, std::uint64_t phase, std::uint64_t momentum, std::uint8_t target) {
    XPCDictionary where;
    where.set("x", XPCObject(x));
    where.set("y", XPCObject(y));
    where.set("z", XPCObject(z));
    XPCDictionary payload;
    payload.set("point", XPCObject(std::move(where)));
    payload.set("phase", XPCObject(phase));
    payload.set("momentum", XPCObject(momentum));
    payload.set("target", XPCObject(static_cast<std::uint64_t>(target)));
    return envelope(scrollFeature, "IndigoScrollEvent", std::move(payload));
}

XPCDictionary digitizer(DigitizerPoint pointOne, std::optional<DigitizerPoint> pointTwo, std::uint8_t eventType,
                        std::uint8_t edge, std::uint64_t target) {
    XPCDictionary payload;
    payload.set("pointOne", XPCObject(point(pointOne.x, pointOne.y)));
    if (pointTwo) payload.set("pointTwo", XPCObject(point(pointTwo->x, pointTwo->y)));
    payload.set("eventType", XPCObject(static_cast<std::uint64_t>(eventType)));
    payload.set("edge", XPCObject(static_cast<std::uint64_t>(edge)));
    payload.set("target", XPCObject(target));
    return envelope(digitizerFeature, "IndigoDigitizerEvent", std::move(payload));
}

XPCDictionary vendorDefined(std::uint64_t usagePage, std::uint64_t usage, std::uint64_t version,
                            std::vector<std::uint8_t> data) {
    XPCDictionary payload;
    payload.set("usagePage", XPCObject(usagePage));
    payload.set("usage", XPCObject(usage));
    payload.set("version", XPCObject(version));
    payload.set("data", XPCObject(std::move(data)));
    return envelope(vendorDefinedFeature, "IndigoVendorDefinedEvent", std::move(payload));
}

}  // namespace indigo

Awaitable<IndigoHidClient> IndigoHidClient::fromStream(OwnedStream stream) {
    auto inner = co_await xpc::RemoteXpcClient::create(std::move(stream));
    co_await inner.doHandshake();
    co_return IndigoHidClient(std::move(inner));
}

IndigoHidClient::IndigoHidClient(xpc::RemoteXpcClient inner) : inner_(std::move(inner)) {}

Awaitable<void> IndigoHidClient::send(XPCDictionary message) {
    XPCObject object(std::move(message));
    co_await inner_.sendObject(object, false);
}

Awaitable<void> IndigoHidClient::sendEvent(std::string_view feature, std::string_view messageType,
                                           XPCDictionary payload) {
    co_await send(indigo::envelope(feature, messageType, std::move(payload)));
}

Awaitable<void> IndigoHidClient::sendButton(std::uint64_t usagePage, std::uint64_t usageCode, bool down) {
    co_await send(indigo::button(usagePage, usageCode, down));
}

Awaitable<void> IndigoHidClient::sendKeyboard(std::uint64_t usageCode, bool down) {
    co_await send(indigo::keyboard(usageCode, down));
}

Awaitable<void> IndigoHidClient::sendScroll(double x, double y, double z, std::uint64_t phase, std::uint64_t momentum,
                                            std::uint8_t target) {
    co_await send(indigo::scroll(x, y, z, phase, momentum, target));
}

Awaitable<void> IndigoHidClient::sendDigitizer(DigitizerPoint pointOne, std::optional<DigitizerPoint> pointTwo,
                                               std::uint8_t eventType, std::uint8_t edge, std::uint64_t target) {
    co_await send(indigo::digitizer(pointOne, pointTwo, eventType, edge, target));
}

Awaitable<void> IndigoHidClient::sendVendorDefined(std::uint64_t usagePage, std::uint64_t usage,
                                                   std::uint64_t version, std::vector<std::uint8_t> data) {
    co_await send(indigo::vendorDefined(usagePage, usage, version, std::move(data)));
}

XPCDictionary universalHidRequest(XPCObject payload) {
    XPCDictionary out;
    out.set("featureIdentifier", XPCObject(universalHidFeature));
    out.set("messageType", XPCObject("Request"));
    out.set("payload", std::move(payload));
    return out;
}

XPCDictionary buildSendReportRequest(std::uint64_t serviceId, std::vector<std::uint8_t> report) {
    XPCDictionary arguments;
    arguments.set("_0", XPCObject(std::move(report)));
    arguments.set("_1", XPCObject(serviceId));
    XPCDictionary payload;
    payload.set("send", XPCObject(std::move(arguments)));
    return universalHidRequest(XPCObject(std::move(payload)));
}

XPCDictionary buildConnectedServicesRequest() {
    XPCDictionary payload;
    payload.set("connectedServices", XPCObject(XPCDictionary()));
    return universalHidRequest(XPCObject(std::move(payload)));
}

std::vector<HidSurface> parseHidSurfaces(const PropertyList& reply) {
    const PlistDictionary* dictionary = reply.dictionary();
    const PropertyList* listed = dictionary ? dictionary->find("connectedServices") : nullptr;
    if (!listed) throw servicesMissing();
    const PropertyList::Array* entries = listed->array();
    if (!entries) throw servicesMalformed();
    if (entries->size() > maxListedHidServices) throw servicesMalformed();
    std::vector<HidSurface> surfaces;
    surfaces.reserve(entries->size());
    for (const PropertyList& entry : *entries) surfaces.push_back(surfaceOf(entry));
    std::unordered_set<std::uint64_t> seen;
    for (const HidSurface& surface : surfaces) {
        if (surface.serviceId == 0 || !seen.insert(surface.serviceId).second) throw servicesMalformed();
        if (surface.product && !isListableName(*surface.product)) throw servicesMalformed();
        if (surface.primaryUsage && *surface.primaryUsage > maxUsage) throw servicesMalformed();
        if (surface.primaryUsagePage && *surface.primaryUsagePage > maxUsage) throw servicesMalformed();
    }
    return surfaces;
}

Awaitable<UniversalHidServiceClient> UniversalHidServiceClient::fromStream(OwnedStream stream) {
    auto inner = co_await xpc::RemoteXpcClient::create(std::move(stream));
    co_await inner.doHandshake();
    co_return UniversalHidServiceClient(std::move(inner));
}

UniversalHidServiceClient::UniversalHidServiceClient(xpc::RemoteXpcClient inner) : inner_(std::move(inner)) {}

Awaitable<void> UniversalHidServiceClient::sendReport(std::uint64_t serviceId, std::vector<std::uint8_t> report) {
    XPCObject request(buildSendReportRequest(serviceId, std::move(report)));
    co_await inner_.sendObject(request, false);
}

Awaitable<void> UniversalHidServiceClient::sendMultitouch(std::uint64_t serviceId,
                                                          std::span<const TouchscreenContact> contacts,
                                                          std::optional<std::uint64_t> timestamp) {
    std::vector<std::uint8_t> report = buildMultitouchReport(contacts, timestamp);
    co_await sendReport(serviceId, std::move(report));
}

Awaitable<std::vector<HidSurface>> UniversalHidServiceClient::listConnectedServices() {
    XPCObject request(buildConnectedServicesRequest());
    co_await inner_.sendObject(request, true);
    PropertyList reply = co_await inner_.recvFromChannel(xpc::RemoteXpcClient::replyStream);
    co_return parseHidSurfaces(reply);
}

}  // namespace tolvane::quellink::hid
