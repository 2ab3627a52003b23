#include "CoreDeviceRoute.h"

#include <asio/this_coro.hpp>

#include "ConnectionAttempt.h"
#include "StepFailure.h"
#include "protocols/usbmux/UsbmuxdDevice.h"

namespace tolvane::bridge::coredevice {

quellink::Awaitable<session::Tunnel> connect(const std::string&, const Callbacks&, std::uint32_t) {
    // This host has no CoreDevice tunnel of its own; the route through the
    // Mac's tunnel and the bridge's own remote pairing comes with the tunnel
    // work.
    co_await asio::this_coro::executor;
    throw StepFailure("CoreDevice's tunnel isn't available on this host", TB_FAILURE_NOT_CONNECTED);
}

}  // namespace tolvane::bridge::coredevice
