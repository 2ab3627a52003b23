#include "mcp/MCPClient.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "mcp/JSONRPC.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPClientTransport.h"
#include "mcp/MCPProtocolTypes.h"

namespace tolvane {

namespace {

constexpr const char* abandonedReason = "Cancelled by the client";

}  // namespace

MCPClientCallResult MCPClientPendingCall::result() const { return MCPClientCallResult::fromJSON(answer_.wait()); }

struct MCPClient::Core : std::enable_shared_from_this<Core> {
    struct Pending {
        Waiter<nlohmann::json> answer;
        Task<> sender;  // the exchange that carries the request
    };

    Core(std::shared_ptr<MCPClientTransport> transport, Info info)
        : transport(std::move(transport)), info(std::move(info)) {}

    const std::shared_ptr<MCPClientTransport> transport;
    const Info info;
    mutable std::mutex mutex;
    std::int64_t nextId = 1;
    std::map<nlohmann::json, Pending> pending;
    bool disconnected = false;
    std::optional<MCPClientInitializeResult> initialized;
    NotificationHandler onNotification;

    std::optional<Pending> take(const nlohmann::json& id) {
        std::lock_guard guard(mutex);
        const auto found = pending.find(id);
        if (found == pending.end()) return std::nullopt;
        auto taken = std::move(found->second);
        pending.erase(found);
        return taken;
    }

    // A request on its way out, and the waiter told once it has left (true)
    // or its exchange ended without it (false).
    struct Leaving {
        MCPClientPendingCall call;
        Waiter<bool> left;
    };

    MCPClientPendingCall start(const std::string& method, nlohmann::json params, bool needsInitialize) {
        auto leaving = send(method, std::move(params), needsInitialize);
        leaving.left.wait();
        return leaving.call;
    }

    Leaving send(const std::string& method, nlohmann::json params, bool needsInitialize) {
        MCPClientPendingCall call;
        {
            std::lock_guard guard(mutex);
            if (disconnected) throw MCPClientError::notConnected();
            if (needsInitialize && !initialized)
                throw MCPClientError(MCPClientError::Kind::notInitialized, MCPClientError::notInitializedText);
            call.id_ = nextId++;
            pending.emplace(call.id_, Pending{call.answer_, {}});
        }
        // Sent from a task of its own: an HTTP exchange lasts until the
        // answer has come, and the caller may want the id before that. The
        // caller goes on once the request has left, so that what it sends
        // next (a cancellation of it, say) comes after it.
        Waiter<bool> left;
        auto sender = Task<>::child(
            [self = shared_from_this(), message = JSONRPCMessage::request(call.id_, method, std::move(params)).json(),
             id = call.id_, answer = call.answer_, left] {
                try {
                    self->transport->send(message, [left] { left.resolve(true); });
                } catch (...) {
                    self->take(id);
                    answer.fail(std::current_exception());
                }
                left.resolve(false);
            },
            "mcp.client.send");
        {
            std::lock_guard guard(mutex);
            if (const auto found = pending.find(call.id_); found != pending.end()) found->second.sender = sender;
        }
        return {call, left};
    }

    nlohmann::json request(const std::string& method, nlohmann::json params, bool needsInitialize = true,
                           const std::string& cancelReason = abandonedReason) {
        std::optional<Leaving> leaving;
        try {
            leaving = send(method, std::move(params), needsInitialize);
            leaving->left.wait();
            return leaving->call.answer_.wait();
        } catch (const CancellationError&) {
            // The caller gave up on a request that went out, or may have:
            // the server can have read it before the transport told us it
            // left. Tell the server, so that it can stop the work, from a
            // task that is not cancelled, and only once the request's
            // exchange is over, so that the notice cannot overtake it.
            // Initialize is never cancelled.
            if (leaving && this_task::isCancelled() && method != "initialize") {
                take(leaving->call.id_);
                Task<>::detached(
                    [self = shared_from_this(), id = leaving->call.id_, left = leaving->left, cancelReason] {
                        try {
                            left.wait();
                            self->notifyCancelled(id, cancelReason);
                        } catch (...) {
                        }
                    },
                    "mcp.client.cancel");
            }
            throw;
        }
    }

    void notify(const std::string& method, nlohmann::json params = nullptr) {
        {
            std::lock_guard guard(mutex);
            if (disconnected) throw MCPClientError::notConnected();
        }
        transport->send(JSONRPCMessage::notification(method, std::move(params)).json());
    }

    void notifyCancelled(const nlohmann::json& id, const std::string& reason) {
        nlohmann::json params = {{"requestId", id}};
        if (!reason.empty()) params["reason"] = reason;
        notify("notifications/cancelled", std::move(params));
    }

    void cancel(const nlohmann::json& id, const std::string& reason) {
        auto taken = take(id);
        if (!taken) return;
        taken->answer.fail(std::make_exception_ptr(CancellationError()));
        // The exchange stops after the notice has gone out, whether it went.
        struct StopExchange {
            Task<> sender;
            ~StopExchange() { sender.cancel(); }
        } stop{taken->sender};
        notifyCancelled(id, reason);
    }

