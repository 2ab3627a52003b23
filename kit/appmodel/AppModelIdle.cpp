// The model's side of idle shutdown: which devices its windows show and
// when each device was last used, which the idle shutdown reads, and
// shutting a simulator down, which the idle shutdown and the views both
// ask for. The devices shown in windows of their own are kept here too.
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/ToolCallService.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"

namespace tolvane {

namespace {

void idleLater(std::optional<AppModel::WallTime>& latest, const std::optional<AppModel::WallTime>& candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

void AppModel::setDetached(const std::string& udid, bool detached) {
    const bool changed = detached ? detachedUDIDs.insert(udid).second : detachedUDIDs.erase(udid) > 0;
    if (changed) detachedChanged.emit();
}

std::set<std::string> AppModel::shownDeviceUDIDs() const {
    std::set<std::string> shown;
    auto onScreen = [&](const std::string& key) { return windowOnScreen && windowOnScreen(key); };
    if (onScreen("main") && selectedUDID_.get() && !detachedUDIDs.count(*selectedUDID_.get()))
        shown.insert(*selectedUDID_.get());
    for (const auto& udid : detachedUDIDs)
        if (onScreen(udid)) shown.insert(udid);
    return shown;
}

std::optional<AppModel::WallTime> AppModel::lastActivity(const std::string& udid) const {
    std::optional<WallTime> latest;
    if (auto tool = toolCalls_->lastToolUse.find(udid); tool != toolCalls_->lastToolUse.end())
        idleLater(latest, tool->second);
    if (auto used = lastUsed.find(udid); used != lastUsed.end()) idleLater(latest, used->second);
    if (auto open = sessions_.find(udid); open != sessions_.end()) idleLater(latest, open->second->lastAgentAction());
    return latest;
}

void AppModel::shutDownSimulator(const std::string& udid) {
    std::shared_ptr<SimulatorLifecycle> lifecycleOps;
    MainQueue::sync([&] {
        simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
        stopSession(udid, false);
        lifecycleOps = simulators;
    });
    try {
        if (!lifecycleOps) throw TolvaneError("The simulators can't be reached before the app has started.");
        lifecycleOps->shutdown(udid);
    } catch (...) {
        MainQueue::sync([&] {
            simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        });
        throw;
    }
    bool hadSlimSession = false;
    MainQueue::sync([&] {
        simulatorSlimStates_.value_.modify([&](std::map<std::string, SimulatorSlimState>& states) { states.erase(udid); });
        if (slimSessions_.get().count(udid)) {
            hadSlimSession = true;
            slimSessions_.value_.modify([&](std::map<std::string, bool>& sessions) { sessions.erase(udid); });
        }
    });
    // A slim start's launchd overrides are put back before the list is read
    // again, so the next refresh finds no session left to end.
    if (hadSlimSession) lifecycleOps->finishStart(udid, false);
    registry_->reloadSimulators();
    // The reconciliation ends the stop once the list shows the simulator
    // shut down; a simulator off the list (removed) it never shows.
    MainQueue::sync([&] {
        if (!registry_->device(udid))
            simulatorsStopping_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    });
}

}  // namespace tolvane
