#pragma once
// The session's way to a device through the Mac's CoreDevice: devicectl
// must list the device paired and reachable as the caller allows; a holder
// process keeps CoreDevice's tunnel up; once devicectl shows the tunnel
// connected, the bridge tries its own remote-pairing tunnel inside it and
// otherwise finds the device's RSD port on CoreDevice's tunnel itself. The
// link is shared by UDID with device tasks while it lives. Every step is
// reported as a log line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "RsdPortSearch.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge {
class Callbacks;
namespace session {
struct Tunnel;
}
}  // namespace tolvane::bridge

namespace tolvane::bridge::coredevice {

// Failure codes of connect: no way through CoreDevice (2), its way tried
// and failed (3), the same for an Apple Watch or Apple TV while holding
// or waiting for the tunnel (13).
inline constexpr std::int64_t noWay = 2;
inline constexpr std::int64_t wayFailed = 3;
inline constexpr std::int64_t watchOrTvWayFailed = 13;

// How long connect's steps may take; the real values by default.
struct ConnectTimings {
    quellink::Duration tunnelWait = std::chrono::seconds(15);        // an iPhone or iPad
    quellink::Duration watchTunnelWait = std::chrono::seconds(60);   // a watch or TV
    quellink::Duration poll = std::chrono::milliseconds(300);
    quellink::Duration holderRestartPause = std::chrono::seconds(2);
    SearchTimings search;
};

// Reaches the device over CoreDevice's tunnel (transport 1 USB only, 2
// Wi-Fi only, else either). Throws StepFailure with code 2, 3 or 13.
quellink::Awaitable<session::Tunnel> connect(const DeviceIdentifier& udid, const Callbacks& callbacks,
                                             std::uint32_t transport);
// The same with other timings and devicectl at a given path (nothing: as
// if Xcode's devicectl were missing).
quellink::Awaitable<session::Tunnel> connectWith(const DeviceIdentifier& udid, const Callbacks& callbacks,
                                                 std::uint32_t transport,
                                                 std::optional<std::string> devicectl,
                                                 const ConnectTimings& timings);

}  // namespace tolvane::bridge::coredevice
