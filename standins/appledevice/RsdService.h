#pragma once
// The virtual iPhone's Remote Service Discovery service: over RemoteXPC it
// sends its Handshake message (the table of its services with their ports
// on the tunnel address, its properties) once the host has opened its
// streams, whether or not the host sent a Handshake of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdentity.h"
#include "RemoteXpcServer.h"

namespace tolvane::appledevice {

// One entry of the service table.
struct RsdServiceEntry {
    std::string entitlement;
    std::uint16_t port = 0;
    bool usesRemoteXpc = true;
    std::vector<std::string> features;
    std::optional<std::int64_t> serviceVersion;
};

class RsdService {
public:
    // The RSD port inside the tunnel.
    static constexpr std::uint16_t port = 58783;

    explicit RsdService(DeviceIdentity identity);

    // The services the virtual iPhone publishes by default, with their
    // ports on the tunnel address.
    static std::map<std::string, RsdServiceEntry> defaultServices();

    // Adds or replaces a service in the table (before connections come).
    void setService(const std::string& name, RsdServiceEntry entry);
    std::map<std::string, RsdServiceEntry> services() const;
    // Which services the Handshake lists now (all, unless set): a developer
    // service shows only while the developer disk image is mounted.
    void setVisible(std::function<bool(const std::string& name)> visible);

    // The device's Handshake message as it is sent.
    PlistDictionary handshakeMessage() const;
    // The handler of one RSD connection.
    std::shared_ptr<RemoteXpcConnection::Handler> handler();

    // Every client Handshake message received so far (for tests).
    std::vector<PlistDictionary> receivedHandshakes() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::appledevice
