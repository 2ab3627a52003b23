#include "mcp/MCPProtocolServer.h"

#include <new>

#include "foundation/MemoryReserve.h"
#include "foundation/Task.h"

namespace tolvane {

namespace {

nlohmann::json errorAnswer(const nlohmann::json& id, JSONRPCError error) {
    return JSONRPCMessage::errorResponse(id, std::move(error)).json();
}

nlohmann::json errorAnswer(const JSONRPCException& failure) { return errorAnswer(failure.id(), failure.error()); }

[[noreturn]] void invalidParams(std::string_view detail) {
    throw JSONRPCException(JSONRPCErrorCode::invalidParams, detail);
}

// The answer to a request that an allocation failed in (the address space
// ran out): out of memory, under the request's id while that can still be
// copied; nothing when not even that answer can be made.
std::vector<nlohmann::json> outOfMemory(const nlohmann::json& id) noexcept {
    for (const auto* under : {&id, static_cast<const nlohmann::json*>(nullptr)}) {
        try {
            std::vector<nlohmann::json> answers;
            answers.push_back(
                errorAnswer(under ? *under : nlohmann::json(),
                            JSONRPCError::make(JSONRPCErrorCode::internalError, "out of memory")));
            return answers;
        } catch (const std::bad_alloc&) {
        }
    }
    return {};
}

const nlohmann::json& objectParams(const nlohmann::json& params, std::string_view method) {
    static const nlohmann::json empty = nlohmann::json::object();
    if (params.is_null()) return empty;
    if (!params.is_object()) invalidParams(std::string(method) + " takes its params as an object");
    return params;
}

}  // namespace

struct MCPProtocolServer::RunningCall {
    std::function<void()> cancel;        // set once the call's task runs
    bool cancelledByClient = false;
    bool cancelledByStop = false;
};

MCPProtocolServer::MCPProtocolServer(Configuration configuration) : configuration_(std::move(configuration)) {}

MCPProtocolServer::~MCPProtocolServer() { stop(); }

void MCPProtocolServer::setListToolsHandler(ListToolsHandler handler) { listTools_ = std::move(handler); }

void MCPProtocolServer::setCallToolHandler(CallToolHandler handler) { callTool_ = std::move(handler); }

void MCPProtocolServer::setToolPageHandler(ToolPageHandler handler) { toolPage_ = std::move(handler); }

void MCPProtocolServer::setForwardedCallHandler(ForwardedCallHandler handler) { forwardedCall_ = std::move(handler); }

void MCPProtocolServer::setInitializeHook(InitializeHook hook) { initializeHook_ = std::move(hook); }

MCPProtocolServer::Phase MCPProtocolServer::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

std::optional<std::string> MCPProtocolServer::protocolVersion() const {
    std::lock_guard lock(mutex_);
    return protocolVersion_;
}

std::vector<nlohmann::json> MCPProtocolServer::receive(std::string_view text) {
    nlohmann::json message;
    try {
        message = parseJSONRPC(text);
    } catch (const JSONRPCException& failure) {
        return {errorAnswer(failure)};
    } catch (const std::bad_alloc&) {
        return outOfMemory(nullptr);  // no id could be read
    }
    return receiveValue(std::move(message));
}

std::vector<nlohmann::json> MCPProtocolServer::receiveValue(nlohmann::json message) {
    // The room an allocation that failed took is set aside again for the
    // next one.
    struct Refill {
        ~Refill() { refillMemoryReserve(); }
    } refill;
    if (!message.is_array()) {
        auto answered = receiveOne(std::move(message), false);
        if (!answered) return {};
        try {
            std::vector<nlohmann::json> answers;
            answers.push_back(std::move(*answered));
            return answers;
        } catch (const std::bad_alloc&) {
            return {};
        }
    }
    try {
        return receiveBatch(message);
    } catch (const std::bad_alloc&) {
        return outOfMemory(nullptr);
    }
}

std::optional<nlohmann::json> MCPProtocolServer::receiveOne(nlohmann::json message, bool inBatch) {
    // An allocation that fails ends this message alone: a request is
    // answered as out of memory, under its id, set aside for that.
    nlohmann::json id;
    const bool request = message.is_object() && message.contains("method") && message.contains("id");
    try {
        if (request) id = *message.find("id");
        JSONRPCMessage decoded;
        try {
            decoded = JSONRPCMessage::decode(std::move(message));
        } catch (const JSONRPCException& failure) {
            return errorAnswer(failure);
        }
        return answer(decoded, inBatch);
    } catch (const std::bad_alloc&) {
        if (!request) return std::nullopt;
        // Not even the id could be set aside: the message is still whole.
        if (id.is_null() && message.is_object()) {
            try {
                id = *message.find("id");
            } catch (const std::bad_alloc&) {
            }
        }
        auto answers = outOfMemory(id);
        if (answers.empty()) return std::nullopt;
        return std::move(answers.front());
    }
}

std::vector<nlohmann::json> MCPProtocolServer::receiveBatch(nlohmann::json& batch) {
    // Batches came with revision 2025-03-26 and went with 2025-06-18; before
    // initialize there is no revision yet, and initialize never comes in one.
    // A batch too large is refused whole, so that one message cannot hold
    // a serving thread for as long as it likes.
    auto version = protocolVersion();
    std::string refusal;
    if (batch.empty())
        refusal = "empty batch";
    else if (!version || !mcpRevisionTakesBatches(*version))
        refusal = "batches are not supported";
    else if (batch.size() > jsonrpcBatchLimit)
        refusal = "a batch holds at most " + std::to_string(jsonrpcBatchLimit) + " messages";
    if (!refusal.empty())
        return {errorAnswer(nullptr, JSONRPCError::make(JSONRPCErrorCode::invalidRequest, refusal))};
    nlohmann::json answers = nlohmann::json::array();
    // Each message is taken out of the batch, not copied.
    for (auto& element : batch)
        if (auto answered = receiveOne(std::move(element), true)) answers.push_back(std::move(*answered));
    if (answers.empty()) return {};
    return {std::move(answers)};
}

std::optional<nlohmann::json> MCPProtocolServer::answer(JSONRPCMessage& message, bool inBatch) {
    if (message.kind == JSONRPCMessageKind::response || message.kind == JSONRPCMessageKind::errorResponse)
        return std::nullopt;  // this server sends no requests, so no answer is awaited

    if (message.isNotification()) {
        if (message.method == "notifications/initialized") {
            std::lock_guard lock(mutex_);
            if (phase_ == Phase::initializing) phase_ = Phase::operating;
        } else if (message.method == "notifications/cancelled") {
            cancelled(message.params);
        }
        return std::nullopt;  // unknown notifications are ignored
    }

    try {
        Phase phase = this->phase();
        if (phase == Phase::stopped)
            throw JSONRPCException(JSONRPCErrorCode::internalError, "the server has stopped");
        if (message.method == "ping") {
            objectParams(message.params, message.method);
            return JSONRPCMessage::response(message.id, nlohmann::json::object()).json();
        }
        if (message.method == "initialize") {
            if (inBatch)
                throw JSONRPCException(JSONRPCErrorCode::invalidRequest, "initialize must not be part of a batch");
            return JSONRPCMessage::response(message.id, initialize(message.params)).json();
        }
        if (phase == Phase::awaitingInitialize)
            throw JSONRPCException(JSONRPCErrorCode::invalidRequest, "the server is not initialized");
        if (message.method == "tools/list") return JSONRPCMessage::response(message.id, listTools(message.params)).json();
        if (message.method == "tools/call" && (callTool_ || forwardedCall_)) return callTool(message.id, message.params);
        throw JSONRPCException(JSONRPCErrorCode::methodNotFound, message.method);
    } catch (const JSONRPCException& failure) {
        return errorAnswer(message.id, failure.error());
    }
}

nlohmann::json MCPProtocolServer::initialize(const nlohmann::json& rawParams) {
    const auto& params = objectParams(rawParams, "initialize");
    auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string()) invalidParams("protocolVersion must be a string");
    auto capabilities = params.find("capabilities");
    if (capabilities == params.end() || !capabilities->is_object()) invalidParams("capabilities must be an object");
    auto clientInfo = params.find("clientInfo");
    if (clientInfo == params.end() || !clientInfo->is_object()) invalidParams("clientInfo must be an object");

