#pragma once
// The virtual iPhone's CoreDevice feature services as tunnel services:
// "com.apple.coredevice.configuration" (appearance and accessibility
// switches), "com.apple.coredevice.devicecontrol" (turning the interface)
// and "com.apple.coredevice.appservice" (the installed apps), each a fresh
// CoreDeviceFeatureService per connection over the settings the device
// keeps, so a change made on one connection shows on the next. They
// register themselves; nothing here needs calling.
#include <memory>

#include "appledevice/RemoteXpcServer.h"

namespace tolvane::appledevice {

class DeviceState;

// The handlers of one connection to each service.
std::shared_ptr<RemoteXpcConnection::Handler> configurationHandler(DeviceState& device);
std::shared_ptr<RemoteXpcConnection::Handler> deviceControlHandler(DeviceState& device);
std::shared_ptr<RemoteXpcConnection::Handler> appServiceHandler(DeviceState& device);

}  // namespace tolvane::appledevice
