#include "RsdHandshake.h"

#include <fmt/format.h>

#include "RemoteXpcClient.h"
#include "XPCObject.h"
#include "foundation/Uuid.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink::rsd {

namespace {

// At least one digit after an optional single "+", digits only, at most 65535.
std::optional<std::uint16_t> portNumber(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<RsdService> serviceEntry(const PropertyList& value) {
    const auto* service = value.dictionary();
    if (!service) {
        log::warning("Service is not a dictionary!");
        return std::nullopt;
    }
    const auto* entitlement = service->find("Entitlement");
    if (!entitlement || !entitlement->string()) {
        log::warning("Service did not contain entitlement string");
        return std::nullopt;
    }
    const auto* portText = service->find("Port");
    const auto port = portText && portText->string() ? portNumber(*portText->string()) : std::nullopt;
    if (!port) {
        log::warning("Service did not contain port string");
        return std::nullopt;
    }
    RsdService entry;
    entry.entitlement = *entitlement->string();
    entry.port = *port;
    const auto* found = service->find("Properties");
    if (const auto* properties = found ? found->dictionary() : nullptr) {
        if (const auto* remoteXpc = properties->find("UsesRemoteXPC"); remoteXpc && remoteXpc->boolean())
            entry.usesRemoteXpc = *remoteXpc->boolean();
        if (const auto* features = properties->find("Features"); features && features->array()) {
            entry.features.emplace();
            for (const auto& item : *features->array())
                if (item.string()) entry.features->push_back(*item.string());
        }
        if (const auto* version = properties->find("ServiceVersion")) entry.serviceVersion = version->int64();
    }
    return entry;
}

}  // namespace

RsdHandshake RsdHandshake::fromDeviceMessage(const PropertyList& message) {
    const auto* top = message.dictionary();
    const auto* servicesValue = top ? top->find("Services") : nullptr;
    const auto* servicesTable = servicesValue ? servicesValue->dictionary() : nullptr;
    if (!servicesTable) throw QuellinkError::unexpectedResponse("missing Services dictionary in RSD handshake");

    RsdHandshake handshake;
    for (const auto& [name, value] : *servicesTable)
        if (auto entry = serviceEntry(value)) handshake.services.insert_or_assign(name, std::move(*entry));

    const auto* version = top->find("MessagingProtocolVersion");
    if (!version || !version->int64())
        throw QuellinkError::unexpectedResponse("missing MessagingProtocolVersion in RSD handshake");
    handshake.protocolVersion = *version->int64();

    const auto* uuid = top->find("UUID");
    if (!uuid || !uuid->string()) throw QuellinkError::unexpectedResponse("missing UUID in RSD handshake");
    handshake.uuid = *uuid->string();

    const auto* propertiesValue = top->find("Properties");
    const auto* properties = propertiesValue ? propertiesValue->dictionary() : nullptr;
    if (!properties) throw QuellinkError::unexpectedResponse("missing Properties dictionary in RSD handshake");
    for (const auto& [key, value] : *properties) handshake.properties.insert_or_assign(key, value);
    return handshake;
}

xpc::XPCObject RsdHandshake::clientHandshake() {
    using xpc::XPCDictionary;
    using xpc::XPCObject;
    XPCDictionary properties;
    properties.set("RemoteXPCVersionFlags", XPCObject(std::uint64_t{0x0100000000000006}));
    properties.set("SensitivePropertiesVisible", XPCObject(true));
    XPCDictionary message;
    message.set("MessageType", XPCObject("Handshake"));
    message.set("MessagingProtocolVersion", XPCObject(std::uint64_t{7}));
    message.set("UUID", XPCObject(Uuid::random()));
    message.set("Properties", XPCObject(std::move(properties)));
    message.set("Services", XPCObject(XPCDictionary()));
    return XPCObject(std::move(message));
}

Awaitable<RsdHandshake> RsdHandshake::open(OwnedStream stream, bool sendHandshake) {
    // The client owns the stream: whichever way this ends, both close here.
    auto client = co_await xpc::RemoteXpcClient::create(std::move(stream));
    co_await client.doHandshake();
    if (sendHandshake) co_await client.sendObject(clientHandshake(), true);
    const auto message = co_await client.recvFromChannel(xpc::RemoteXpcClient::rootStream);
    co_return fromDeviceMessage(message);
}

Awaitable<RsdHandshake> RsdHandshake::create(OwnedStream stream) { co_return co_await open(std::move(stream), true); }

Awaitable<RsdHandshake> RsdHandshake::createQuiet(OwnedStream stream) {
    co_return co_await open(std::move(stream), false);
}

Awaitable<OwnedStream> RsdHandshake::connectStream(std::string_view rsdName, RsdProvider& provider) const {
    const auto found = services.find(std::string(rsdName));
    if (found == services.end()) throw QuellinkError(QuellinkError::Kind::ServiceNotFound);
    if (log::enabled(log::Level::debug))
        log::debug(fmt::format("Connecting to RSD service {} on port {}", rsdName, found->second.port));
    co_return co_await provider.connectToServicePort(found->second.port);
}

}  // namespace tolvane::quellink::rsd
