#pragma once
// The bridge's one MCP client session with the app's loopback server: found
// through the endpoint file, shared by every request of the agent, made at
// most once at a time (callers share the attempt under way), renewed once
// when a call finds it broken, and ended with DELETE when the agent is gone.
//
// Every HTTP request to the app carries the bearer token, X-Tolvane-Client
// (one UUID for the process) and, once the agent has said who it is,
// X-Tolvane-Agent.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "AppLauncher.h"
#include "BridgeSupport.h"
#include "foundation/Lock.h"
#include "foundation/Waiter.h"
#include "mcp/MCPClientTypes.h"
#include "mcp/MCPEndpointFile.h"

namespace tolvane {
class MCPClient;
class MCPClientHTTPTransport;
}  // namespace tolvane

namespace tolvane::bridge {

using AgentName = Protected<std::optional<std::string>>;

class AppConnection : public std::enable_shared_from_this<AppConnection> {
  public:
    struct Settings {
        std::filesystem::path endpointFile;
        std::string clientID;
        std::shared_ptr<AgentName> agentName;
        BridgeLog log;
        // Starts the app and waits for it (AppLauncher::startAppAndWait).
        std::function<std::optional<MCPEndpoint>(const AppLauncher::EndpointReader&)> startAppAndWait;
        // Which app a connection reached (its endpoint's process, and
        // whether this bridge started it), in a sentence; none: not told.
        std::function<std::string(std::int32_t pid, bool startedHere)> describeApp;
    };
    using Reconnected = std::function<void(const std::shared_ptr<MCPClient>& client)>;

    static std::shared_ptr<AppConnection> create(Settings settings);

    // Run with the new client after every connection but the first, on a
    // task of its own. Set once, before any connection.
    void setReconnected(Reconnected reconnected);

    // The endpoint file as it is now; a file others could read or write is
    // none (and says why once on standard error).
    std::optional<MCPEndpoint> readEndpoint() const;

    // The connected client, connecting when there is none. Only `launch`
    // may start the app. Throws offMessage, notRunningMessage,
    // cannotStartMessage or the handshake's failure.
    std::shared_ptr<MCPClient> connectedClient(bool launch);
    // Forwards a tool call as given (arguments null when it had none) and
    // returns the app's result. A broken session is renewed and the call
    // sent again, once. A cancelled calling task cancels the request at the
    // app ("Cancelled by the agent").
    nlohmann::json callTool(const std::string& name, const nlohmann::json& arguments);
    // Forgets a client that failed, unless another caller replaced it already.
    void drop(const std::shared_ptr<MCPClient>& client);
    // Ends the app-side session with DELETE; never fails.
    void closeSession();

    bool hasClient() const;
    // Settings.describeApp's sentence for the app the last connection
    // reached; empty before one, or when it names no process.
    std::string reachedApp() const;
    // What the app the last connection reached told its user of its
    // settings (MCPEndpoint::settingsTrouble); none before one, or when
    // it said nothing.
    std::optional<std::string> settingsTrouble() const;
    std::optional<MCPClientInitializeResult> initializeResult() const;

    // An endpoint whose server answers. A switched-off server of a running
    // app throws offMessage; otherwise, without `launch`, nothing answering
    // throws notRunningMessage, and with it the app is started and awaited:
    // nothing when it couldn't be or didn't come up.
    // `started` (when given) says whether the app was started for it.
    std::optional<MCPEndpoint> reachableEndpoint(bool launch, bool* started = nullptr);

  private:
    struct Attempt {
        bool mayLaunch = false;
        Waiter<std::shared_ptr<MCPClient>> outcome;
    };

    explicit AppConnection(Settings settings);
    std::shared_ptr<MCPClient> connect(bool launch);
    nlohmann::json forward(const std::shared_ptr<MCPClient>& client, const std::string& name,
                           const nlohmann::json& arguments);

    const Settings settings_;
    mutable std::mutex mutex_;
    std::shared_ptr<MCPClient> client_;
    std::shared_ptr<MCPClientHTTPTransport> transport_;
    std::optional<MCPEndpoint> endpoint_;
    std::optional<MCPClientInitializeResult> initializeResult_;
    std::shared_ptr<Attempt> connecting_;
    bool hasConnected_ = false;
    std::string reachedApp_;
    Reconnected reconnected_;
    mutable Protected<std::string> lastRefusal_;
};

// Whether a new session may help after this failure: nothing took the
// connection, or the app's server forgot or refused our session.
bool shouldReconnect(const std::exception& error);

}  // namespace tolvane::bridge
