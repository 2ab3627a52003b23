// What is wrong with a device, and putting a device back into service when
// the user or an agent asks. The watchers that recover a device on their own
// are the trouble watch service's.
#include "appmodel/AppModel.h"

#include "appmodel/DeviceSession.h"
#include "appmodel/ShownIssue.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

bool AppModel::isMirroringStopped(const std::string& udid) const {
    if (stoppedUDIDs_.get().contains(udid)) return true;
    if (sessions_.contains(udid) || autoMirror_.get()) return false;
    return !mirrorRequested_.get().contains(udid);
}

std::optional<DeviceIssue> AppModel::issue(const DeviceRecord& device) const {
    const auto found = sessions_.find(device.udid.text());
    const EngineStatus* status = found == sessions_.end() ? nullptr : &found->second->status().get();
    return shownIssue(device, status, allowsNewerOS(device.udid.text()));
}

bool AppModel::allowsNewerOS(const std::string& udid) const { return allowedNewerOS_.get().contains(udid); }

// The issue's case stands for it: what it carries is never reported.
void AppModel::trackIssue(const DeviceIssue& issue, const DeviceRecord& device) {
    const auto key = "issue " + device.udid.text() + " " + std::string(rawValue(issue.kind()));
    if (!recorded.insert(key).second) return;
    if (deviceIssueReported) deviceIssueReported(issue, device);
}

void AppModel::tryNewerOS(const std::string& udid) {
    if (featureUsed) featureUsed("try_newer_os");
    allowedNewerOS_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    mirrorRequested_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); });
    reconcileDevices();
}

void AppModel::reconnect(const std::string& udid) {
    if (featureUsed) featureUsed("reconnect");
    stoppedUDIDs_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    recheck(udid);
}

void AppModel::recheck(const std::string& udid) {
    registry_->recheck(udid);
    if (sessions_.contains(udid))
        restartSession(udid);
    else
        reconcileDevices();
}

std::shared_ptr<DeviceSession> AppModel::selectedSession() const {
    const auto& selected = selectedUDID_.get();
    if (!selected) return nullptr;
    const auto found = sessions_.find(*selected);
    return found == sessions_.end() ? nullptr : found->second;
}

}  // namespace tolvane