    void received(const nlohmann::json& value) {
        JSONRPCMessage message;
        try {
            message = JSONRPCMessage::decode(value);
        } catch (const JSONRPCException&) {
            return;  // nothing that could be answered or attributed
        }
        switch (message.kind) {
            case JSONRPCMessageKind::response:
            case JSONRPCMessageKind::errorResponse: {
                // Answers to requests that were cancelled meanwhile find nobody.
                auto taken = take(message.id);
                if (!taken) return;
                if (message.kind == JSONRPCMessageKind::response)
                    taken->answer.resolve(std::move(message.result));
                else
                    taken->answer.fail(std::make_exception_ptr(JSONRPCException(*message.error, message.id)));
                return;
            }
            case JSONRPCMessageKind::notification: {
                NotificationHandler handler;
                {
                    std::lock_guard guard(mutex);
                    handler = onNotification;
                }
                if (!handler) return;
                try {
                    handler(message);
                } catch (...) {
                }
                return;
            }
            case JSONRPCMessageKind::request: {
                auto reply = message.method == "ping"
                                 ? JSONRPCMessage::response(message.id, nlohmann::json::object())
                                 : JSONRPCMessage::errorResponse(
                                       message.id, JSONRPCError::make(JSONRPCErrorCode::methodNotFound, message.method));
                // Not from the transport's own thread, which is inside an exchange.
                Task<>::detached(
                    [self = shared_from_this(), reply = reply.json()] {
                        try {
                            self->transport->send(reply);
                        } catch (...) {
                        }
                    },
                    "mcp.client.reply");
                return;
            }
        }
    }

    // The transport ended (or we ended it): nothing waiting will be answered.
    void closed(bool stopTransport) {
        std::map<nlohmann::json, Pending> waiting;
        {
            std::lock_guard guard(mutex);
            disconnected = true;
            waiting.swap(pending);
        }
        if (stopTransport) transport->disconnect();
        for (auto& [id, request] : waiting) request.answer.fail(std::make_exception_ptr(MCPClientError::notConnected()));
    }
};

MCPClient::MCPClient(std::shared_ptr<MCPClientTransport> transport, Info info)
    : core_(std::make_shared<Core>(std::move(transport), std::move(info))) {
    std::weak_ptr<Core> weak = core_;
    core_->transport->setHandlers(
        [weak](const nlohmann::json& message) {
            if (auto core = weak.lock()) core->received(message);
        },
        [weak] {
            if (auto core = weak.lock()) core->closed(false);
        });
}

MCPClient::~MCPClient() { disconnect(); }

void MCPClient::setNotificationHandler(NotificationHandler handler) {
    std::lock_guard guard(core_->mutex);
    core_->onNotification = std::move(handler);
}

MCPClientInitializeResult MCPClient::initialize() {
    {
        std::lock_guard guard(core_->mutex);
        if (core_->disconnected) throw MCPClientError::notConnected();
    }
    core_->transport->connect();
    nlohmann::json clientInfo = {{"name", core_->info.name}, {"version", core_->info.version}};
    if (!core_->info.title.empty()) clientInfo["title"] = core_->info.title;
    const auto answer = core_->request("initialize",
                                       {{"protocolVersion", mcpLatestProtocolVersion()},
                                        {"capabilities", nlohmann::json::object()},
                                        {"clientInfo", std::move(clientInfo)}},
                                       false);
    auto result = MCPClientInitializeResult::fromJSON(answer);
    if (!mcpIsSupportedProtocolVersion(result.protocolVersion)) {
        disconnect();
        throw MCPClientError(MCPClientError::Kind::unsupportedVersion,
                             "Unsupported protocol version: " + result.protocolVersion);
    }
    core_->transport->setProtocolVersion(result.protocolVersion);
    core_->notify("notifications/initialized");
    std::lock_guard guard(core_->mutex);
    core_->initialized = result;
    return result;
}

std::optional<MCPClientInitializeResult> MCPClient::initializeResult() const {
    std::lock_guard guard(core_->mutex);
    return core_->initialized;
}

void MCPClient::ping() { core_->request("ping", nlohmann::json::object()); }

MCPClientToolPage MCPClient::listTools(const std::optional<std::string>& cursor) {
    nlohmann::json params = nlohmann::json::object();
    if (cursor) params["cursor"] = *cursor;
    return MCPClientToolPage::fromJSON(core_->request("tools/list", std::move(params)));
}

std::vector<MCPClientTool> MCPClient::listAllTools() {
    std::vector<MCPClientTool> tools;
    std::set<std::string> cursors;
    std::optional<std::string> cursor;
    for (;;) {
        auto page = listTools(cursor);
        tools.insert(tools.end(), std::make_move_iterator(page.tools.begin()), std::make_move_iterator(page.tools.end()));
        if (!page.nextCursor) return tools;
        if (!cursors.insert(*page.nextCursor).second)
            throw MCPClientError(MCPClientError::Kind::invalidResponse,
                                 "Invalid response: the server repeated the cursor " + *page.nextCursor);
        cursor = std::move(page.nextCursor);
    }
}

MCPClientPendingCall MCPClient::startToolCall(const std::string& name, const nlohmann::json& arguments) {
    nlohmann::json params = {{"name", name}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    return core_->start("tools/call", std::move(params), true);
}

MCPClientCallResult MCPClient::callTool(const std::string& name, const nlohmann::json& arguments,
                                        const std::string& cancelReason) {
    nlohmann::json params = {{"name", name}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    return MCPClientCallResult::fromJSON(core_->request("tools/call", std::move(params), true, cancelReason));
}

void MCPClient::cancel(const nlohmann::json& requestId, const std::string& reason) { core_->cancel(requestId, reason); }

void MCPClient::disconnect() { core_->closed(true); }

const std::shared_ptr<MCPClientTransport>& MCPClient::transport() const { return core_->transport; }

}  // namespace tolvane
