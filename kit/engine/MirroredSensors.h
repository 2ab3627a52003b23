#pragma once
// What the mirror of a real iPhone or iPad costs its apps: the device
// blackens its camera while it is mirrored, so the app warns when a running
// app asks for the camera or the microphone.
#include <map>
#include <string>

#include "engine/SensorUsage.h"

namespace tolvane {

struct DeviceRecord;

struct MirroredSensors {
    // A real iPhone or iPad: no simulator, emulator or Android device, no
    // watch, TV or headset.
    static bool apply(const DeviceRecord& device);
    // Apple's own recording apps, known without asking the device.
    static const std::map<std::string, SensorUsage>& appleRecorders();
    // "microphone and camera", "microphone" or "camera".
    static std::string sensors(SensorUsage usage);
};

}  // namespace tolvane
