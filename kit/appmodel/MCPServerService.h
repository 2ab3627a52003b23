#pragma once
// The app's MCP server: one server at a time, started on a worker and
// stopped before the next one listens, with the endpoint file (port, token,
// enabled), through which agents and the command-line tool find it,
// rewritten at every change. Tells the serving server, the last failure and
// an endpoint file that couldn't be written as ModelProperty fields; learns
// the setting, the token, the quit, the agents' tools, the gate and the
// activity log through what the model hands it. Lives on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"
#include "foundation/Task.h"

namespace tolvane {

class AgentHost;
class ApprovalGate;
class MCPServer;
struct CLIMCPStatus;
struct MCPActivity;
struct MCPToolList;

class MCPServerService {
  public:
    // What the service needs from the rest of the app.
    struct Needs {
        // A headless run always serves, whatever the setting says.
        bool headless = false;
        // The port the server listens on (0: one the system picks).
        std::function<std::uint16_t()> port;
        // The MCP setting, and switching it (as the command-line tool does).
        std::function<bool()> enabled;
        std::function<void(bool)> setEnabled;
        // The bearer token, and storing a new one.
        std::function<std::string()> token;
        std::function<void(std::string)> storeToken;
        // Whether the model has started its services, and whether the app quits.
        std::function<bool()> started;
        std::function<bool()> quitting;
        // The host the agents' tools reach the app through; none: no tools.
        std::function<std::shared_ptr<AgentHost>()> agentHost;
        // The gate the server's calls share, and the log of finished calls.
        std::function<ApprovalGate()> approvalGate;
        std::function<void(MCPActivity)> record;
        // Told the client name of each agent that connects.
        std::function<void(const std::string&)> agentConnected;
        // What sees each row on the call's thread before it is recorded
        // (ToolCallService::onRowMade); taken as the server starts.
        std::function<std::function<void(const MCPActivity&)>()> rowMade;
        // What the user was told of the settings file, when something was
        // (UserDefaults::fileTrouble), for agents too.
        std::function<std::optional<std::string>()> settingsTrouble;
    };

    explicit MCPServerService(Needs needs);
    MCPServerService(const MCPServerService&) = delete;
    MCPServerService& operator=(const MCPServerService&) = delete;

    // The MCP server that started and serves, when there is one (observed:
    // set once a start succeeded, none after every stop).
    const std::shared_ptr<MCPServer>& mcpServer() const { return mcpServer_.get(); }
    ModelProperty<std::shared_ptr<MCPServer>>& mcpServerProperty() { return mcpServer_; }
    // The last failure to start or to keep serving, in the user's language;
    // cleared by a successful start and by switching MCP off.
    const ModelProperty<std::optional<std::string>>& mcpError() const { return mcpError_; }
    ModelProperty<std::optional<std::string>>& mcpError() { return mcpError_; }
    // Why the endpoint file couldn't be written; nothing once it is. The
    // model's tick writes it again every 2 seconds meanwhile
    // (retryMCPEndpoint).
    const ModelProperty<std::optional<std::string>>& mcpEndpointProblem() const {
        return mcpEndpointProblem_;
    }
    ModelProperty<std::optional<std::string>>& mcpEndpointProblem() { return mcpEndpointProblem_; }
    // Starts or stops the server to match the setting (always on headless);
    // nothing before the model started or once the app is quitting.
    void updateMCPServer();
    // Stops whatever server is starting or serving and rewrites the endpoint
    // file at once; `stopped` runs on the main thread once every stopped
    // server has let go of its port.
    void stopMCPServer(std::function<void()> stopped = {});
    // Writes the endpoint file and the tool list again when they couldn't
    // be written.
    void retryMCPEndpoint();
    // A new bearer token; a running server demands it from its next request
    // on, without a restart.
    void newMCPToken();
    // The address agents connect to.
    std::string mcpURL() const;
    // The server's state as the command-line tool reports it.
    CLIMCPStatus mcpStatus() const;
    // The command-line tool's switch: assigns the setting only when it differs.
    void setMCPEnabled(bool value);

    // Writes the MCP endpoint file (the port a server listens on now, if
    // any; token; enabled); answers why it couldn't, or nothing.
    std::function<std::optional<std::string>(std::optional<std::uint16_t>, const std::string&, bool)>
        writeEndpoint;
    // Writes the cached tool list beside the endpoint file; answers why it
    // couldn't, or nothing.
    std::function<std::optional<std::string>(const MCPToolList&)> writeToolList;

  private:
    void startMCPServer();
    void mcpStartSucceeded(const std::shared_ptr<MCPServer>& server);
    void mcpStartFailed(const std::shared_ptr<MCPServer>& server, std::exception_ptr error);
    void mcpServerFailed(const std::shared_ptr<MCPServer>& server, std::exception_ptr error);
    void writeMCPEndpoint(bool enabled);
    void writeMCPToolList(std::shared_ptr<const MCPToolList> list);
    std::optional<std::uint16_t> mcpListeningPort() const;
    bool mcpWanted() const { return needs_.enabled() || needs_.headless; }

    Needs needs_;
    ModelProperty<std::shared_ptr<MCPServer>> mcpServer_;
    ModelProperty<std::optional<std::string>> mcpError_;
    ModelProperty<std::optional<std::string>> mcpEndpointProblem_;
    // The tool list still to be written, and why it couldn't be.
    std::shared_ptr<const MCPToolList> unwrittenToolList_;
    std::optional<std::string> toolListProblem_;
    // Callbacks keep a weak_ptr to this and check it on the main thread,
    // where the service is also destroyed: a service that is gone is skipped.
    std::shared_ptr<MCPServerService*> self_ = std::make_shared<MCPServerService*>(this);
    // The server being started, not yet serving.
    std::shared_ptr<MCPServer> starting_;
    // Valid exactly while a start is under way.
    Task<> startTask_;
    // Finishes once the last stop is complete; a later start waits for it
    // before it listens, so a restart never races the old listener.
    Task<> stopTask_;
    // What the endpoint file should say (enabled) while it couldn't be
    // written, for the next try.
    bool endpointEnabled_ = false;
};

}  // namespace tolvane
