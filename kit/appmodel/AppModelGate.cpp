// The tool-call gate for callers that hold the model weakly.
#include "appmodel/AppModel.h"

#include "appmodel/ToolCallService.h"
#include "approvals/ApprovalGate.h"
#include "foundation/MainQueue.h"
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

}  // namespace tolvane
