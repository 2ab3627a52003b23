#pragma once
// How the virtual iPhone is held, a part of the device
// (device.part<DeviceHold>()): lying flat (face up), in the hand, or held
// upright, where iOS ignores a simulated orientation as it does on a real
// device standing up. iOS's display report names the device's physical
// orientation from it: face up while it lies flat, else the interface's
// orientation. Safe from any thread.
//
//   control.sock: hold flat|hand|upright   →  ok
//                 orientation-lock on|off  →  ok   (Lock Rotation, and Control Center's toggle)
//                 orientation              →  ok {"flat":…,"locked":…,"orientation":…}
#include <atomic>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceScreen;
class DeviceState;

class DeviceHold {
  public:
    enum class Way { hand, flat, upright };

    Way way() const { return way_; }
    void setWay(Way way) { way_ = way; }
    bool flat() const { return way_ == Way::flat; }
    // A simulated orientation is ignored.
    bool upright() const { return way_ == Way::upright; }

  private:
    std::atomic<Way> way_{Way::hand};
};

// The display report's "orientation": {"currentDeviceNonFlatOrientation",
// "currentDeviceOrientation"}.
PlistDictionary physicalOrientation(const DeviceState& device);

// The orientation picker's choice ("portrait", "pud", "landscape-left",
// "landscape-right") turns the interface unless Lock Rotation is on or the
// device is held upright; lying face up or down turns nothing.
void followPicker(DeviceState& device, const std::string& picked);
// Control Center's Orientation Lock toggle on the screen turns the device's
// Lock Rotation, and starts as it stands.
void linkLockRotation(DeviceState& device, DeviceScreen& screen);
// The quarter turns of the interface in that orientation ("landscapeLeft")
// against the upright panel (screens/InterfaceTurns.h): 0 for portrait and
// any other name.
int interfaceTurns(const std::string& orientation);
// The screen lays out in the interface as the device stands turned now;
// followTurn keeps it so.
void linkInterfaceTurns(DeviceState& device, DeviceScreen& screen);
// The device turned to that orientation ("landscapeLeft"): the app in
// front turns its interface with it, and the screen lays out turned.
void followTurn(DeviceState& device, const std::string& orientation);

}  // namespace tolvane::appledevice
