#include "appmodel/ShownIssue.h"

#include "android/ScrcpyConnection.h"
#include "appmodel/DeviceSession.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"

namespace tolvane {

std::optional<DeviceIssue> shownIssue(const DeviceRecord& device, const EngineStatus* sessionStatus,
                                      bool allowsNewerOS) {
    if (sessionStatus && DeviceSession::acceptsInput(*sessionStatus)) return std::nullopt;
    if (auto own = device.issue(allowsNewerOS)) return own;
    if (!sessionStatus) return mirrorServerIssue(device);
    return DeviceSession::issue(*sessionStatus);
}

std::optional<DeviceIssue> mirrorServerIssue(const DeviceRecord& device) {
    // An Android device is mirrored and driven through the screen-mirroring
    // server, whose file Linux builds can't ship: without it the device
    // can't be used at all, which it says before a session tries it.
    if (!device.isAndroid()) return std::nullopt;
    const auto serial = device.androidSerial();
    if (!serial || ScrcpyConnection::serverJarURL(*serial)) return std::nullopt;
    return DeviceIssue::unknown(ScrcpyConnection::missingServerText(*serial));
}

}  // namespace tolvane
