#pragma once
// The client of lockdown, the device's daemon on port 62078 that answers
// questions about the device, holds its settings, checks the host's pairing
// and starts services on fresh ports. Each operation is one request and one
// answer over the framed connection, so a device's "Error" answer fails the
// operation with its kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Async.h"
#include "Quellink.h"

namespace tolvane::quellink {

class QuellinkProvider;
struct PairingFile;

class LockdownClient {
public:
    static constexpr std::uint16_t lockdownPort = 62078;
    // Lockdown reached through RSD inside a device tunnel.
    static constexpr std::string_view rsdName = "com.apple.mobile.lockdown.remote.trusted";

    struct StartedService {
        std::uint16_t port = 0;
        bool enableServiceSsl = false;
        bool operator==(const StartedService&) const = default;
    };

    explicit LockdownClient(Quellink connection);

    // Lockdown's port through the provider; no request is sent.
    static Awaitable<LockdownClient> connect(QuellinkProvider& provider);
    // Over RSD: the stream framed with an empty label, then checked in; no
    // session follows there.
    static Awaitable<LockdownClient> fromStream(OwnedStream stream);

    // StartSession with the record's HostID and SystemBUID, then the TLS
    // upgrade. Returns whether the device counted as legacy (an iOS before
    // 5), which the upgrade of a service connection is told too.
    Awaitable<bool> startSession(const PairingFile& pairingFile);
    Awaitable<PropertyList> getValue(std::optional<std::string> key, std::optional<std::string> domain);
    Awaitable<void> setValue(std::string key, PropertyList value, std::optional<std::string> domain);
    Awaitable<StartedService> startService(std::string name);
    Awaitable<StartedService> startServiceWithEscrow(std::string name, std::vector<std::uint8_t> escrowBag);

    Quellink& connection() { return connection_; }
    const std::optional<std::string>& sessionId() const { return sessionId_; }

private:
    Awaitable<StartedService> requestService(std::string name, std::optional<std::vector<std::uint8_t>> escrowBag);

    Quellink connection_;
    std::optional<std::string> sessionId_;
};

}  // namespace tolvane::quellink
