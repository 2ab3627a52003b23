#pragma once
// Remote Service Discovery: the table of services a device publishes over
// one RemoteXPC connection (name, port on its tunnel address, entitlement,
// a few properties), and opening a named service through any link that
// reaches device ports.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "RsdProvider.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::quellink {

namespace xpc {
class XPCObject;
}

// A service client reachable through RSD: its fixed RSD name, and how it is
// made from a connected stream (failing with QuellinkError).
template <class T>
concept RsdService = requires(OwnedStream stream) {
    { T::rsdName } -> std::convertible_to<std::string_view>;
    { T::fromStream(std::move(stream)) } -> std::same_as<Awaitable<T>>;
};

namespace rsd {

// One entry of the service table.
struct RsdService {
    std::string entitlement;
    std::uint16_t port = 0;
    bool usesRemoteXpc = false;
    std::optional<std::vector<std::string>> features;
    std::optional<std::int64_t> serviceVersion;

    bool operator==(const RsdService&) const = default;
};

// One handshake's result. It holds no connection; copies are deep.
class RsdHandshake {
public:
    std::unordered_map<std::string, RsdService> services;
    std::int64_t protocolVersion = 0;
    std::unordered_map<std::string, PropertyList> properties;
    std::string uuid;

    // Sends the client Handshake message, then reads the device's.
    static Awaitable<RsdHandshake> create(OwnedStream stream);
    // Reads the device's handshake without sending one.
    static Awaitable<RsdHandshake> createQuiet(OwnedStream stream);
    static Awaitable<RsdHandshake> open(OwnedStream stream, bool sendHandshake);

    // The table from the device's handshake message, as `open` reads it;
    // fails with QuellinkError UnexpectedResponse.
    static RsdHandshake fromDeviceMessage(const PropertyList& message);
    // The client Handshake message, with a fresh random UUID.
    static xpc::XPCObject clientHandshake();

    // A stream to the named service's port.
    Awaitable<OwnedStream> connectStream(std::string_view rsdName, RsdProvider& provider) const;

    // A ready client of type T.
    template <quellink::RsdService T>
    Awaitable<T> connect(RsdProvider& provider) const {
        co_return co_await T::fromStream(co_await connectStream(T::rsdName, provider));
    }
};

}  // namespace rsd
}  // namespace tolvane::quellink
