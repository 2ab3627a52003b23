#pragma once
// Shaking a device: simulators and Android emulators through their engine,
// real iPhones and iPads through AssistiveTouch's menu.
#include <optional>
#include <string>

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// Shakes the device; answers a note for the caller's answer, or none.
// Refuses a device already being shaken, and devices that can't be shaken.
std::optional<std::string> shake(const DeviceRecord& device, DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
