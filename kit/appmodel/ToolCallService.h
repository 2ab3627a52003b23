#pragma once
// The gate every risky tool call passes, and the log of finished calls.
// The gate lets a call run, or asks the user through the approval centre
// (once the devices are listed) and answers the sentence a refused call
// ends with. The log keeps the newest calls (activity(), observed), when the
// last call came and when an agent's call last named each device, which
// idle handling and updates read. Lives on the main thread, except the
// gate, which waits on the calling tool's thread.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appmodel/ModelProperty.h"
#include "devices/DeviceRecord.h"
#include "flows/FlowRecordedCall.h"
#include "mcp/MCPActivity.h"

namespace tolvane {

class ApprovalCenter;
class ApprovalGate;
class Clock;
class DeviceRegistry;
struct ApprovalQuestion;

class ToolCallService {
  public:
    using WallTime = std::chrono::system_clock::time_point;

    // What the service needs from the rest of the app.
    struct Needs {
        // Where the user is asked; held weakly by the gates handed out.
        std::shared_ptr<ApprovalCenter> approvals;
        // Whether the user answers in the terminal rather than a window.
        bool headless = false;
        // Waited for before a question (its first listing), and the names of
        // the devices the logged calls used.
        std::shared_ptr<DeviceRegistry> registry;
        // Whose time a call is logged at.
        std::shared_ptr<Clock> clock;
        // Told the tool and whether it failed of every logged call.
        std::function<void(const std::string&, bool)> toolCallReported;
    };

    explicit ToolCallService(Needs needs);
    ToolCallService(const ToolCallService&) = delete;
    ToolCallService& operator=(const ToolCallService&) = delete;

    // ---- The gate
    // The gate of the app's approval centre, for one call or for a server's
    // calls; it holds the service weakly.
    ApprovalGate approvalGate();
    // Whether a risky action may run: nothing when it may, else the sentence
    // the call ends with (the command-line tool's wording when
    // `commandLine`). Waits for the device list and the user's answer, so it
    // is called on the tool's own thread, never on the main thread.
    std::optional<std::string> authorizeToolCall(const ApprovalQuestion& question, bool commandLine = false);
    // Brings the approval sheet forward as a request comes, where a window
    // already shows it; none by default.
    std::function<void()> showApprovals;
    // The user asked to see what waits (a request's notification opened):
    // the window that shows the approvals, opened if it is closed, with the
    // keyboard. None by default: showApprovals serves.
    std::function<void()> openApprovals;
    // Whether anyone can answer an approval now; called on the calling
    // tool's thread. Set before the servers start; none: someone can (the
    // window).
    std::function<bool()> canAskUser;

    // ---- The activity log
    // Finished calls, newest first: at most activityLimit rows, and only the
    // imagesKept newest keep their images. A deque, so that a new row costs
    // no move of every older one.
    const ModelProperty<std::deque<MCPActivity>>& activity() const { return activity_; }
    void record(MCPActivity row);
    void clearActivity();
    // The logged calls as flow steps, oldest first.
    std::vector<FlowRecordedCall> recordedCalls() const;
    static constexpr std::size_t activityLimit = 300;
    static constexpr std::size_t imagesKept = 20;
    // Sees every activity row when it is recorded; none by default.
    std::function<void(const MCPActivity&)> onActivity;
    // Sees every row as it is made, on the thread that made it, before the
    // main thread records it: the headless console writes a call's line
    // here, so that agents calling at once don't take turns on the main
    // thread for it. Set on the main thread before the MCP server starts
    // (the server keeps the one it found); none by default.
    std::function<void(const MCPActivity&)> onRowMade;
    // A row made on the main thread (a command-line call's): shown to
    // onRowMade, then recorded.
    void recordMade(MCPActivity row);
    // When the last tool call was recorded (clearing the log keeps it);
    // recording a call that used a device also sets lastToolUse.
    std::optional<WallTime> lastToolCall;
    // When an agent's tool call last named each device.
    std::map<std::string, WallTime> lastToolUse;
    // Notes, on any thread, that an agent's call named the device: the main
    // thread takes every note that came meanwhile in one turn, sets
    // lastToolUse and hands each device noted to onUse once, so that agents
    // calling at once don't each wake it.
    void noteUse(const DeviceRecord& device);
    // Told on the main thread of each device noteUse noted; none by default.
    std::function<void(const DeviceRecord&)> onUse;

  private:
    Needs needs_;
    // What the gates' callbacks hold weakly: with the service gone, nothing
    // more is shown.
    std::shared_ptr<ToolCallService*> self_ = std::make_shared<ToolCallService*>(this);
    ModelProperty<std::deque<MCPActivity>> activity_;
    // The devices noted since the main thread last took them, with when.
    struct NotedUses {
        std::mutex mutex;
        std::map<std::string, std::pair<DeviceRecord, WallTime>> devices;
    };
    std::shared_ptr<NotedUses> notedUses_ = std::make_shared<NotedUses>();
    void markNotedUses();
    void markUse(const DeviceRecord& device, WallTime at);
};

}  // namespace tolvane
