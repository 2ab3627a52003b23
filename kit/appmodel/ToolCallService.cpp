// The tool-call gate, the activity log of finished calls and the record of
// recent agent use that idle handling and updates read.
#include "appmodel/ToolCallService.h"

#include <algorithm>
#include <chrono>

#include "approvals/ApprovalGate.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "registry/DeviceRegistry.h"
#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

ToolCallService::ToolCallService(Needs needs) : needs_(std::move(needs)) {}

ApprovalGate ToolCallService::approvalGate() {
    std::weak_ptr<ToolCallService*> weak = self_;
    // Weakly, since the MCP server keeps its gate as long as it lives: the
    // registry goes with the model, on the main thread.
    std::weak_ptr<DeviceRegistry> registry = needs_.registry;
    return ApprovalGate(
        needs_.approvals, needs_.headless,
        [registry](double seconds) {
            if (auto listing = registry.lock()) listing->waitUntilListed(seconds);
        },
        // The gate calls this on the main thread, where the service may be gone.
        [weak] {
            auto self = weak.lock();
            if (self && (*self)->showApprovals) (*self)->showApprovals();
        },
        canAskUser);
}

std::optional<std::string> ToolCallService::authorizeToolCall(const ApprovalQuestion& question,
                                                              bool commandLine) {
    return approvalGate().authorize(question, commandLine);
}

void ToolCallService::noteUse(const DeviceRecord& device) {
    const auto now = needs_.clock->now();
    if (MainQueue::isMainThread()) return markUse(device, now);
    bool first = false;
    {
        std::lock_guard lock(notedUses_->mutex);
        first = notedUses_->devices.empty();
        // A device noted already keeps its record: only the time moves.
        if (const auto noted = notedUses_->devices.find(device.udid.text());
            noted != notedUses_->devices.end())
            noted->second.second = now;
        else
            notedUses_->devices.emplace(device.udid.text(), std::pair(device, now));
    }
    if (!first) return;  // a turn is already on its way
    MainQueue::post([weak = std::weak_ptr<ToolCallService*>(self_)] {
        if (const auto self = weak.lock()) (*self)->markNotedUses();
    });
}

void ToolCallService::markNotedUses() {
    decltype(NotedUses::devices) noted;
    {
        std::lock_guard lock(notedUses_->mutex);
        noted.swap(notedUses_->devices);
    }
    for (const auto& [udid, use] : noted) markUse(use.first, use.second);
}

void ToolCallService::markUse(const DeviceRecord& device, WallTime at) {
    lastToolUse[device.udid.text()] = at;
    if (onUse) onUse(device);
}

void ToolCallService::record(MCPActivity row) {
    // The row reaches the main thread after the agent has its answer, and
    // on a busy machine may come well after: the call counts from when it
    // ended, so a device idle since is idle from then on, not from when the
    // row came.
    const auto now = needs_.clock->now();
    const auto ended = std::min(now, row.date + std::chrono::milliseconds(row.durationMs));
    lastToolCall = ended;
    if (row.deviceUDID) lastToolUse[*row.deviceUDID] = ended;
    if (onActivity) onActivity(row);
    if (needs_.toolCallReported) needs_.toolCallReported(row.tool, row.isError);
    activity_.value_.modify([&](std::deque<MCPActivity>& rows) { rows.push_front(std::move(row)); });
    if (activity_.get().size() > activityLimit)
        activity_.value_.modify(
            [](std::deque<MCPActivity>& rows) { rows.erase(rows.begin() + activityLimit, rows.end()); });
    // Every row enters at the front, so only the one that just became the
    // oldest of those that keep images can still hold any beyond them.
    if (activity_.get().size() > imagesKept && !activity_.get()[imagesKept].images.empty())
        activity_.value_.modify([](std::deque<MCPActivity>& rows) { rows[imagesKept].images.clear(); });
}

void ToolCallService::recordMade(MCPActivity row) {
    if (onRowMade) onRowMade(row);
    record(std::move(row));
}

void ToolCallService::clearActivity() {
    activity_.value_.modify([](std::deque<MCPActivity>& rows) { rows.clear(); });
}

std::vector<FlowRecordedCall> ToolCallService::recordedCalls() const {
    // A name that several devices have now names none of them in a flow.
    std::map<std::string, int> named;
    for (const auto& device : needs_.registry->devices()) ++named[device.name];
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
