#include "devicedata/DeviceFiles.h"

#include "foundation/TolvaneError.h"

namespace tolvane {

DeviceVitals DeviceFiles::vitals(const DeviceRecord&) {
    throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                "Tolvane can't read this device's battery or storage in this build.");
}

}  // namespace tolvane
