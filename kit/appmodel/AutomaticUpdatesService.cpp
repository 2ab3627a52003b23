// What the update controller asks of the app before it installs an update
// by itself, and the switch of automatic installing.
#include "appmodel/AutomaticUpdatesService.h"

#include "approvals/ApprovalCenter.h"
#include "approvals/HandoffCenter.h"
#include "build/BuildRunner.h"
#include "foundation/UserDefaults.h"
#include "updates/UpdateTiming.h"

namespace tolvane {

AutomaticUpdatesService::AutomaticUpdatesService(Needs needs) : needs_(std::move(needs)) {}

AutomaticUpdatesService::~AutomaticUpdatesService() = default;

bool AutomaticUpdatesService::installUpdates() const {
    // Updates can't install by themselves while nothing checks for them.
    if (needs_.defaults->boolean("SUEnableAutomaticChecks") == false) return false;
    return needs_.defaults->boolean("SUAutomaticallyUpdate").value_or(false);
}

void AutomaticUpdatesService::setInstallUpdates(bool value) {
    const bool before = installUpdates();
    if (setInstallsUpdates) {
        setInstallsUpdates(value);
    } else {
        if (value) needs_.defaults->set("SUEnableAutomaticChecks", true);
        needs_.defaults->set("SUAutomaticallyUpdate", value);
    }
    if (value != before && needs_.installChanged) needs_.installChanged(value);
}

AutomaticInstall::Activity AutomaticUpdatesService::activity() const {
    AutomaticInstall::Activity activity;
    activity.toolsRunning = needs_.toolCallsRunning();
    activity.lastToolCall = needs_.lastToolCall();
    activity.recordings = needs_.recordings();
    activity.waitingForUser =
        static_cast<int>(needs_.approvals->pending().get().size() + needs_.handoff->pending().size());
    activity.working = (needs_.buildRunner && needs_.buildRunner->isRunning()) || needs_.creatingEmulators();
    activity.mirrorOnScreen = needs_.mirrorOnScreen();
    return activity;
}

}  // namespace tolvane
