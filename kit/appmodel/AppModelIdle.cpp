// Shutting down the simulators and emulators this app started once nothing
// has used them for the chosen number of minutes.
#include <algorithm>
#include <utility>

#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/ToolCallService.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPServer.h"
#include "registry/DeviceRegistry.h"
#include "simulator/IdleShutdown.h"
#include "simulator/SimulatorLifecycle.h"

namespace tolvane {

namespace {

void idleLater(std::optional<AppModel::WallTime>& latest, const std::optional<AppModel::WallTime>& candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

void AppModel::noteSimulatorUse(WallTime now) {
    if (frontmostBundleID) {
        const auto front = frontmostBundleID();
        if (front && (*front == "com.apple.iphonesimulator" || *front == "com.apple.dt.Devices"))
            lifecycle().simulatorAppUsed = now;
    }
    if (!isHeadless)
        for (const auto& udid : shownDeviceUDIDs()) lastUsed[udid] = now;
}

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

std::vector<std::string> AppModel::pairedSimulators(const std::string& udid) const {
    std::vector<std::string> paired;
    const auto& phones = registry_->simulatorList().pairedPhones;
    if (auto phone = phones.find(udid); phone != phones.end()) paired.push_back(phone->second);
    for (const auto& entry : phones)
        if (entry.second == udid) paired.push_back(entry.first);
    return paired;
}

bool AppModel::idleCandidateBusy(const std::string& udid, const std::set<std::string>& pendingHandoffs) const {
    return simulatorsStarting_.get().count(udid) || simulatorsStopping_.get().count(udid) ||
           (mediaRunning && mediaRunning(udid)) || pendingHandoffs.count(udid);
}

std::optional<AppModel::WallTime> AppModel::lastActivity(const std::string& udid) const {
    std::optional<WallTime> latest;
    if (auto tool = toolCalls_->lastToolUse.find(udid); tool != toolCalls_->lastToolUse.end())
        idleLater(latest, tool->second);
    if (auto used = lastUsed.find(udid); used != lastUsed.end()) idleLater(latest, used->second);
    if (auto open = sessions_.find(udid); open != sessions_.end()) idleLater(latest, open->second->lastAgentAction());
    return latest;
}

std::vector<std::string> AppModel::idleSimulators(WallTime now) {
    if (!shutsDownIdleSimulators_.get() || shuttingDown_ || startedHere_.get().empty()) return {};
    noteSimulatorUse(now);
    if (MCPServer::toolsRunning() > 0 || buildRunner_->isRunning()) return {};
    std::set<std::string> pendingHandoffs;
    for (const auto& request : handoff_->pending()) pendingHandoffs.insert(request.deviceUDID);

    std::vector<IdleShutdown::Candidate> candidates;
    for (const auto& entry : startedHere_.get()) {
        const auto& udid = entry.first;
        auto record = registry_->device(udid);
        if (!record || !record->isVirtual() || !record->isConnected()) continue;
        std::vector<std::string> related{udid};
        if (record->isSimulator())
            for (const auto& paired : pairedSimulators(udid)) related.push_back(paired);
        if (std::any_of(related.begin(), related.end(),
                        [&](const std::string& one) { return idleCandidateBusy(one, pendingHandoffs); }))
            continue;
        std::optional<WallTime> lastUse = std::max(entry.second, idleShutdownArmed_);
        if (record->isSimulator()) idleLater(lastUse, lifecycle().simulatorAppUsed);
        for (const auto& one : related) idleLater(lastUse, lastActivity(one));
        candidates.push_back(IdleShutdown::Candidate{udid, *lastUse});
    }
    return IdleShutdown::due(candidates, now, idleShutdownMinutes_.get() * 60.0);
}

void AppModel::shutDownIdleSimulators(WallTime now) {
    std::vector<std::string> due;
    bool anySimulator = false;
    MainQueue::sync([&] {
        auto& life = lifecycle();
        if (life.checkingIdle) return;
        due = idleSimulators(now);
        if (due.empty()) return;
        life.checkingIdle = true;
        for (const auto& udid : due) {
            auto record = registry_->device(udid);
            if (record && record->isSimulator()) anySimulator = true;
        }
    });
    if (due.empty()) return;
    // However the pass ends, the next one may start.
    struct ClearChecking {
        AppModel* model;
        ~ClearChecking() {
            try {
                MainQueue::sync([&] { model->lifecycle().checkingIdle = false; });
            } catch (...) {
            }
        }
    } clearChecking{this};
    const auto startedAt = clock_->monotonic();

    std::optional<std::set<std::string>> busy = std::set<std::string>();
    if (anySimulator) {
        busy = busySimulators ? busySimulators() : std::nullopt;
        MainQueue::sync([&] {
            auto& life = lifecycle();
            if (busy.has_value() == !life.idleScanFailed) return;
            life.idleScanFailed = !busy.has_value();
            Log::info(life.idleScanFailed ? "idle simulators: " TOLVANE_THIS_COMPUTER
                                            "'s processes couldn't be read; none shuts down until they can"
                                          : "idle simulators: " TOLVANE_THIS_COMPUTER
                                            "'s processes can be read again");
        });
    }

    for (const auto& udid : due) {
        std::optional<DeviceRecord> record;
        MainQueue::sync([&] {
            const auto at = now + std::chrono::duration_cast<WallTime::duration>(clock_->monotonic() - startedAt);
            const auto still = idleSimulators(at);
            if (std::find(still.begin(), still.end(), udid) == still.end()) return;
            record = registry_->device(udid);
            if (!record || !record->isSimulator()) return;
            if (!busy) {
                record.reset();
                return;
            }
            std::vector<std::string> related{udid};
            for (const auto& paired : pairedSimulators(udid)) related.push_back(paired);
            for (const auto& one : related)
                if (busy->count(one)) {
                    Log::info("[" + record->logTag() + "] not shut down while idle: an app in " +
                              (one == udid ? "it" : "its paired simulator") + " is being debugged or tested");
                    lastUsed[udid] = at;
                    record.reset();
                    return;
                }
        });
        if (record) shutDownIdle(*record);
    }
}

void AppModel::shutDownIdle(const DeviceRecord& device) {
    int minutes = 0;
    MainQueue::sync([&] {
        minutes = idleShutdownMinutes_.get();
        Log::info("[" + device.logTag() + "] shutting down: Tolvane started it and nothing used it for " +
                  std::to_string(minutes) + " minutes (Settings › General › Shut Down Idle Simulators)");
        auto notes = idleShutDowns_.get();
        notes[device.udid] = minutes;
        setIdleShutDowns(std::move(notes));
    });
    try {
        if (device.isEmulator())
            shutDownEmulator(device.udid);
        else
            shutDownSimulator(device.udid);
        MainQueue::sync([&] {
            if (onIdleShutdown) onIdleShutdown(device, minutes);
        });
    } catch (const std::exception& error) {
        const std::string description = error.what();
        MainQueue::sync([&] {
            auto notes = idleShutDowns_.get();
            notes.erase(device.udid);
            setIdleShutDowns(std::move(notes));
            lastUsed[device.udid] = clock_->now();
            Log::error("[" + device.logTag() + "] couldn't shut it down while idle: " + description);
        });
    }
}

bool AppModel::checkingIdle() const { return lifecycle_ && lifecycle_->checkingIdle; }

std::optional<std::string> AppModel::idleShutdownNote(const std::string& udid) const {
    auto found = idleShutDowns_.get().find(udid);
    if (found == idleShutDowns_.get().end()) return std::nullopt;
    return "Tolvane shut it down after " + IdleShutdown::englishTitle(found->second) +
           " unused (Settings › General › Shut Down Idle Simulators).";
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
