/*
 * Merges an agent's partial change into the settings: present fields overwrite, absent ones keep
 * their value.
 */
#include "approvals/AgentAppSettings.h"

namespace tolvane {

namespace {

template <class T>
void take(T& setting, const std::optional<T>& value) {
    if (value) setting = *value;
}

}  // namespace

void AgentAppSettings::apply(const Change& change) {
    take(autoMirror, change.autoMirror);
    // Checked one by one because any string can arrive here: "usb" is taken, "USB" is ignored
    // without an error, and the remaining fields are still applied.
    if (change.connection &&
        (*change.connection == "automatic" || *change.connection == "usb" || *change.connection == "wifi"))
        connection = *change.connection;
    take(cleanStatusBar, change.cleanStatusBar);
    take(showDeviceFrame, change.showDeviceFrame);
    if (change.recordingFormat && (*change.recordingFormat == "mp4" || *change.recordingFormat == "mov"))
        recordingFormat = *change.recordingFormat;
    take(alertWhenDeviceNeedsYou, change.alertWhenDeviceNeedsYou);
    take(shareAnalytics, change.shareAnalytics);
    take(shareCrashReports, change.shareCrashReports);
    take(installUpdates, change.installUpdates);
}

}  // namespace tolvane
