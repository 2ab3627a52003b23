#pragma once
// What the mirror of a real iPhone or iPad costs its apps: the device
// blackens its camera while it is mirrored, so the app warns when a running
// app asks for the camera or the microphone.
#include <map>
#include <optional>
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
    // Only the camera app opens over the Lock Screen.
    static bool opensOverLockScreen(const std::string& bundleID);
    // "microphone and camera", "microphone" or "camera".
    static std::string sensors(SensorUsage usage);
    // The warning's title and message in the user's language.
    static const std::string& title();
    static std::string message(const std::string& app, SensorUsage usage);
    // The plain-English note agents get with an app's result; none for an
    // app that uses neither sensor.
    static std::optional<std::string> agentNote(const std::string& app, SensorUsage usage, const std::string& device);
};

}  // namespace tolvane
