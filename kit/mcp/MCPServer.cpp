#include "mcp/MCPServer.h"

#include <cerrno>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/HTTPBodyBudget.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPCallRecord.h"
#include "mcp/MCPCompatibility.h"
#include "mcp/MCPProtocolServer.h"
#include "mcp/MCPProtocolTypes.h"
#include "mcp/MCPToolList.h"
#include "mcp/StreamableHTTPTransport.h"
#include "mcp/HTTPServerListener.h"
#include "platform/IOQueue.h"
#include "platform/LargeBlocks.h"

namespace tolvane {

namespace {

constexpr std::size_t maxHeaderBytes = 65'536;
constexpr std::size_t maxBodyBytes = jsonrpcMessageLimit;
// How long a connection may wait for a whole request head (from its start or
// the answer before), so that heads that trickle in or never come don't hold
// their place for good. No idle limit beyond it: a call may take as long as
// its tool does, and a standing event stream lasts as long as its session.
constexpr double requestHeadSeconds = 120;
// Bodies from this size on, or holding this many values, are read as JSON
// one at a time. Each value read costs some tens of bytes in a block of its
// own, more for a string or a member: a body of a few hundred KiB of small
// values costs its reading tens of MB.
constexpr std::size_t largeBodyBytes = 4 << 20;
constexpr std::size_t largeBodyValues = 65'536;
constexpr std::chrono::seconds sweepInterval{300};
constexpr std::chrono::seconds sessionIdleLimit{1'800};
constexpr std::chrono::seconds agentIdleLimit{86'400};

// The first non-empty piece of the path cut at every "?"; a path with no
// such piece counts as the MCP route.
std::string routeOf(std::string_view path) {
    while (!path.empty()) {
        const auto mark = path.find('?');
        const auto piece = path.substr(0, mark);
        if (!piece.empty()) return std::string(piece);
        if (mark == std::string_view::npos) break;
        path.remove_prefix(mark + 1);
    }
    return "/mcp";
}

// Whether `given` is "Bearer " and the token. Equal lengths are compared in
// constant time, so the answer's timing tells nothing about how much of a
// guessed token was right.
bool isBearer(std::string_view given, const std::string& token) {
    constexpr std::string_view scheme = "Bearer ";
    if (given.size() != scheme.size() + token.size()) return false;
    const int differs = CRYPTO_memcmp(given.data(), scheme.data(), scheme.size()) |
                        CRYPTO_memcmp(given.data() + scheme.size(), token.data(), token.size());
    return differs == 0;
}

// The connections the open-file limit leaves room for, beside the
// descriptors the rest of the app holds.
std::size_t connectionsTheFileLimitAllows(std::size_t wanted) {
    constexpr rlim_t reserve = 256;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    const rlim_t room = limit.rlim_cur > reserve + 16 ? limit.rlim_cur - reserve : 16;
    return std::min<std::size_t>(wanted, room);
}

// What the user is told when agents' connections wait for want of room: the
// open-file limit by its number, since raising it is what helps.
std::string shortOfRoomText(int error) {
    if (error == EMFILE) {
        rlimit limit{};
        const auto files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? fmt::format(" ({})", limit.rlim_cur) : "";
        return "MCP server: Tolvane has reached its limit of open files" + files +
               " (ulimit -n), so new connections of agents wait until others close; raise the limit and start "
               "Tolvane again to serve more at once.";
    }
    if (error == ENFILE)
        return "MCP server: the system has reached its limit of open files, so new connections of agents wait "
               "until others close.";
    return "MCP server: short of memory, new connections of agents wait until there is room.";
}

std::string_view textOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

MCPProtocolContent protocolContent(MCPContent&& content) {
    if (content.kind == MCPContent::Kind::image)
        return MCPProtocolContent::makeImage(base64Encode(content.data), std::move(content.mimeType));
    return MCPProtocolContent::makeText(std::move(content.text));
}

}  // namespace

std::shared_ptr<MCPServer> MCPServer::create(std::uint16_t port, std::string token, std::string name,
                                             std::string version, std::string instructions) {
    auto server = std::shared_ptr<MCPServer>(
        new MCPServer(port, std::move(token), std::move(name), std::move(version), std::move(instructions)));
    std::weak_ptr<MCPServer> weakSelf = server;
    HTTPServerListener::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.limits = HTTPConnection::Limits{.maxHeader = maxHeaderBytes,
                                            .maxBody = maxBodyBytes,
                                            .idleTimeout = std::nullopt,
                                            .bodyBudget = server->bodyBudget_,
                                            .headTimeout = requestHeadSeconds};
    options.handler = [weakSelf](HTTPRequest& request) -> HTTPConnection::Reply {
        auto self = weakSelf.lock();
        if (!self) return HTTPResponse::error(503, JSONRPCErrorCode::internalError, "Shutting down");
        return self->route(request);
    };
    options.headCheck = [weakSelf](const HTTPRequest& head,
                                   bool tokenShown) -> std::optional<HTTPConnection::Reply> {
        auto self = weakSelf.lock();
        if (!self) return HTTPResponse::error(503, JSONRPCErrorCode::internalError, "Shutting down");
        return self->refusal(head, tokenShown);
    };
    // Only an agent's requests may keep a place of the serving pool while
    // their answers wait; anyone may ask for /health, and is answered at once.
    options.showsCredentials = [weakSelf](const HTTPRequest& head) {
        auto self = weakSelf.lock();
        return self && self->bearsToken(head);
    };
    server->http_ = HTTPServerListener::create(server->queue_, std::move(options));
    server->http_->onFailure = [weakSelf](std::exception_ptr error) {
        auto self = weakSelf.lock();
        if (self && self->onFailure) self->onFailure(std::move(error));
    };
    server->http_->onClose = [weakSelf] {
        if (auto self = weakSelf.lock()) self->listenerClosed();
    };
    server->http_->onShortOfRoom = [](int error) { Log::error(shortOfRoomText(error)); };
    server->setConnectionLimit(defaultConnectionLimit);
    return server;
}

MCPServer::MCPServer(std::uint16_t port, std::string token, std::string name, std::string version,
                     std::string instructions)
    : configuredPort_(port),
      serverName_(std::move(name)),
      version_(std::move(version)),
      instructions_(std::move(instructions)),
      queue_(std::make_shared<IOQueue>("tolvane.mcp.http")),
      dispatcher_(tools_,
                  {[this](const ApprovalQuestion& question) -> std::optional<std::string> {
                       return toolGate ? toolGate(question) : std::nullopt;
                   },
                   [this](const MCPFinishedCall& finished) { record(finished); },
                   [this] { return static_cast<bool>(toolGate); }}),
      bodyBudget_(std::make_shared<HTTPBodyBudget>(defaultRequestBodyBudget)),
      bearer_(std::move(token)) {
    bodyBudget_->setStallSeconds(defaultRequestBodyStallSeconds);
}

MCPServer::~MCPServer() {
    listenerClosed();
    if (http_) http_->close();
}

std::uint16_t MCPServer::port() const {
    const auto bound = http_->boundPort();
    return bound != 0 ? bound : configuredPort_;
}

std::string MCPServer::token() const {
    std::lock_guard guard(mutex_);
    return bearer_;
}

void MCPServer::rotateToken(std::string token) {
    std::lock_guard guard(mutex_);
    bearer_ = std::move(token);
}

std::int64_t MCPServer::toolCallsRunning() const { return sessions_.toolCallsRunning(); }

std::size_t MCPServer::sessionCount() const {
    return sessions_.count();
}

void MCPServer::setSessionByteBudget(std::int64_t bytes) {
    sessionByteBudget_ = bytes;
}

void MCPServer::setConnectionLimit(std::size_t connections) {
    http_->setConnectionLimit(connectionsTheFileLimitAllows(std::max<std::size_t>(connections, 1)));
}

std::size_t MCPServer::requestBodyBytesHeld() const { return bodyBudget_->held(); }

bool MCPServer::waitUntilAnswered(std::chrono::steady_clock::time_point deadline) const {
    return !http_ || http_->waitUntilAnswered(deadline);
}

void MCPServer::setRequestBodyBudget(std::size_t bytes) {
    bodyBudget_->setCapacity(bytes);
}

void MCPServer::setRequestBodyStallSeconds(double seconds) {
    bodyBudget_->setStallSeconds(seconds);
}

void MCPServer::setSessionLimit(std::size_t sessions) {
    sessionLimit_ = sessions;
}

MCPCallOutcome MCPServer::callTool(const std::string& name, nlohmann::json arguments,
                                   std::shared_ptr<MCPCall> call) const {
    return dispatcher_.callTool(name, std::move(arguments), std::move(call));
}

nlohmann::json MCPServer::resolveArguments(const std::string& name, const nlohmann::json& arguments) const {
    return dispatcher_.resolveArguments(name, arguments);
}

void MCPServer::record(const MCPFinishedCall& finished) const {
    // A call that came over HTTP is answered before its row is made, its line
    // logged and the row handed on: the agent need not wait for them. What
    // they read of the call is taken now, as it ends.
    HTTPConnection::afterAnswer([weak = weak_from_this(), ended = endedCall(finished)]() mutable {
        auto row = activityRow(std::move(ended));
        Log::info(activityLogLine(row));
        if (const auto self = weak.lock(); self && self->onActivity) self->onActivity(std::move(row));
    });
}

void MCPServer::registerTool(const MCPTool& tool) {
    tools_.registerTool(tool);
}

std::shared_ptr<const MCPTool> MCPServer::tool(std::string_view name) const { return tools_.tool(name); }

std::vector<std::string> MCPServer::toolNames() const {
    return tools_.toolNames();
}

MCPToolList MCPServer::toolList() const {
    return tools_.toolList(serverName_, version_, instructions_);
}

void MCPServer::start() {
    this_task::checkCancellation();
    {
        std::lock_guard guard(mutex_);
        if (listening_) throw TolvaneError(std::string("MCP server is already started"));
        listening_ = true;
        stoppingBecause_.reset();
    }
    try {
        http_->start();
    } catch (...) {
        std::lock_guard guard(mutex_);
        listening_ = false;
        throw;
    }
    const auto port = http_->boundPort();
    {
        std::lock_guard guard(mutex_);
        // Stopped meanwhile.
        if (!listening_ || !http_->isOpen()) return;
        std::weak_ptr<MCPServer> weakSelf = shared_from_this();
        sweeper_ = Task<>::detached(
            [weakSelf] {
                for (;;) {
                    this_task::sleep(sweepInterval);
                    if (auto self = weakSelf.lock())
                        self->sweep();
                    else
                        return;
                }
            },
            "mcp.sweeper");
    }
    Log::info(fmt::format("MCP server listening on http://127.0.0.1:{}/mcp", port));
}

void MCPServer::sweep() {
    for (const auto& session : sessions_.removeExpired(sessionIdleLimit)) session.transport->disconnect();
    const auto cutoff = Clock::shared()->monotonic() - agentIdleLimit;
    agents_.write([&](MCPAgentMap& agents) { dropAgentsUnusedSince(agents, cutoff); });
}

void MCPServer::listenerClosed() {
    std::vector<SessionStore::Entry> sessions;
    Task<> sweeper;
    {
        std::lock_guard guard(mutex_);
        listening_ = false;
        sessions = sessions_.removeAll();
        sweeper = std::exchange(sweeper_, Task<>());
    }
    sweeper.cancel();
    // Closing a session waits for its running calls, which end as their
    // connections close; stopping does not wait for that.
    if (!sessions.empty())
        Task<>::detached(
            [sessions] {
                for (const auto& session : sessions) session.transport->disconnect();
            },
            "mcp.sessions.close");
}

void MCPServer::stop(std::optional<std::string> callsEndedBecause) {
    if (callsEndedBecause) {
        // The sessions end before their connections do, so each call they
        // cancel can still be answered on its own connection.
        const auto deadline = std::chrono::steady_clock::now() + stopAnswerGrace;
        std::vector<SessionStore::Entry> sessions;
        {
            std::lock_guard guard(mutex_);
            stoppingBecause_ = callsEndedBecause;
            sessions = sessions_.removeAll();
        }
        if (!sessions.empty()) {
            // A tool that ignores its cancellation must not hold the stop up.
            auto ended = Task<>::detached(
                [sessions, why = *callsEndedBecause] {
                    for (const auto& session : sessions) session.transport->disconnect(why);
                },
                "mcp.sessions.end");
            ended.waitFor(stopAnswerGrace);
            http_->waitUntilAnswered(deadline);
        }
    }
    http_->close();
    listenerClosed();
    http_->waitClosed();
}

// A page in a browser can reach a loopback server through a name that its
// own DNS points at 127.0.0.1 (DNS rebinding): only requests that name this
// machine's loopback, as Host and as Origin when there is one, are served.
std::optional<HTTPConnection::Reply> MCPServer::refusal(const HTTPRequest& head, bool tokenShown) const {
    if (const auto* host = head.headerValue("Host"); host && !isLoopbackAuthority(*host))
        return HTTPResponse::error(403, JSONRPCErrorCode::invalidRequest, "Forbidden: invalid Host header");
    if (const auto* origin = head.headerValue("Origin"); origin && !isLoopbackOrigin(*origin))
        return HTTPResponse::error(403, JSONRPCErrorCode::invalidRequest, "Forbidden: invalid Origin header");
    if (routeOf(head.path) != "/mcp") return std::nullopt;
    // Whoever calls without the token learns where it is kept: the file
    // only this user may read. Not its path, which names the user's home
    // folder to anyone on the machine who asks.
    if (!tokenShown)
        return HTTPResponse::error(
            401, JSONRPCErrorCode::invalidRequest, "Unauthorized: missing or invalid bearer token",
            {{"WWW-Authenticate", "Bearer"}},
            nlohmann::json{
                {"token", "the token in the endpoint file Tolvane writes, sent as Authorization: Bearer <token>"}});
    return std::nullopt;
}

bool MCPServer::bearsToken(const HTTPRequest& head) const {
    const auto* authorization = head.headerValue("Authorization");
    if (!authorization) return false;
    std::lock_guard guard(mutex_);
    return isBearer(*authorization, bearer_);
}

// Every connection has judged the request's head already (refusal()).
HTTPConnection::Reply MCPServer::route(HTTPRequest& request) {
    const auto route = routeOf(request.path);
    if (route == "/health") {
        const nlohmann::json health = {{"ok", true}, {"name", serverName_}, {"version", version_}};
        const auto body = health.dump();
        return HTTPResponse::data({body.begin(), body.end()}, {{"Content-Type", "application/json"}});
    }
    if (route != "/mcp") return HTTPResponse::error(404, JSONRPCErrorCode::invalidRequest, "Not Found");
    if (auto stopping = [&] {
            std::lock_guard guard(mutex_);
            return stoppingBecause_;
        }())
        return HTTPResponse::error(503, JSONRPCErrorCode::internalError, *stopping);

    // Only a POST's body is ever read, and it is read as JSON once, here, for
    // every step that looks into it (the clean-up of initialize requests, the
    // initialize check, the client's name, the session's transport); its
    // bytes go as soon as it is read, so that a large body is held once.
    // What reading a body of many values took goes back to the system once
    // its value is gone (after the value, declared below, is destroyed).
    struct GiveBackAfter {
        bool manyValues = false;
        ~GiveBackAfter() {
            if (manyValues) giveBackFreeMemory();
        }
    } giveBack;
    std::optional<nlohmann::json> message;
    if (text::uppercased(request.method) == "POST" && request.body) {
        const auto bytes = std::move(*request.body);
        request.body.reset();
        // What the body would cost as a value is judged by its values
        // before it is read: one of more than any message needs is refused.
        const JsonText body(textOf(bytes));
        if (body.values() > maxRequestBodyValues)
            return HTTPResponse::error(
                413, JSONRPCErrorCode::invalidRequest,
                fmt::format("The request holds more than {} JSON values (arrays, objects, their elements and "
                            "members), more than any call takes: send fewer values, or a long text as one string.",
                            maxRequestBodyValues));
        // Reading a text as JSON holds it twice for a moment (its bytes and
        // the value read from them): large bodies that arrive together take
        // turns, so that they cost the memory of one reading at a time, not
        // of all at once.
        giveBack.manyValues = body.values() >= largeBodyValues;
        std::unique_lock reading(largeRead_, std::defer_lock);
        if (bytes.size() >= largeBodyBytes || giveBack.manyValues) {
            ++largeReadsWaiting_;
            reading.lock();
            --largeReadsWaiting_;
        }
        if (onBodyRead) onBodyRead(bytes.size());
        message = body.read();
        if (MCPCompatibility::mayNeedCleanUp(textOf(bytes))) MCPCompatibility::sanitizeInitialize(*message);
    }

    const auto* sessionId = request.headerValue(StreamableHTTPTransport::sessionHeader);
    if (!sessionId) {
        if (message && MCPCompatibility::isInitializeRequest(*message))
            return openSession(request, std::move(*message));
        return HTTPResponse::error(
            400, JSONRPCErrorCode::invalidRequest,
            fmt::format("Bad Request: Missing {} header", StreamableHTTPTransport::sessionHeader));
    }

    if (const auto* client = request.headerValue(clientHeader)) {
        if (const auto* name = request.headerValue(agentHeader)) {
            const auto agent = agents_.read([&](const MCPAgentMap& agents) {
                const auto found = agents.find(*client);
                return found == agents.end() ? nullptr : found->second;
            });
            if (agent) noteAgentName(*name, *agent, onAgentConnected);
        }
    }
    const auto session = sessions_.entry(*sessionId, HTTPConnection::servedConnectionOpen());
    if (!session)
        return HTTPResponse::error(404, JSONRPCErrorCode::invalidRequest,
                                   "Not Found: Session not found or expired");
    if (session->usage->isUsedUp()) {
        // When another request removed it meanwhile, that one answered the expiry.
        if (const auto removed = sessions_.remove(*sessionId)) {
            removed->transport->disconnect();
            return HTTPResponse::error(404, JSONRPCErrorCode::invalidRequest,
                                       "Not Found: Session expired; start a new session");
        }
    }
    auto reply = message ? session->transport->handleRequest(request, std::move(*message))
                         : session->transport->handleRequest(request);
    if (text::uppercased(request.method) == "DELETE" && reply.kind == HTTPResponse::Kind::ok)
        sessions_.remove(*sessionId);
    return reply;
}

// A session that fails to open answers 500 with the reason; one whose request
// was cancelled meanwhile (its connection closed) is not opened, since nobody
// would ever learn its id.
HTTPConnection::Reply MCPServer::openSession(const HTTPRequest& request, nlohmann::json&& message) {
    const auto id = makeSessionID();
    std::shared_ptr<StreamableHTTPTransport> transport;
    bool stored = false;
    auto drop = [&] {
        if (stored)
            if (const auto removed = sessions_.remove(id)) removed->transport->disconnect();
        if (transport) transport->disconnect();
    };
    auto dropCancelled = [&] {
        drop();
        Log::info(fmt::format("MCP session {} not opened: its request was cancelled", id));
        throw CancellationError();
    };
    const auto refusal = [] {
        return HTTPResponse::error(503, JSONRPCErrorCode::internalError,
                                   "Too many MCP sessions are running calls at once: try again once one has "
                                   "answered.");
    };
    // Refused before an agent is made for it, which would outlive it.
    if (!sessions_.hasRoomWithin(sessionLimit_)) return refusal();
    try {
        const auto key = request.header(clientHeader).value_or(id);
        const auto agent = agents_.write([&](MCPAgentMap& agents) { return agentForKey(agents, key); });
        if (const auto* header = request.headerValue(agentHeader))
            noteAgentName(*header, *agent, onAgentConnected);
        else if (const auto announced = MCPCompatibility::clientName(message))
            noteAgentName(*announced, *agent, onAgentConnected);

        auto session = makeSession(id, agent);
        if (auto connection = HTTPConnection::servedConnectionOpen()) session.connections.push_back(std::move(connection));
        transport = session.transport;
        {
            std::unique_lock lock(mutex_);
            // A server that stopped meanwhile would never close the session.
            if (!listening_) {
                lock.unlock();
                drop();
                return HTTPResponse::error(503, JSONRPCErrorCode::internalError, "Shutting down");
            }
            if (this_task::isCancelled()) {
                lock.unlock();
                dropCancelled();
            }
            auto insertion = sessions_.insertWithin(std::move(session), id, sessionLimit_);
            if (!insertion.stored) {
                lock.unlock();
                drop();
                return refusal();
            }
            stored = true;
            if (insertion.gaveWay) {
                lock.unlock();
                insertion.gaveWay->transport->disconnect();
                Log::info(fmt::format("MCP session {} opened in place of the session idle longest: {} are open",
                                      id, sessionLimit_.load()));
            }
        }
        auto reply = transport->handleRequest(request, std::move(message));
        if (this_task::isCancelled()) dropCancelled();
        if (reply.kind == HTTPResponse::Kind::error) drop();
        return reply;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& failure) {
        drop();
        return HTTPResponse::error(500, JSONRPCErrorCode::internalError,
                                   std::string("Failed to start session: ") + failure.what());
    }
}

SessionStore::Entry MCPServer::makeSession(const std::string& id, const std::shared_ptr<MCPAgent>& agent) {
    auto usage = std::make_shared<MCPSessionUsage>(sessionByteBudget_.load());
    auto protocol = std::make_shared<MCPProtocolServer>(
        MCPProtocolServer::Configuration{serverName_, version_, "Tolvane", instructions_, false});
    std::weak_ptr<MCPServer> weakSelf = shared_from_this();
    protocol->setListToolsHandler([weakSelf] {
        std::vector<MCPProtocolToolDescription> list;
        auto self = weakSelf.lock();
        if (!self) return list;
        for (const auto& listed : self->tools_.listedTools())
            list.push_back({listed.at("name").get<std::string>(), listed.value("description", std::string()),
                            listed.at("inputSchema")});
        return list;
    });
    protocol->setCallToolHandler(
        [weakSelf, usage, agent](const std::string& name, nlohmann::json arguments) {
            MCPProtocolCallResult result;
            auto self = weakSelf.lock();
            if (!self) {
                result.isError = true;
                return result;
            }
            return runSessionToolCall(*usage, agent, [&] {
                if (arguments.is_null()) arguments = nlohmann::json::object();
                auto outcome = self->callTool(name, std::move(arguments), nullptr);
                result.content.reserve(outcome.content.size());
                for (auto& content : outcome.content) result.content.push_back(protocolContent(std::move(content)));
                if (outcome.error) {
                    result.structuredContent = outcome.error->structuredContent();
                    result.isError = true;
                }
                return result;
            });
        });
    auto transport = std::make_shared<StreamableHTTPTransport>(id, protocol);
    return {std::move(protocol), std::move(transport), std::move(usage), Clock::shared()->monotonic()};
}

}  // namespace tolvane
