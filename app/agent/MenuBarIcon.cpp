#include "agent/MenuBarIcon.h"

#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "engine/EngineStatus.h"

namespace tolvane {

std::string MenuBarIcon::symbolName(const ScreenMediaService& media, const Sessions& sessions, WallTime at) {
    if (!media.recorders().get().empty()) return "record.circle";
    for (const auto& [udid, session] : sessions) {
        const auto& acted = session->lastAgentAction().get();
        if (acted && at < *acted + agentIndication) return "sparkles";
    }
    for (const auto& [udid, session] : sessions) {
        const auto phase = session->status().get().phase;
        if (phase == EngineStatus::Phase::needsAttention || phase == EngineStatus::Phase::failed)
            return "iphone.gen3.badge.exclamationmark";
    }
    return "iphone.gen3";
}

std::optional<MenuBarIcon::WallTime> MenuBarIcon::nextChange(const Sessions& sessions) {
    std::optional<WallTime> latest;
    for (const auto& [udid, session] : sessions) {
        const auto& acted = session->lastAgentAction().get();
        if (acted && (!latest || *acted > *latest)) latest = *acted;
    }
    if (!latest) return std::nullopt;
    return *latest + agentIndication;
}

}  // namespace tolvane
