#pragma once
// The client side of MCP's Streamable HTTP transport, on libcurl. Every
// message goes out as its own POST to the endpoint URL; the answers to the
// requests in it come back as a JSON body or as an event stream, on which
// the server may also send notifications and requests of its own before
// it answers. The transport keeps the session id the server gives with its
// initialize answer and names it on every later request, together with the
// negotiated protocol revision; terminateSession() ends the session with
// DELETE.
//
//   MCPClientHTTPTransport::Options options;
//   options.url = "http://127.0.0.1:47823/mcp";
//   options.requestHeaders = [] { return MCPClientHTTPTransport::Headers{{"Authorization", "Bearer …"}}; };
//   auto transport = std::make_shared<MCPClientHTTPTransport>(options);
//
// Failures are MCPClientError: HTTP error statuses with the status and body
// (a 404 to a request that named a session means the session expired, and
// the id is forgotten so that a new initialize opens a new one), time-outs,
// connection failures. A request under way stops when the calling task is
// cancelled (CancellationError) or when disconnect() is called from another
// thread ("Transport not connected").
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/MCPClientTransport.h"

namespace tolvane {

class MCPClientHTTPTransport : public MCPClientTransport {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        std::string url;
        // Called for every HTTP request the transport sends, on the sending
        // thread; the headers it gives are added to the request, and one
        // named like a header of the transport's own (compared without
        // regard to case) takes its place.
        std::function<Headers()> requestHeaders;
        // Called for every connection once it is made and before anything
        // goes out on it (a request on a connection an earlier one left
        // open is not checked again); false stops the request, which then
        // fails as one that could not connect. The way to make sure of who
        // listens before credentials go.
        std::function<bool()> checkServer;
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
        // A request whose answer stays silent this long fails (whole
        // seconds; 0: no limit).
        std::chrono::seconds idleTimeout{0};
        // A request that has not ended after this long fails (0: no limit).
        std::chrono::milliseconds timeout{0};
    };

    explicit MCPClientHTTPTransport(Options options);
    ~MCPClientHTTPTransport() override;
    MCPClientHTTPTransport(const MCPClientHTTPTransport&) = delete;
    MCPClientHTTPTransport& operator=(const MCPClientHTTPTransport&) = delete;

    void setHandlers(MessageHandler onMessage, CloseHandler onClose) override;
    void connect() override;
    using MCPClientTransport::send;
    void send(const nlohmann::json& message, const std::function<void()>& sent) override;
    void setProtocolVersion(const std::string& version) override;
    void disconnect() override;

    // The session the server opened, until it is ended or expires.
    std::optional<std::string> sessionId() const;
    std::optional<std::string> protocolVersion() const;

    // Ends the server's session with DELETE (with the caller's headers, the
    // session id and the protocol revision) and forgets the id; nothing is
    // sent when there is no session. A server that does not let clients end
    // sessions (405) or no longer knows the session (404) counts as done.
    // Throws MCPClientError for other failures; the id is forgotten anyway.
    void terminateSession(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    static constexpr const char* sessionHeader = "Mcp-Session-Id";
    static constexpr const char* protocolVersionHeader = "MCP-Protocol-Version";

  private:
    struct Transfer;
    struct Answer;
    // One HTTP exchange. onSent is called once the request body has gone
    // out; onHead sees the status and headers before any of the body is
    // handled; onEventStream takes the bytes of a successful event-stream
    // answer as they come and returns false once it has read enough. Other
    // bodies are kept whole in the answer.
    Answer perform(const char* method, const std::string* body, const Headers& headers,
                   std::optional<std::chrono::milliseconds> timeout, const std::function<void()>& onSent,
                   const std::function<void(const Answer&)>& onHead,
                   const std::function<bool(std::string_view)>& onEventStream);
    Headers headersFor(bool post, bool initialize, const std::optional<std::string>& session) const;
    // What one exchange reads, and the callbacks that read it.
    struct Reading;
    // A transfer on an idle connection where there is one.
    std::shared_ptr<Transfer> takeTransfer();
    void giveBack(const std::shared_ptr<Transfer>& transfer, bool reusable);

    const Options options_;
    mutable std::mutex mutex_;
    MessageHandler onMessage_;
    bool connected_ = false;
    std::optional<std::string> sessionId_;
    std::optional<std::string> protocolVersion_;
    std::set<std::shared_ptr<Transfer>> transfers_;  // under way, for disconnect()
    // libcurl's multi handles of finished requests, each keeping its
    // connection open for the next request to go on (a CURLM*).
    std::vector<void*> idleMultis_;
};

}  // namespace tolvane
