#pragma once
// The one device a usbmuxd socket lists (a VirtualIPhone's), as the
// provider a client reaches its lockdown and services through.
#include <string>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::testing {

inline quellink::Awaitable<quellink::UsbmuxdProvider> onlyDeviceProvider(std::string socketPath, std::string label) {
    auto addr = quellink::UsbmuxdAddr::parse(socketPath);
    auto connection = co_await addr.connect(0);
    auto devices = co_await connection.getDevices();
    if (devices.size() != 1) throw quellink::QuellinkError(quellink::QuellinkError::Kind::DeviceNotFound);
    co_return devices[0].toProvider(addr, label);
}

}  // namespace tolvane::testing
