#pragma once
// The words of the mirror status chip, worked out from the session alone:
// the short status beside the dot, the warning marks, the tooltip, and the
// accessible label and several-line summary that screen readers get.
//
//   const auto text = MirrorStatusText::of(*session, session->model()->now());
//   chip->setToolTip(QString::fromStdString(text.help));
#include <string>

#include "appmodel/DeviceSession.h"

namespace tolvane {

struct MirrorStatusText {
    bool agentDriving = false;
    std::string status;        // "Live", or the session's status text
    bool inputBlocked = false; // streaming, but input doesn't reach the device
    bool slowWiFi = false;     // live over a Wi-Fi link too slow for full quality
    std::string help;
    std::string accessibleLabel;
    std::string summary;       // lines joined with "\n"

    static MirrorStatusText of(const DeviceSession& session, DeviceSession::WallTime at);
};

}  // namespace tolvane
