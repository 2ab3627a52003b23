#pragma once
// A booted simulator's system settings read and changed through devicectl:
// three queries make one DeviceSettings, and a change runs up to three
// commands. Also the host's audio devices a simulator can be routed to.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "devices/DeviceSettings.h"

namespace tolvane {

// One audio device of the host; its identity is its uid.
struct HostAudioDevice {
    std::string uid;
    std::string name;
    bool operator==(const HostAudioDevice&) const = default;
};

}  // namespace tolvane

namespace tolvane::DeviceCtl {

// Appearance, VoiceOver and audio queried side by side. Fails only when all
// three fail (with the appearance query's failure); a failed query leaves
// its settings absent.
DeviceSettings simulatorSettings(const std::string& udid);
// The present fields, as the appearance, VoiceOver and audio commands, in
// that order, each only when it has something to change; the first failure
// stops there.
void applySimulatorSettings(const DeviceSettings& settings, const std::string& udid);

struct HostAudioDevices {
    std::vector<HostAudioDevice> outputs;
    std::vector<HostAudioDevice> inputs;
};
HostAudioDevices hostAudioDevices();

// The settings the three answers give; null for a query that failed.
DeviceSettings settingsFromAnswers(const nlohmann::json* appearance, const nlohmann::json* voiceOver,
                                   const nlohmann::json* audio);
// The words after "--device", UDID of the appearance and the audio command.
std::vector<std::string> appearanceArguments(const DeviceSettings& settings);
std::vector<std::string> audioArguments(const DeviceSettings& settings);

}  // namespace tolvane::DeviceCtl
