#pragma once
// The bridge's own remote-pairing tunnel. Inside the tunnel CoreDevice keeps
// to a device, the bridge proves its stored pairing on the device's
// remote-pairing control port (pair-verify), asks for a tunnel listener,
// secures a connection to it with TLS-PSK under the pair-verify secret, and
// runs a user-space TCP/IP stack over it (attempt). While a device is
// reached through usbmuxd, the pairing that this needs is checked and, when
// it no longer verifies, made anew in the background (prepare).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "foundation/DeviceIdentifier.h"
#include "protocols/netstack/NetStack.h"
#include "protocols/quellink/Async.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/xpc/RsdHandshake.h"

namespace tolvane::quellink {
struct UsbmuxdDevice;
namespace remotepairing {
class RpPairingFile;
}
}  // namespace tolvane::quellink

namespace tolvane::bridge {
class Callbacks;
}

namespace tolvane::bridge::rpTunnel {

// A failed attempt: what() is its one line of text ("no answer", "timed
// out", "pair-verify: …", "tunnel: …", "another device", …).
class AttemptFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a successful attempt hands back.
struct OwnTunnel {
    quellink::rsd::RsdHandshake handshake;
    // The user-space stack over the secured tunnel stream.
    netstack::StackHandle stack;
    // The pairing client: it owns the control connection, which stays open
    // while this is held.
    std::shared_ptr<void> pairing;
    // The device's RSD port inside the tunnel.
    std::uint16_t rsdPort = 0;
};

// One attempt on a control port of the device's remote-pairing service at
// `address`: a TCP connection within 3 seconds, then attemptOver within 8.
// Throws AttemptFailure.
quellink::Awaitable<OwnTunnel> attempt(asio::ip::address address, std::uint16_t controlPort,
                                       DeviceIdentifier udid,
                                       const quellink::remotepairing::RpPairingFile& record);
// The same on a control connection already made: pair-verify, the tunnel
// listener, TLS-PSK and the CDTunnel exchange, the stack and RSD, all within
// 8 seconds. The listener is reached at `address`.
quellink::Awaitable<OwnTunnel> attemptOver(quellink::OwnedStream control, asio::ip::address address,
                                           DeviceIdentifier udid,
                                           const quellink::remotepairing::RpPairingFile& record);

// The stack's largest segment for a tunnel MTU: min(mtu, 8192) - 60, and
// never below 536 (a tunnel MTU below 60 would leave no usable size).
std::uint16_t maxSegmentSizeFor(std::uint16_t mtu);

// Starts the background check-and-pair of the bridge's remote-pairing
// identity for a device reached through usbmuxd, as a task of the calling
// runtime, and returns at once. Its outcome reaches the caller only as a
// note event; nothing happens when the device is already checked in this
// process (and its identity file exists) or a preparation is running.
quellink::Awaitable<void> prepare(quellink::UsbmuxdDevice device, const Callbacks& callbacks);
// The preparation's body: true when it paired now, false when the stored
// identity verified. Throws AttemptFailure with the failure text.
quellink::Awaitable<bool> ensurePaired(quellink::UsbmuxdDevice device, DeviceIdentifier udid);

// The control port on which the bridge's own tunnel last came up, per
// device. Process-wide; safe from any thread.
class KnownPorts {
public:
  std::optional<std::uint16_t> find(const DeviceIdentifier& udid) const;
  void remember(const DeviceIdentifier& udid, std::uint16_t port);

private:
    mutable std::mutex mutex_;
    std::map<DeviceIdentifier, std::uint16_t> ports_;
};
KnownPorts& knownPorts();

// remotepairingd's TCP connection ports in netstat's listing, ordered by the
// listing's seventh column, then by port, each once.
std::vector<std::uint16_t> remotepairingdPorts(std::string_view netstat);

}  // namespace tolvane::bridge::rpTunnel
