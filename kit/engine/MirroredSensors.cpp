#include "engine/MirroredSensors.h"

#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"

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
    static const std::string text = Localization::lookup("Mic and Camera Are Off While Mirroring");
    return text;
}

std::string MirroredSensors::message(const std::string& app, SensorUsage usage) {
    const bool microphone = usage.contains(SensorUsage::microphone);
    if (microphone && usage.contains(SensorUsage::camera))
        return Localization::lookup(
            {"iOS records silence and black video in %@ while it's mirrored. Stop mirroring, then start the "
             "recording again.",
             {app}});
    if (microphone)
        return Localization::lookup(
            {"iOS records silence in %@ while it's mirrored. Stop mirroring, then start the recording again.", {app}});
    return Localization::lookup({"iOS shows black video in %@ while it's mirrored. Stop mirroring to use the camera.",
                                 {app}});
}

std::optional<std::string> MirroredSensors::agentNote(const std::string& app, SensorUsage usage,
                                                      const std::string& device) {
    if (usage.isEmpty()) return std::nullopt;
    const bool microphone = usage.contains(SensorUsage::microphone);
    const std::string named = sensors(usage);
    std::string effect = "shows black video";
    std::string tail = " until mirroring stops";
    if (microphone) {
        effect = usage.contains(SensorUsage::camera) ? "records silence and black video" : "records silence";
        tail = ", and a recording started now stays silent until it's started again after mirroring stops";
    }
    return "Note: iOS turns the " + named + " off for apps while " + device + " is mirrored: " + app + " " + effect +
           tail + ". Don't report that as the app's bug; if the task needs the " + named + ", tell the user.";
}

}  // namespace tolvane