    std::string version = mcpNegotiateProtocolVersion(requested->get<std::string>());
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::awaitingInitialize)
            throw JSONRPCException(JSONRPCErrorCode::invalidRequest, "the server is already initialized");
        phase_ = Phase::initializing;
        protocolVersion_ = version;
    }

    nlohmann::json serverInfo = {{"name", configuration_.name}, {"version", configuration_.version}};
    if (!configuration_.title.empty() && mcpRevisionHasStructuredContent(version))
        serverInfo["title"] = configuration_.title;
    nlohmann::json result = {
        {"protocolVersion", version},
        {"capabilities", {{"tools", {{"listChanged", configuration_.toolsListChanged}}}}},
        {"serverInfo", std::move(serverInfo)},
    };
    if (!configuration_.instructions.empty()) result["instructions"] = configuration_.instructions;
    if (initializeHook_) initializeHook_(*clientInfo);
    return result;
}

nlohmann::json MCPProtocolServer::listTools(const nlohmann::json& rawParams) {
    const auto& params = objectParams(rawParams, "tools/list");
    if (toolPage_) {
        std::optional<std::string> cursor;
        if (auto given = params.find("cursor"); given != params.end() && !given->is_null()) {
            if (!given->is_string()) invalidParams("cursor must be a string");
            cursor = given->get<std::string>();
        }
        return toolPage_(cursor);
    }
    // Every tool goes out in one page, so no cursor we could be handed exists.
    if (auto cursor = params.find("cursor"); cursor != params.end() && !cursor->is_null())
        invalidParams("unknown cursor");
    nlohmann::json tools = nlohmann::json::array();
    if (listTools_)
        for (const auto& tool : listTools_()) tools.push_back(tool.json());
    return {{"tools", std::move(tools)}};
}

