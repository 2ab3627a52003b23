#pragma once
// What the app-side CLI server needs of the app: the agent host the tools
// run against, the tool gate in the command-line tool's wording, the activity
// log, and the MCP server's state and switch. Every requirement runs on the
// main thread except authorizeToolCall, which waits for the user and so runs
// on the request's own thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flows/FlowRecordedCall.h"
#include "toolfacts/ApprovalQuestion.h"

namespace tolvane {

class AgentHost;
struct CLIToolResult;
struct MCPActivity;

// The app's MCP server as the command-line tool reports it.
struct CLIMCPStatus {
    bool enabled = false;  // the user's switch (always on headless)
    bool running = false;  // a server serves now; one still starting does not count
    int port = 0;
    std::string url;                   // given whether or not a server runs
    std::optional<std::string> error;  // the last start or run failure

    bool operator==(const CLIMCPStatus&) const = default;
};

class CLIHost {
  public:
    virtual ~CLIHost() = default;

    // The host the tool handlers act through; the command-line server's own
    // tool server keeps it for its whole life.
    virtual std::shared_ptr<AgentHost> agentHost() = 0;
    // Nothing: the action may run; else the sentence the call ends with.
    virtual std::optional<std::string> authorizeToolCall(const ApprovalQuestion& question) = 0;
    virtual void record(const MCPActivity& row) = 0;
    virtual CLIMCPStatus mcpStatus() = 0;
    virtual void setMCPEnabled(bool enabled) = 0;
    // The logged calls as flow steps, oldest first.
    virtual std::vector<FlowRecordedCall> recordedCalls() = 0;
    // Puts the device the user removed from the list, named by its name or
    // UDID, back on it: the sentence that says so, with the device's name
    // and UDID. Throws TolvaneError when no removed device, or several, fit.
    // An empty name lists the removed devices instead (names and UDIDs
    // under "devices" in the data).
    virtual CLIToolResult addBack(const std::string& device) = 0;
};

}  // namespace tolvane
