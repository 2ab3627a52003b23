#pragma once
// The server side of one MCP session, apart from any transport: it takes one
// incoming message (or batch) at a time and answers with the messages to send
// back. It carries the lifecycle (initialize with version negotiation, the
// initialized notice, ping), tools/list and tools/call, and cancellation of
// running calls by notifications/cancelled.
//
// receive() blocks while a tool call runs and may be called from several
// threads at once, so that a cancellation can arrive while a call runs. A
// tool call runs in a child task of the caller: cancelling the caller's task
// (a connection going away) cancels the call as well.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/JSONRPC.h"
#include "mcp/MCPProtocolTypes.h"

namespace tolvane {

class MCPProtocolServer {
public:
    struct Configuration {
        std::string name;
        std::string version;
        std::string title;          // sent from revision 2025-06-18 on, when not empty
        std::string instructions;   // left out when empty
        bool toolsListChanged = false;
    };
    using ListToolsHandler = std::function<std::vector<MCPProtocolToolDescription>()>;
    // Tool name and arguments (an object; empty when the call had none),
    // which are the handler's: taken out of the message, not copied. May
    // throw JSONRPCException to answer a protocol error.
    using CallToolHandler =
        std::function<MCPProtocolCallResult(const std::string& name, nlohmann::json arguments)>;
    // A server that passes on the tools of another server answers with what
    // that server gave, untouched: the tools/list result for the client's
    // cursor ({"tools", "nextCursor"}) …
    using ToolPageHandler = std::function<nlohmann::json(const std::optional<std::string>& cursor)>;
    // … and the tools/call result. `arguments` is the call's own: null when
    // it had none. May throw JSONRPCException like CallToolHandler.
    using ForwardedCallHandler = std::function<nlohmann::json(const std::string& name, const nlohmann::json& arguments)>;
    // Told the client's clientInfo object when its initialize is accepted.
    using InitializeHook = std::function<void(const nlohmann::json& clientInfo)>;

    enum class Phase { awaitingInitialize, initializing, operating, stopped };

    explicit MCPProtocolServer(Configuration configuration);
    ~MCPProtocolServer();
    MCPProtocolServer(const MCPProtocolServer&) = delete;
    MCPProtocolServer& operator=(const MCPProtocolServer&) = delete;

    // Install before the first message.
    void setListToolsHandler(ListToolsHandler handler);
    void setCallToolHandler(CallToolHandler handler);
    // These take the place of the two above.
    void setToolPageHandler(ToolPageHandler handler);
    void setForwardedCallHandler(ForwardedCallHandler handler);
    void setInitializeHook(InitializeHook hook);

    // The messages to send back for one incoming message text (a single
    // message or a batch): nothing for notifications, responses and calls the
    // client cancelled; one response, or one array answering a batch.
    std::vector<nlohmann::json> receive(std::string_view text);
    // The same for a message already parsed; hand it over with std::move
    // where nothing reads it afterwards, and its parts are not copied.
    std::vector<nlohmann::json> receiveValue(nlohmann::json message);

    // Cancels the running tool calls, waits until they have ended, and
    // refuses every later request. Idempotent. With `why`, a call it ends is
    // answered with that as its error, not with the cancellation's. Never
    // call it from inside a tool handler: it would wait for itself.
    void stop(std::optional<std::string> why = std::nullopt);

    Phase phase() const;
    // The negotiated revision, once initialize has been answered.
    std::optional<std::string> protocolVersion() const;

private:
    struct RunningCall;

    std::optional<nlohmann::json> answer(JSONRPCMessage& message, bool inBatch);
    nlohmann::json initialize(const nlohmann::json& params);
    nlohmann::json listTools(const nlohmann::json& params);
    std::optional<nlohmann::json> callTool(const nlohmann::json& id, nlohmann::json& params);
    // Takes the call off the running ones: whether its client cancelled it;
    // why stop() ended it, when it did, in `stoppedBecause`.
    bool endCall(const nlohmann::json& id, const RunningCall& call, std::optional<std::string>& stoppedBecause);
    void cancelled(const nlohmann::json& params);
    std::vector<nlohmann::json> receiveBatch(nlohmann::json& batch);
    // One message, alone or of a batch: its answer, if any.
    std::optional<nlohmann::json> receiveOne(nlohmann::json message, bool inBatch);

    const Configuration configuration_;
    ListToolsHandler listTools_;
    CallToolHandler callTool_;
    ToolPageHandler toolPage_;
    ForwardedCallHandler forwardedCall_;
    InitializeHook initializeHook_;

    mutable std::mutex mutex_;
    std::condition_variable callsEnded_;
    Phase phase_ = Phase::awaitingInitialize;
    std::optional<std::string> protocolVersion_;
    std::optional<std::string> stoppedBecause_;  // what the calls stop() ended are told
    // Running tool calls by request id (compared as JSON values, so the text
    // "7" and the number 7 are different ids).
    std::map<nlohmann::json, std::shared_ptr<RunningCall>> running_;
};

}  // namespace tolvane
