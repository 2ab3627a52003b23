#include "AppConnection.h"

#include <set>

#include "foundation/Task.h"
#include "mcp/MCPClient.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPClientHTTPTransport.h"

namespace tolvane::bridge {

namespace {

constexpr const char* cancelReason = "Cancelled by the agent";

}  // namespace

bool shouldReconnect(const std::exception& error) {
    if (const auto* client = dynamic_cast<const MCPClientError*>(&error)) {
        if (client->kind() == MCPClientError::Kind::cannotConnect ||
            client->kind() == MCPClientError::Kind::cannotFindHost)
            return true;
    }
    const auto* rpc = dynamic_cast<const JSONRPCException*>(&error);
    if (!rpc || rpc->error().code != static_cast<int>(JSONRPCErrorCode::internalError)) return false;
    static const std::set<std::string> renewable = {
        "Session expired",          "Authentication required",           "Access forbidden",
        "Transport not connected", "Client connection not initialized", "Server error: 503",
    };
    return renewable.count(rpc->error().message) > 0;
}

std::shared_ptr<AppConnection> AppConnection::create(Settings settings) {
    return std::shared_ptr<AppConnection>(new AppConnection(std::move(settings)));
}

AppConnection::AppConnection(Settings settings) : settings_(std::move(settings)) {}

void AppConnection::setReconnected(Reconnected reconnected) {
    std::lock_guard guard(mutex_);
    reconnected_ = std::move(reconnected);
}

std::string AppConnection::reachedApp() const {
    std::lock_guard guard(mutex_);
    return reachedApp_;
}

std::optional<std::string> AppConnection::settingsTrouble() const {
    std::lock_guard guard(mutex_);
    return endpoint_ ? endpoint_->settingsTrouble : std::nullopt;
}

bool AppConnection::hasClient() const {
    std::lock_guard guard(mutex_);
    return client_ != nullptr;
}

std::optional<MCPClientInitializeResult> AppConnection::initializeResult() const {
    std::lock_guard guard(mutex_);
    return initializeResult_;
}

std::optional<MCPEndpoint> AppConnection::readEndpoint() const {
    std::string refusal;
    auto endpoint = MCPEndpointFile::readPrivate(settings_.endpointFile, &refusal);
    // Said once per reason: the file is read on every poll.
    const bool news = lastRefusal_.write([&](std::string& last) { return std::exchange(last, refusal) != refusal; });
    if (news && !refusal.empty())
        settings_.log.line("not using " + settings_.endpointFile.string() + ": " + refusal +
                           "; Tolvane writes it for this user alone");
    return endpoint;
}

std::optional<MCPEndpoint> AppConnection::reachableEndpoint(bool launch, bool* started) {
    if (started) *started = false;
    if (const auto endpoint = readEndpoint()) {
        if (isServing(*endpoint)) return endpoint;
        if (isSwitchedOffByItsApp(*endpoint, settings_.endpointFile)) failWith(offMessage);
    }
    if (!launch) failWith(notRunningMessage);
    if (started) *started = true;
    return settings_.startAppAndWait([this] { return readEndpoint(); });
}

std::shared_ptr<MCPClient> AppConnection::connectedClient(bool launch) {
    for (;;) {
        std::shared_ptr<Attempt> attempt;
        bool tryAgain = false;
        {
            std::lock_guard guard(mutex_);
            if (client_) return client_;
            if (connecting_) {
                attempt = connecting_;
                // A caller that may start the app tries itself once the
                // attempt that may not has ended, however it ended.
                tryAgain = launch && !attempt->mayLaunch;
            } else {
                attempt = std::make_shared<Attempt>();
                attempt->mayLaunch = launch;
                connecting_ = attempt;
                // The attempt is everyone's: a caller that gives up must
                // not end it for the others, so it runs on a task of its own.
                Task<>::detached(
                    [self = shared_from_this(), attempt] {
                        std::shared_ptr<MCPClient> client;
                        std::exception_ptr failure;
                        try {
                            client = self->connect(attempt->mayLaunch);
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        {
                            std::lock_guard guard(self->mutex_);
                            if (self->connecting_ == attempt) self->connecting_.reset();
                        }
                        if (failure)
                            attempt->outcome.fail(failure);
                        else
                            attempt->outcome.resolve(client);
                    },
                    "tolvane.bridge.connect");
            }
        }
        if (!tryAgain) return attempt->outcome.wait();
        try {
            attempt->outcome.wait();
        } catch (const CancellationError&) {
            if (this_task::isCancelled()) throw;
        } catch (...) {
        }
        std::lock_guard guard(mutex_);
        if (connecting_ == attempt) connecting_.reset();
    }
}

std::shared_ptr<MCPClient> AppConnection::connect(bool launch) {
    bool started = false;
    const auto endpoint = reachableEndpoint(launch, &started);
    if (!endpoint) failWith(cannotStartMessage);

    MCPClientHTTPTransport::Options options;
    options.url = endpoint->url;
    options.idleTimeout = std::chrono::seconds(3600);
    options.timeout = std::chrono::seconds(7200);
    // Every connection checks again that the app holds the port: it may
    // quit, and something else take the port, while the session lasts.
    options.checkServer = heldByItsAppCheck(*endpoint);
    options.requestHeaders = [token = endpoint->token, clientID = settings_.clientID,
                              agentName = settings_.agentName] {
        MCPClientHTTPTransport::Headers headers{{"Authorization", "Bearer " + token}, {"X-Tolvane-Client", clientID}};
        if (auto agent = agentName->get()) headers.emplace_back("X-Tolvane-Agent", std::move(*agent));
        return headers;
    };
    auto transport = std::make_shared<MCPClientHTTPTransport>(std::move(options));
    auto client = std::make_shared<MCPClient>(transport, MCPClient::Info{"tolvane", "0.1.0", ""});
    const auto result = client->initialize();
    // Which app this is, and how it came to run: an app started earlier with
    // other settings keeps them, whatever the agent's configuration says now.
    std::string reached;
    if (settings_.describeApp && endpoint->pid && *endpoint->pid > 0) {
        reached = settings_.describeApp(*endpoint->pid, started);
        settings_.log.line(reached);
    }

    Reconnected reconnected;
    {
        std::lock_guard guard(mutex_);
        reachedApp_ = reached;
        initializeResult_ = result;
        client_ = client;
        transport_ = transport;
        endpoint_ = endpoint;
        if (hasConnected_) reconnected = reconnected_;
        hasConnected_ = true;
    }
    if (reconnected) Task<>::detached([reconnected, client] { reconnected(client); }, "tolvane.bridge.recheck");
    return client;
}

nlohmann::json AppConnection::forward(const std::shared_ptr<MCPClient>& client, const std::string& name,
                                      const nlohmann::json& arguments) {
    // A cancelled calling task tells the app, so that it stops the work the
    // agent no longer wants; the handler doesn't wait for the notice to go.
    return client->callTool(name, arguments, cancelReason).json();
}

nlohmann::json AppConnection::callTool(const std::string& name, const nlohmann::json& arguments) {
    auto client = connectedClient(true);
    try {
        return forward(client, name, arguments);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (this_task::isCancelled() || !shouldReconnect(error)) throw;
        settings_.log.line(std::string("reconnecting after: ") + error.what());
    }
    drop(client);
    return forward(connectedClient(true), name, arguments);
}

void AppConnection::drop(const std::shared_ptr<MCPClient>& client) {
    {
        std::lock_guard guard(mutex_);
        if (client_ != client) return;
        client_.reset();
    }
    closeSession();
    {
        std::lock_guard guard(mutex_);
        transport_.reset();
    }
    client->disconnect();
}

void AppConnection::closeSession() {
    std::shared_ptr<MCPClientHTTPTransport> transport;
    std::optional<MCPEndpoint> endpoint;
    std::optional<MCPClientInitializeResult> result;
    {
        std::lock_guard guard(mutex_);
        transport = transport_;
        endpoint = endpoint_;
        result = initializeResult_;
    }
    if (!transport || !endpoint) return;
    const auto session = transport->sessionId();
    if (!session) return;
    HTTPHeaders headers{{"Authorization", "Bearer " + endpoint->token},
                        {MCPClientHTTPTransport::sessionHeader, *session}};
    if (result) headers.emplace_back(MCPClientHTTPTransport::protocolVersionHeader, result->protocolVersion);
    httpStatus("DELETE", endpoint->url, headers, std::chrono::seconds(2),
               [served = *endpoint] { return isHeldByItsApp(served); });
}

}  // namespace tolvane::bridge
