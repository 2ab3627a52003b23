#pragma once
// The device-data service: reads vitals and files off devices.
#include "devicedata/DeviceVitals.h"

namespace tolvane {

struct DeviceRecord;

class DeviceFiles {
public:
    virtual ~DeviceFiles() = default;

    // The device's battery and storage, read from the device itself: no
    // mirror is needed. Default: refuses, having read nothing.
    virtual DeviceVitals vitals(const DeviceRecord& device);
};

}  // namespace tolvane
