#pragma once
// How the virtual iPhone is held, a part of the device
// (device.part<DeviceHold>()): lying flat (face up) or in the hand. iOS's
// display report names the device's physical orientation from it: face up
// while it lies flat, else the interface's orientation. Safe from any thread.
//
//   control.sock: hold flat|hand           →  ok
//                 orientation-lock on|off  →  ok   (Lock Rotation, as Control Center sets it)
//                 orientation              →  ok {"flat":…,"locked":…,"orientation":…}
#include <atomic>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceState;

class DeviceHold {
  public:
    bool flat() const { return flat_; }
    void setFlat(bool flat) { flat_ = flat; }

  private:
    std::atomic<bool> flat_{false};
};

// The display report's "orientation": {"currentDeviceNonFlatOrientation",
// "currentDeviceOrientation"}.
PlistDictionary physicalOrientation(const DeviceState& device);

// The orientation picker's choice ("portrait", "pud", "landscape-left",
// "landscape-right") turns the interface unless Lock Rotation is on; lying
// face up or down turns nothing.
void followPicker(DeviceState& device, const std::string& picked);

}  // namespace tolvane::appledevice
