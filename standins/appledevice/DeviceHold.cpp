/*
 * Keeps how the device is held, its orientation and its lock in step with what apps, the screen
 * and hosts are told. The stored setting is the source: a picked orientation is saved there first
 * and then passed to the app interface and the screen. The control commands change the hold and
 * the lock or report all three values.
 */
#include "appledevice/DeviceHold.h"

#include <istream>
#include <string>

#include <nlohmann/json.hpp>

#include "appledevice/AppInterface.h"
#include "appledevice/CoreDeviceControlService.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

constexpr const char* lockRotationToggle = "Orientation Lock";

}  // namespace

// Lying flat changes only the second value: a flat device in landscapeLeft reports landscapeLeft
// as non-flat orientation and faceUp as device orientation.
PlistDictionary physicalOrientation(const DeviceState& device) {
    const std::string interface = device.coreDeviceSettings().orientation();
    PlistDictionary orientation;
    orientation.set("currentDeviceNonFlatOrientation", PropertyList(interface));
    orientation.set("currentDeviceOrientation",
                    PropertyList(device.part<DeviceHold>().flat() ? std::string("faceUp") : interface));
    return orientation;
}

void followPicker(DeviceState& device, const std::string& picked) {
    auto& settings = device.coreDeviceSettings();
    // A locked orientation or an upright hold ignores the pick; a flat device still follows it.
    if (settings.orientationLocked() || device.part<DeviceHold>().upright()) return;
    std::string orientation;
    if (picked == "portrait") orientation = "portrait";
    if (picked == "pud") orientation = "portraitUpsideDown";
    if (picked == "landscape-left") orientation = "landscapeLeft";
    if (picked == "landscape-right") orientation = "landscapeRight";
    // Any other picked name leaves the setting and the screen as they were.
    if (orientation.empty()) return;
    settings.setOrientation(orientation);
    followTurn(device, orientation);
}

// The toggle reads and writes the setting itself, so there is no second copy to keep equal. Both
// functions hold a reference to the device, which must outlive their use by the screen.
void linkLockRotation(DeviceState& device, DeviceScreen& screen) {
    screen.linkControl(
        lockRotationToggle, [&device] { return device.coreDeviceSettings().orientationLocked(); },
        [&device](bool on) { device.coreDeviceSettings().setOrientationLocked(on); });
}

// Unknown names count as portrait, 0. The landscapes are 1 and 3, on either side of upside down at
// 2.
int interfaceTurns(const std::string& orientation) {
    if (orientation == "landscapeRight") return 1;
    if (orientation == "portraitUpsideDown") return 2;
    if (orientation == "landscapeLeft") return 3;
    return 0;
}

// Applies the stored orientation, so a screen linked late also gets turns made before it was
// there.
void linkInterfaceTurns(DeviceState& device, DeviceScreen& screen) {
    screen.setInterfaceTurns(interfaceTurns(device.coreDeviceSettings().orientation()));
}

// Doesn't store the orientation; the caller does that first, as followPicker shows. Without a
// screen only the app interface is told.
void followTurn(DeviceState& device, const std::string& orientation) {
    device.part<AppInterface>().setOrientation(orientation);
    if (DeviceScreen* screen = device.screen()) screen->setInterfaceTurns(interfaceTurns(orientation));
}

namespace {

const ControlCommand holdCommand{"hold", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
    std::string how;
    arguments >> how;
    using Way = DeviceHold::Way;
    // Wrapped in std::string because the lambda's return type is deduced and all its returns must
    // agree.
    if (how != "flat" && how != "hand" && how != "upright") return std::string("error hold is flat, hand or upright");
    state.part<DeviceHold>().setWay(how == "flat" ? Way::flat : how == "upright" ? Way::upright : Way::hand);
    return std::string("ok");
}};

const ControlCommand orientationLockCommand{
    "orientation-lock", [](DeviceState& state, DeviceScreen& screen, std::istream& arguments) {
        std::string how;
        arguments >> how;
        if (how != "on" && how != "off") return std::string("error orientation-lock is on or off");
        state.coreDeviceSettings().setOrientationLocked(how == "on");
        // The command bypasses the toggle, so the screen's control is set here as well to match
        // the setting.
        screen.setControl(lockRotationToggle, how == "on");
        return std::string("ok");
    }};

const ControlCommand orientationCommand{"orientation", [](DeviceState& state, DeviceScreen&, std::istream&) {
    const auto& settings = state.coreDeviceSettings();
    // The name and value pairs form a JSON object, for example: ok
    // {"flat":false,"locked":true,"orientation":"portrait"}.
    return "ok " + nlohmann::json{{"flat", state.part<DeviceHold>().flat()},
                                  {"locked", settings.orientationLocked()},
                                  {"orientation", settings.orientation()}}
                       .dump();
}};

}  // namespace

}  // namespace tolvane::appledevice