std::optional<nlohmann::json> MCPProtocolServer::callTool(const nlohmann::json& id,
                                                          nlohmann::json& rawParams) {
    const auto& params = objectParams(rawParams, "tools/call");
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) invalidParams("name must be a string");
    static const nlohmann::json none = nullptr;
    static const nlohmann::json noArguments = nlohmann::json::object();
    // The arguments stay where they were read until the handler takes them.
    nlohmann::json* given = nullptr;
    if (rawParams.is_object())
        if (auto found = rawParams.find("arguments"); found != rawParams.end() && !found->is_null()) {
            if (!found->is_object()) invalidParams("arguments must be an object");
            given = &*found;
        }
    const auto& toolName = name->get_ref<const std::string&>();

    auto call = std::make_shared<RunningCall>();
    std::string version;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::stopped)
            throw JSONRPCException(JSONRPCErrorCode::internalError, "the server has stopped");
        // An id still in use would make a cancellation ambiguous.
        if (!running_.emplace(id, call).second)
            throw JSONRPCException(JSONRPCErrorCode::invalidRequest, "the request id is already in use");
        version = protocolVersion_.value_or(mcpLatestProtocolVersion());
    }

    // The call runs on this thread, which would only wait for it anyway; as
    // a task of its own, a cancellation reaches just this call. Whatever
    // fails from here on (an allocation too), the call leaves the running
    // ones.
    std::optional<nlohmann::json> result;
    std::exception_ptr failure;
    try {
        InlineTask task("tolvane.mcp.call");
        {
            std::lock_guard lock(mutex_);
            call->cancel = [task] { task.cancel(); };
            // A cancellation that came in before the task existed, or stop().
            if (call->cancelledByClient || phase_ == Phase::stopped) task.cancel();
        }
        result.emplace(task.run([&] {
            if (forwardedCall_) return forwardedCall_(toolName, given ? *given : none);
            return callTool_(toolName, given ? std::move(*given) : noArguments).json(version);
        }));
    } catch (...) {
        failure = std::current_exception();
    }

    std::optional<std::string> stoppedBecause;
    // The client that cancelled a request no longer waits for its answer.
    if (endCall(id, *call, stoppedBecause)) return std::nullopt;
    // A call the server's stop cut short says why, not that it was
    // cancelled; one that got to its end in the meantime keeps its answer.
    if (stoppedBecause && (failure || (result && result->is_object() && result->value("isError", false))))
        return errorAnswer(id, JSONRPCError{static_cast<int>(JSONRPCErrorCode::internalError), *stoppedBecause, {}});
    try {
        if (failure) std::rethrow_exception(failure);
        return JSONRPCMessage::response(id, std::move(*result)).json();
    } catch (const JSONRPCException& failure) {
        return errorAnswer(id, failure.error());
    } catch (const std::bad_alloc&) {
        throw;  // answered as out of memory, with what little that takes
    } catch (const std::exception& failure) {
        return errorAnswer(id, JSONRPCError::make(JSONRPCErrorCode::internalError, failure.what()));
    } catch (...) {
        return errorAnswer(id, JSONRPCError::make(JSONRPCErrorCode::internalError));
    }
}

bool MCPProtocolServer::endCall(const nlohmann::json& id, const RunningCall& call,
                                std::optional<std::string>& stoppedBecause) {
    bool dropped;
    bool stopped;
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
        dropped = call.cancelledByClient;
        stopped = call.cancelledByStop;
        callsEnded_.notify_all();
    }
    if (stopped) {
        std::lock_guard lock(mutex_);
        try {
            stoppedBecause = stoppedBecause_;
        } catch (const std::bad_alloc&) {
            // Answered with what the call got to instead.
        }
    }
    return dropped;
}

void MCPProtocolServer::cancelled(const nlohmann::json& params) {
    // Malformed cancellations and ids of calls that already ended are ignored.
    if (!params.is_object()) return;
    auto requestId = params.find("requestId");
    if (requestId == params.end()) return;
    std::function<void()> cancel;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(*requestId);
        if (it == running_.end()) return;
        it->second->cancelledByClient = true;
        cancel = it->second->cancel;
    }
    if (cancel) cancel();
}

void MCPProtocolServer::stop(std::optional<std::string> why) {
    std::vector<std::function<void()>> cancels;
    std::unique_lock lock(mutex_);
    if (phase_ != Phase::stopped) stoppedBecause_ = std::move(why);
    phase_ = Phase::stopped;
    for (const auto& [id, call] : running_) {
        call->cancelledByStop = true;
        if (call->cancel) cancels.push_back(call->cancel);
    }
    lock.unlock();
    for (const auto& cancel : cancels) cancel();
    lock.lock();
    callsEnded_.wait(lock, [this] { return running_.empty(); });
}

}  // namespace tolvane
