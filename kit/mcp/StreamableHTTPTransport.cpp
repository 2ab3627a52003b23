#include "mcp/StreamableHTTPTransport.h"

#include <fmt/format.h>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "mcp/HTTPParser.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPProtocolTypes.h"

namespace tolvane {

namespace {

// Calls `seen` with each media type of a header such as Accept or
// Content-Type, lower-cased, its parameters dropped.
template <class F>
void eachMediaType(const std::string* header, F&& seen) {
    if (!header) return;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        item = item.substr(0, item.find(';'));
        const auto first = item.find_first_not_of(" \t");
        const auto last = item.find_last_not_of(" \t");
        if (first != std::string_view::npos) {
            seen(text::LowercasedView(item.substr(first, last - first + 1)).view());
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

bool listsMediaType(const std::string* header, std::string_view type) {
    bool listed = false;
    eachMediaType(header, [&](std::string_view item) { listed = listed || item == type; });
    return listed;
}

std::vector<std::uint8_t> eventOf(const nlohmann::json& message) {
    return text::bytes("event: message\ndata: " + serializeJSONRPC(message) + "\n\n");
}

}  // namespace

StreamableHTTPTransport::StreamableHTTPTransport(std::string sessionId,
                                                 std::shared_ptr<MCPProtocolServer> server)
    : sessionId_(std::move(sessionId)), server_(std::move(server)) {}

StreamableHTTPTransport::~StreamableHTTPTransport() {
    disconnect();
}

HTTPResponse StreamableHTTPTransport::handleRequest(const HTTPRequest& request) {
    return route(request, nullptr);
}

HTTPResponse StreamableHTTPTransport::handleRequest(const HTTPRequest& request, nlohmann::json&& body) {
    return route(request, &body);
}

HTTPResponse StreamableHTTPTransport::route(const HTTPRequest& request, nlohmann::json* body) {
    if (isDisconnected())
        return HTTPResponse::error(404, JSONRPCErrorCode::invalidRequest,
                                   "Not Found: Session not found or expired");
    if (const auto* version = request.headerValue(protocolVersionHeader);
        version && !mcpIsSupportedProtocolVersion(*version))
        return HTTPResponse::error(400, JSONRPCErrorCode::invalidRequest,
                                   "Bad Request: Unsupported protocol version: " + *version);
    const auto method = text::uppercased(request.method);
    if (method == "POST") return post(request, body);
    if (method == "GET") return get(request);
    if (method == "DELETE") {
        disconnect();
        return withSession(HTTPResponse::ok());
    }
    return HTTPResponse::error(405, JSONRPCErrorCode::invalidRequest, "Method Not Allowed",
                               {{"Allow", "GET, POST, DELETE"}});
}

HTTPResponse StreamableHTTPTransport::post(const HTTPRequest& request, nlohmann::json* given) {
    bool listsAny = false, anything = false, json = false, stream = false;
    eachMediaType(request.headerValue("Accept"), [&](std::string_view type) {
        listsAny = true;
        anything = anything || type == "*/*";
        json = json || type == "application/json";
        stream = stream || type == "text/event-stream";
    });
    anything = anything || !listsAny;
    json = json || anything;
    if (!json && !stream)
        return HTTPResponse::error(
            406, JSONRPCErrorCode::invalidRequest,
            "Not Acceptable: Client must accept application/json or text/event-stream");
    if (!listsMediaType(request.headerValue("Content-Type"), "application/json"))
        return HTTPResponse::error(415, JSONRPCErrorCode::invalidRequest,
                                   "Unsupported Media Type: Content-Type must be application/json");

    // Read where the bytes lie, or taken as the caller read them.
    nlohmann::json body;
    try {
        if (given) {
            if (given->is_discarded()) throw JSONRPCException(JSONRPCErrorCode::parseError);
            body = std::move(*given);
        } else if (request.body) {
            body = parseJSONRPC(
                std::string_view(reinterpret_cast<const char*>(request.body->data()), request.body->size()));
        } else {
            body = parseJSONRPC({});
        }
    } catch (const JSONRPCException& e) {
        return HTTPResponse::error(400, JSONRPCErrorCode::parseError, e.error().message);
    }

    // Only notifications and responses: nothing to wait for.
    if (!jsonrpcHasRequest(body)) {
        server_->receiveValue(std::move(body));
        return withSession(HTTPResponse::accepted());
    }

    if (json) {
        const auto outgoing = server_->receiveValue(std::move(body));
        // A request the client cancelled meanwhile is answered by nobody.
        if (outgoing.empty()) return withSession(HTTPResponse::accepted());
        return withSession(HTTPResponse::data(text::bytes(serializeJSONRPC(outgoing.front())),
                                              {{"Content-Type", "application/json"}}));
    }

    // The stream's head goes out at once; the answer follows when the call
    // has run, on the same serving thread, so a connection that goes away
    // cancels the call.
    auto server = server_;
    auto pending = std::make_shared<std::optional<std::vector<nlohmann::json>>>();
    auto next = std::make_shared<std::size_t>(0);
    return withSession(HTTPResponse::eventStream(
        [server, body = std::move(body), pending,
         next]() mutable -> std::optional<std::vector<std::uint8_t>> {
            if (!*pending) *pending = server->receiveValue(std::move(body));
            if (*next >= (*pending)->size()) return std::nullopt;
            return eventOf((**pending)[(*next)++]);
        },
        {{"Content-Type", "text/event-stream"}}));
}

HTTPResponse StreamableHTTPTransport::get(const HTTPRequest& request) {
    if (!listsMediaType(request.headerValue("Accept"), "text/event-stream"))
        return HTTPResponse::error(406, JSONRPCErrorCode::invalidRequest,
                                   "Not Acceptable: Client must accept text/event-stream");
    {
        std::lock_guard guard(mutex_);
        if (streamOpen_)
            return HTTPResponse::error(409, JSONRPCErrorCode::invalidRequest,
                                       "Conflict: Only one SSE stream is allowed per session");
        streamOpen_ = true;
    }
    // The server never speaks first, so the stream stays quiet until the
    // session ends or the client goes away.
    return withSession(HTTPResponse::eventStream(
        [self = shared_from_this()]() -> std::optional<std::vector<std::uint8_t>> {
            bool cancelled = false;
            auto wake = this_task::onCancelWake(self->mutex_, self->changed_, cancelled);
            std::unique_lock lock(self->mutex_);
            self->changed_.wait(lock, [&] { return self->disconnected_ || cancelled; });
            self->streamOpen_ = false;
            return std::nullopt;
        },
        {{"Content-Type", "text/event-stream"}}));
}

void StreamableHTTPTransport::disconnect(std::optional<std::string> why) {
    {
        std::lock_guard guard(mutex_);
        if (disconnected_) return;
        disconnected_ = true;
    }
    changed_.notify_all();
    server_->stop(std::move(why));
}

bool StreamableHTTPTransport::isDisconnected() const {
    std::lock_guard guard(mutex_);
    return disconnected_;
}

HTTPResponse StreamableHTTPTransport::withSession(HTTPResponse response) const {
    response.headers[sessionHeader] = sessionId_;
    return response;
}

}  // namespace tolvane
