#pragma once
// An MCP client over any client transport: the handshake (initialize with
// our newest revision, a check that the server answered a revision we
// speak, then notifications/initialized), ping, tools/list page by page or
// whole, tools/call, cancellation of a request by its id, and disconnection.
//
//   MCPClient client(transport, {"tolvane", "0.1.0"});
//   auto server = client.initialize();
//   auto tools = client.listAllTools();
//   auto result = client.callTool("echo", {{"text", "hi"}});
//
// Every call blocks its thread and may be made from several threads at
// once. An error answer of the server is thrown as the JSONRPCException
// that carries it; failures of the client side are MCPClientError
// ("Client connection not initialized" before the handshake, "Transport not
// connected" after disconnection or once the peer has gone); a cancelled
// calling task ends the wait with CancellationError.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/MCPClientTypes.h"

namespace tolvane {

class MCPClientTransport;
struct JSONRPCMessage;

// A tools/call on its way: its request id at once, its result when it comes.
class MCPClientPendingCall {
  public:
    const nlohmann::json& id() const { return id_; }
    // Blocks until the answer comes. A cancelled calling task stops waiting
    // with CancellationError and leaves the request running: cancel it with
    // MCPClient::cancel() when it is no longer wanted.
    MCPClientCallResult result() const;

  private:
    friend class MCPClient;
    nlohmann::json id_;
    Waiter<nlohmann::json> answer_;
};

class MCPClient {
  public:
    struct Info {
        std::string name;
        std::string version;
        std::string title;  // left out when empty
    };
    // A message the server sends of its own accord.
    using NotificationHandler = std::function<void(const JSONRPCMessage& notification)>;

    MCPClient(std::shared_ptr<MCPClientTransport> transport, Info info);
    // Disconnects.
    ~MCPClient();
    MCPClient(const MCPClient&) = delete;
    MCPClient& operator=(const MCPClient&) = delete;

    // Install before initialize(); called on the transport's threads. The
    // server's requests are answered here: ping with an empty result, any
    // other method as not found.
    void setNotificationHandler(NotificationHandler handler);

    // Connects the transport and runs the handshake. A server that chose a
    // revision we do not speak is disconnected (MCPClientError
    // unsupportedVersion); an answer without the required fields is an
    // MCPClientError invalidResponse.
    MCPClientInitializeResult initialize();
    std::optional<MCPClientInitializeResult> initializeResult() const;

    void ping();
    MCPClientToolPage listTools(const std::optional<std::string>& cursor = std::nullopt);
    // Every page, following the cursors; a cursor the server hands out twice
    // would never end, and fails as an invalid response.
    std::vector<MCPClientTool> listAllTools();

    // Sends tools/call (arguments: an object, or null for none) and returns
    // once the request is on its way.
    MCPClientPendingCall startToolCall(const std::string& name, const nlohmann::json& arguments);
    // Sends tools/call and waits for its result. When the calling task is
    // cancelled meanwhile the server is told with notifications/cancelled
    // giving `cancelReason` (none when empty), once the request has gone.
    MCPClientCallResult callTool(const std::string& name, const nlohmann::json& arguments,
                                 const std::string& cancelReason = "Cancelled by the client");
    // Tells the server that the request is no longer wanted (the reason is
    // left out when empty), stops the wait for it with CancellationError and
    // stops its exchange. Nothing happens when the request has already been
    // answered. Throws the transport's failure to send the notice.
    void cancel(const nlohmann::json& requestId, const std::string& reason);

    // Stops the transport; waiting requests fail with "Transport not
    // connected", and so does every later call. Idempotent.
    void disconnect();

    const std::shared_ptr<MCPClientTransport>& transport() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tolvane
