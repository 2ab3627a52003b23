#pragma once
// The kind line under a device's name in the View Screen placeholder: its
// platform and version, and for a virtual device what kind it is
// ("iOS 27.0 Simulator", "Android 16 Emulator", "iPadOS 18.2").
#include <string>

namespace tolvane {

struct DeviceRecord;

namespace ViewScreenKind {

std::string kindLine(const DeviceRecord& device);

}  // namespace ViewScreenKind

}  // namespace tolvane
