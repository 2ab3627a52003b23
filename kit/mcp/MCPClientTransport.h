#pragma once
// What the MCP client needs of a transport: messages out, messages in, and
// the end of the connection. The HTTP transport and the stdio transport
// both serve.
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

class MCPClientTransport {
  public:
    // One message from the peer (a response, a notification or a request;
    // a batch arrives as its messages one by one).
    using MessageHandler = std::function<void(const nlohmann::json& message)>;
    // The peer can send nothing more; called at most once.
    using CloseHandler = std::function<void()>;

    virtual ~MCPClientTransport() = default;

    // Install before connect(). Handlers run on the transport's threads and
    // must not block for long.
    virtual void setHandlers(MessageHandler onMessage, CloseHandler onClose) = 0;
    virtual void connect() = 0;
    // Sends one message (or batch). Blocks until it is handed over: on HTTP,
    // until the answers to the requests it carries have been read and passed
    // to the message handler. `sent`, when given, is called once the message
    // has left (on HTTP, when the request body has gone out, long before the
    // answer), so that what the caller sends next cannot overtake it.
    // Callable from several threads at once. Throws MCPClientError, or
    // CancellationError when the calling task is cancelled.
    virtual void send(const nlohmann::json& message, const std::function<void()>& sent) = 0;
    void send(const nlohmann::json& message) { send(message, {}); }
    // The revision that initialize settled on, for transports that announce it.
    virtual void setProtocolVersion(const std::string& /*version*/) {}
    // Stops everything under way (from any thread); later sends fail with
    // "Transport not connected". Idempotent.
    virtual void disconnect() = 0;
};

}  // namespace tolvane
