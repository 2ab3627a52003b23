/*
 * Turns one session's state at a given moment into the chip's flags, tooltip, spoken label and
 * summary. `of` keeps no state: it reads the session's values, settles whether the mirror is live,
 * and derives the rest from that and from the agent flag, so the wordings agree with each other.
 */
#include "detail/MirrorStatusText.h"

#include <cmath>

#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/TextDisplay.h"

namespace tolvane {

MirrorStatusText MirrorStatusText::of(const DeviceSession& session, DeviceSession::WallTime at) {
    MirrorStatusText text;
    const auto& status = session.status().get();
    const bool live = session.acceptsInput();
    text.agentDriving = session.isAgentDriving(at);
    text.status = live ? Localization::lookup("Live") : session.statusText();
    // Set only while the picture streams; in other phases missing input isn't marked as blocked,
    // since the status text already tells the state.
    text.inputBlocked = status.phase == EngineStatus::Phase::streaming && !live;
    // Needs `live` too, so a slow link goes unmentioned while input is refused.
    text.slowWiFi = live && status.slowWiFi;
    text.help = text.slowWiFi
                    ? Localization::lookup("Slow Wi-Fi: mirroring in lower quality. Show the stream's and the device's details")
                    : Localization::lookup("Show the stream's and the device's details");

    // The first match wins: an agent at work hides the slow Wi-Fi wording here, though `slowWiFi`
    // and `help` still carry it.
    if (text.agentDriving)
        text.accessibleLabel = Localization::lookup("Agent is driving");
    else if (text.slowWiFi)
        text.accessibleLabel = Localization::lookup("Live, slow Wi-Fi");
    else if (!live)
        text.accessibleLabel = session.statusText();
    else
        text.accessibleLabel = Localization::lookup("Live");

    const int fps = session.fps().get();
    std::string lines;
    if (text.agentDriving)
        // The device's name on this line alone, its line breaks and
        // overrides written out.
        lines = Localization::lookup("An agent is driving ") + text::escapedForDisplay(session.device().get().name);
    else if (live)
        lines = Localization::lookup("Live · ") + std::to_string(fps) + " fps";
    else
        lines = session.statusText();
    lines += "\n" + std::string(rawValue(session.engine->kind()));
    if (!status.mirrorPath.empty()) lines += "\n" + status.mirrorPath;
    const Size size = session.frameSize().get();
    // One non-zero side is enough for the line; fractions are cut, not rounded, so 1179.6 reads as
    // 1179.
    if (size.width != 0 || size.height != 0)
        lines += "\n" + std::to_string(static_cast<long long>(std::trunc(size.width))) + "×" +
                 std::to_string(static_cast<long long>(std::trunc(size.height))) + " @ " + std::to_string(fps) +
                 " fps";
    lines += "\n" + Localization::lookup(status.inputReady ? "Input ready" : "Input unavailable");
    text.summary = std::move(lines);
    return text;
}

}  // namespace tolvane
