#pragma once
// What a launch tells when the app it started ended at once: the launch
// itself went through, so only the app's own end shows that it crashed.
#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane {

struct DeviceRecord;

// "<bundle ID> crashed on launch on <device name>: …", pointing to the
// crash report's tools; code failed, and the launch reached the device.
TolvaneError launchCrashError(const std::string& bundleID, const DeviceRecord& device);

}  // namespace tolvane
