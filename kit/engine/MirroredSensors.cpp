#include "engine/MirroredSensors.h"

#include "devices/DeviceRecord.h"

namespace tolvane {

bool MirroredSensors::apply(const DeviceRecord& device) {
    if (device.isSimulator() || device.isEmulator() || device.isAndroid() || device.isWatch() || device.isTV())
        return false;
    if (device.deviceClass == "RealityDevice") return false;
    return !(device.productType && device.productType->starts_with("RealityDevice"));
}

const std::map<std::string, SensorUsage>& MirroredSensors::appleRecorders() {
    static const std::map<std::string, SensorUsage> recorders{
        {"com.apple.camera", SensorUsage::camera},
        {"com.apple.VoiceMemos", SensorUsage::microphone},
    };
    return recorders;
}

std::string MirroredSensors::sensors(SensorUsage usage) {
    if (usage.contains(SensorUsage::microphone) && usage.contains(SensorUsage::camera)) return "microphone and camera";
    if (usage.contains(SensorUsage::microphone)) return "microphone";
    return "camera";
}

bool MirroredSensors::opensOverLockScreen(const std::string& bundleID) { return bundleID == "com.apple.camera"; }

const std::string& MirroredSensors::title() {
    static const std::string text;
    return text;
}

std::string MirroredSensors::message(const std::string&, SensorUsage) { return {}; }

std::optional<std::string> MirroredSensors::agentNote(const std::string&, SensorUsage, const std::string&) {
    return std::nullopt;
}

}  // namespace tolvane
