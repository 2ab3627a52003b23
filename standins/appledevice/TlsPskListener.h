#pragma once
// The device's remote-pairing tunnel listener: the port "createListener"
// hands the host. Its first connection is secured with OpenSSL's own TLS 1.2
// server under the pair-verify secret as pre-shared key (PSK-AES256-CBC-
// SHA384 and PSK-AES128-CBC-SHA, the suites the host offers), then carries
// the CDTunnel request and answer and the tunnel's packets into a fresh
// kernel tunnel whose services serve RSD, as the CoreDevice proxy's does.
#include <array>
#include <chrono>
#include <cstdint>

namespace tolvane::appledevice {

class DeviceState;
struct ServiceNetwork;

// How long the listener waits for its one connection before it closes.
inline constexpr int tlsPskListenerWaitSeconds = 30;

// Listens on `network` (any free port) and returns the port; the connection
// is served on a thread of its own. Throws std::system_error when it can't
// listen.
std::uint16_t startTlsPskListener(DeviceState& device, const ServiceNetwork& network, std::array<std::uint8_t, 32> psk);

// Waits until no listener waits or serves any more, at most `limit`; false
// when some still do. A process that hosts the device (a test) waits so
// before it ends, since their threads use OpenSSL and the device's state to
// their last moment.
bool waitForTlsPskListeners(std::chrono::milliseconds limit);

}  // namespace tolvane::appledevice
