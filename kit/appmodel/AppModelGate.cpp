// The tool-call gate for callers that hold the model weakly, and whether
// downloaded updates install by themselves.
#include "appmodel/AppModel.h"

#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalGate.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

std::optional<std::string> AppModel::authorizeWeakly(const std::weak_ptr<AppModel*>& model,
                                                     const ApprovalQuestion& question, bool commandLine) {
    std::optional<ApprovalGate> gate;
    MainQueue::sync([&] {
        if (auto self = model.lock()) gate.emplace((*self)->toolCalls_->approvalGate());
    });
    // An approval nobody can give is no approval: a call still under way
    // while the app quits must not act unasked.
    if (!gate) return std::string("Tolvane is quitting.");
    return gate->authorize(question, commandLine);
}

bool AppModel::installUpdates() const {
    // Updates can't install by themselves while nothing checks for them.
    if (defaults_->boolean("SUEnableAutomaticChecks") == false) return false;
    return defaults_->boolean("SUAutomaticallyUpdate").value_or(false);
}

void AppModel::setInstallUpdates(bool value) {
    const bool before = installUpdates();
    if (setInstallsUpdates) {
        setInstallsUpdates(value);
    } else {
        if (value) defaults_->set("SUEnableAutomaticChecks", true);
        defaults_->set("SUAutomaticallyUpdate", value);
    }
    if (value != before) track("auto_install", value);
}

}  // namespace tolvane
