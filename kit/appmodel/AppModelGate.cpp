// The tool-call gate, the activity log of finished calls and the record of
// recent agent use that idle handling and updates read.
#include "appmodel/AppModel.h"

#include <map>

#include "appmodel/AppModelMCPSlot.h"
#include "approvals/ApprovalGate.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "toolfacts/ApprovalQuestion.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

ApprovalGate AppModel::approvalGate() {
    std::weak_ptr<AppModel*> weak = mcp_->self;
    // Weakly, since the MCP server keeps its gate as long as it lives: the
    // registry goes with the model, on the main thread.
    std::weak_ptr<DeviceRegistry> registry = registry_;
    return ApprovalGate(
        approvals_, isHeadless,
        [registry](double seconds) {
            if (auto listing = registry.lock()) listing->waitUntilListed(seconds);
        },
        // The gate calls this on the main thread, where the model may be gone.
        [weak] {
            auto self = weak.lock();
            if (self && (*self)->showApprovals) (*self)->showApprovals();
        },
        canAskUser);
}

std::optional<std::string> AppModel::authorizeToolCall(const ApprovalQuestion& question, bool commandLine) {
    return approvalGate().authorize(question, commandLine);
}

std::optional<std::string> AppModel::authorizeWeakly(const std::weak_ptr<AppModel*>& model,
                                                     const ApprovalQuestion& question, bool commandLine) {
    std::optional<ApprovalGate> gate;
    MainQueue::sync([&] {
        if (auto self = model.lock()) gate.emplace((*self)->approvalGate());
    });
    // An approval nobody can give is no approval: a call still under way
    // while the app quits must not act unasked.
    if (!gate) return std::string("Tolvane is quitting.");
    return gate->authorize(question, commandLine);
}

void AppModel::record(MCPActivity row) {
    const auto now = clock_->now();
    lastToolCall = now;
    if (row.deviceUDID) lastToolUse[*row.deviceUDID] = now;
    if (onActivity) onActivity(row);
    if (toolCallReported) toolCallReported(row.tool, row.isError);
    activity_.value_.modify([&](std::deque<MCPActivity>& rows) { rows.push_front(std::move(row)); });
    if (activity_.get().size() > activityLimit)
        activity_.value_.modify(
            [](std::deque<MCPActivity>& rows) { rows.erase(rows.begin() + activityLimit, rows.end()); });
    // Every row enters at the front, so only the one that just became the
    // oldest of those that keep images can still hold any beyond them.
    if (activity_.get().size() > imagesKept && !activity_.get()[imagesKept].images.empty())
        activity_.value_.modify([](std::deque<MCPActivity>& rows) { rows[imagesKept].images.clear(); });
}

void AppModel::clearActivity() {
    activity_.value_.modify([](std::deque<MCPActivity>& rows) { rows.clear(); });
}

std::vector<FlowRecordedCall> AppModel::recordedCalls() const {
    // A name that several devices have now names none of them in a flow.
    std::map<std::string, int> named;
    for (const auto& device : registry_->devices()) ++named[device.name];
    std::vector<FlowRecordedCall> calls;
    const auto& rows = activity_.get();
    calls.reserve(rows.size());
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        calls.push_back(row->recordedCall());
        auto& call = calls.back();
        if (call.deviceName && named[*call.deviceName] > 1) call.deviceNameShared = true;
    }
    return calls;
}

}  // namespace tolvane
