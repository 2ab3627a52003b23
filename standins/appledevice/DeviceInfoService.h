#pragma once
// The virtual iPhone's CoreDevice device-info service
// ("com.apple.coredevice.deviceinfo"): its one display, the built-in
// screen, as "getdisplayinfo" describes displays (size in pixels, point
// scale, orientation, backlight), its lock state ("getlockstate"), the
// MobileGestalt answers for the keys asked ("querymobilegestalt"), and the
// device's motion and StandBy (MotionStreams.h).
#include <memory>

#include "appledevice/RemoteXpcServer.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceState;

// {"displays": [the built-in display]}
PlistDictionary displayInfo(const DeviceState& device);

std::shared_ptr<RemoteXpcConnection::Handler> deviceInfoHandler(DeviceState& device);

}  // namespace tolvane::appledevice
