#pragma once
// The failures of the client side of MCP itself (its transport, the HTTP
// exchange, answers the protocol does not allow), as opposed to the error
// answers a server gives, which reach the caller as the JSONRPCException
// that carries the server's own error.
//
// Each failure is an internal JSON-RPC error whose message is a short fixed
// text, so that a caller can pass it on as a protocol error or decide from
// the text alone whether a new session may help ("Session expired",
// "Authentication required", "Access forbidden", "Transport not connected",
// "Client connection not initialized", "Server error: 503").
#include <string>

#include "mcp/JSONRPC.h"

namespace tolvane {

class MCPClientError : public JSONRPCException {
  public:
    enum class Kind {
        cannotConnect,       // nothing accepted the connection
        cannotFindHost,      // the host name did not resolve
        timedOut,            // a time limit of the exchange ran out
        network,             // the exchange broke off some other way
        httpStatus,          // the server answered with an HTTP error status
        sessionExpired,      // 404 to a request that named a session
        notConnected,        // the transport is closed, or the peer went away
        notInitialized,      // a request before the handshake
        invalidResponse,     // an answer the protocol does not allow
        unsupportedVersion,  // the server chose a protocol revision we do not speak
    };

    static constexpr const char* notConnectedText = "Transport not connected";
    static constexpr const char* notInitializedText = "Client connection not initialized";
    static constexpr const char* sessionExpiredText = "Session expired";

    // httpStatus is 0 and body empty when no HTTP answer came.
    MCPClientError(Kind kind, const std::string& message, int httpStatus = 0, std::string body = {});

    // "Transport not connected".
    static MCPClientError notConnected() { return {Kind::notConnected, notConnectedText}; }

    // The error for an HTTP error status: "Session expired" for a 404 to a
    // request that carried a session id, "Authentication required" (401),
    // "Access forbidden" (403), "Server error: <status>" (5xx), else
    // "HTTP error <status>" followed by the server's own message when the
    // body is a JSON-RPC error.
    static MCPClientError fromHTTPStatus(int status, std::string body, bool hadSession);

    Kind kind() const { return kind_; }
    int httpStatus() const { return httpStatus_; }
    const std::string& body() const { return body_; }

  private:
    Kind kind_;
    int httpStatus_;
    std::string body_;
};

}  // namespace tolvane
