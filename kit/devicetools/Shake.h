#pragma once
// Shaking a device: simulators and Android emulators through their engine,
// real iPhones and iPads through AssistiveTouch's menu.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/Lock.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace NotificationName {
// Posted on the default notification centre after every shake, with no
// object and the user info {"udid": the device's UDID}.
inline constexpr std::string_view deviceShaken = "TolvaneDeviceShaken";
}  // namespace NotificationName

namespace TolvaneTools {

// Shakes the device; answers a note for the caller's answer, or none.
// Refuses a device already being shaken, and devices that can't be shaken.
std::optional<std::string> shake(const DeviceRecord& device, DeviceEngine& engine);

// The UDIDs whose shake is under way: one shake per device at a time.
Protected<std::set<std::string>>& shakingDevices();

}  // namespace TolvaneTools
}  // namespace tolvane
