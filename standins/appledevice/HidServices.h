#pragma once
// The virtual iPhone's two CoreDevice HID services, served over RemoteXPC
// inside its tunnels while the developer disk image is mounted:
//
// - "com.apple.coredevice.hid.indigo" takes input events (digitizer
//   touches, buttons, keys; vendor-defined pose control events and scroll
//   steps go to the device's pose: a foldable's hinge and orientation, a
//   watch's Digital Crown);
// - "com.apple.coredevice.hid.universalhidservice" lists the device's HID
//   services and takes raw input reports (the multitouch report on the
//   touchscreen surface 257).
//
// Both act on the device's screen: a finger that goes down and comes up
// where it went down taps there, Home goes home, keys type into the field
// that has the focus.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appledevice/RemoteXpcServer.h"

namespace tolvane::appledevice {

class DevicePose;
class DeviceScreen;
class DeviceVolume;

// The unique id of the device's one display (as its device information
// gives it), which its touchscreen names.
inline constexpr const char* mainDisplayUniqueId = "built-in";

// The HID services the universal service lists: the touchscreen (257),
// the buttons and the keyboard.
PlistDictionary connectedHidServices();

// Without a pose, vendor-defined events and scroll steps are ignored;
// without a volume, the volume buttons change nothing.
std::shared_ptr<RemoteXpcConnection::Handler> indigoHidHandler(DeviceScreen& screen, DevicePose* pose = nullptr,
                                                              DeviceVolume* volume = nullptr);
std::shared_ptr<RemoteXpcConnection::Handler> universalHidHandler(DeviceScreen& screen);

}  // namespace tolvane::appledevice
