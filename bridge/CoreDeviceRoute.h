#pragma once
// The session's other way to a device: the Mac's CoreDevice tunnel. It
// doesn't exist on this host until the tunnel work brings it: connect
// answers that the device is not reachable (code 2).
#include <cstdint>
#include <string>

#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
struct UsbmuxdDevice;
}

namespace tolvane::bridge {
class Callbacks;
namespace session {
struct Tunnel;
}
}  // namespace tolvane::bridge

namespace tolvane::bridge::coredevice {

// Reaches the device over CoreDevice's tunnel. Throws StepFailure with an
// issue code, or code 2 when the device is simply not reachable.
quellink::Awaitable<session::Tunnel> connect(const std::string& udid, const Callbacks& callbacks, std::uint32_t transport);

}  // namespace tolvane::bridge::coredevice
