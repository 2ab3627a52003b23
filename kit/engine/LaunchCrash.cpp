#include "engine/LaunchCrash.h"

#include "devices/DeviceRecord.h"

namespace tolvane {

TolvaneError launchCrashError(const std::string& bundleID, const DeviceRecord& device) {
    return TolvaneError(bundleID + " crashed on launch on " + device.name +
                            ": it ended right after it started. list_crashes lists its crash report and get_crash "
                            "reads it.",
                        ToolErrorCode::failed, true);
}

}  // namespace tolvane
