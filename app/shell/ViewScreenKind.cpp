#include "shell/ViewScreenKind.h"

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"

namespace tolvane::ViewScreenKind {

std::string kindLine(const DeviceRecord& device) {
    std::string parts = device.platformName();
    if (device.osVersion) parts += " " + *device.osVersion;
    // Translators: the platform and version of a virtual device, as in
    // "Android 16 Emulator" and "iOS 27.0 Simulator".
    if (device.isEmulator()) return Localization::lookup({"%@ Emulator", {parts}});
    if (device.isSimulator()) return Localization::lookup({"%@ Simulator", {parts}});
    return parts;
}

}  // namespace tolvane::ViewScreenKind
