#pragma once
// The HTTP side of one MCP session: POST carries client messages and is
// answered as JSON or as an event stream, GET opens the stream on which the
// server may speak first, DELETE ends the session. Every answer names the
// session in the "Mcp-Session-Id" header.
//
// Requests of one session may arrive on several connections at once (a call
// running while its cancellation comes in); handleRequest() blocks while
// the answer is produced. Hold the transport in a shared_ptr.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <nlohmann/json_fwd.hpp>
#include "mcp/HTTPRequest.h"
#include "mcp/HTTPResponse.h"

namespace tolvane {

class MCPProtocolServer;

class StreamableHTTPTransport : public std::enable_shared_from_this<StreamableHTTPTransport> {
  public:
    static constexpr const char* sessionHeader = "Mcp-Session-Id";
    static constexpr const char* protocolVersionHeader = "MCP-Protocol-Version";

    StreamableHTTPTransport(std::string sessionId, std::shared_ptr<MCPProtocolServer> server);
    ~StreamableHTTPTransport();
    StreamableHTTPTransport(const StreamableHTTPTransport&) = delete;
    StreamableHTTPTransport& operator=(const StreamableHTTPTransport&) = delete;

    const std::string& sessionId() const { return sessionId_; }

    HTTPResponse handleRequest(const HTTPRequest& request);
    // The same for a request whose body the caller has read as JSON already
    // (a discarded value for one that isn't JSON): `body` stands for the
    // request's bytes, which are not looked at, and is taken.
    HTTPResponse handleRequest(const HTTPRequest& request, nlohmann::json&& body);

    // Ends the open GET stream, cancels running calls (answered with `why`
    // when given) and refuses every later request. Idempotent; never call
    // it from inside a tool handler.
    void disconnect(std::optional<std::string> why = std::nullopt);
    bool isDisconnected() const;

  private:
    HTTPResponse route(const HTTPRequest& request, nlohmann::json* body);
    HTTPResponse post(const HTTPRequest& request, nlohmann::json* body);
    HTTPResponse get(const HTTPRequest& request);
    HTTPResponse withSession(HTTPResponse response) const;

    const std::string sessionId_;
    const std::shared_ptr<MCPProtocolServer> server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool disconnected_ = false;
    bool streamOpen_ = false;
};

}  // namespace tolvane
