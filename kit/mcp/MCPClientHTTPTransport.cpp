#include "mcp/MCPClientHTTPTransport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPClientEventStream.h"
#include "platform/CurlTransfer.h"

namespace tolvane {

namespace {

void initializeCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

MCPClientError invalidResponse(const std::string& message, int status = 0, std::string body = {}) {
    return {MCPClientError::Kind::invalidResponse, message, status, std::move(body)};
}

// A header value may come from outside (an agent's name): a line break in
// it would start a header of its own.
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return text;
}

bool isRequest(const nlohmann::json& message) {
    return message.is_object() && message.contains("method") && message.contains("id") &&
           !message.at("id").is_null();
}

bool asksToInitialize(const nlohmann::json& message) {
    return isRequest(message) && message.at("method") == "initialize";
}

// The ids of the requests in a message or batch: the answers awaited.
std::set<nlohmann::json> requestIds(const nlohmann::json& message) {
    std::set<nlohmann::json> ids;
    if (isRequest(message)) ids.insert(message.at("id"));
    if (message.is_array())
        for (const auto& element : message)
            if (isRequest(element)) ids.insert(element.at("id"));
    return ids;
}

void deliver(const MCPClientTransport::MessageHandler& handler, const nlohmann::json& value,
             std::set<nlohmann::json>& awaiting) {
    if (value.is_array()) {
        for (const auto& element : value) deliver(handler, element, awaiting);
        return;
    }
    if (value.is_object() && (value.contains("result") || value.contains("error")))
        if (const auto id = value.find("id"); id != value.end()) awaiting.erase(*id);
    if (!handler) return;
    try {
        handler(value);
    } catch (...) {
        // The handler's own failure is no failure of the exchange.
    }
}

}  // namespace

struct MCPClientHTTPTransport::Answer {
    long status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;                            // bodies other than a successful event stream

    std::optional<std::string> header(const std::string& lowercaseName) const {
        const auto found = headers.find(lowercaseName);
        if (found == headers.end()) return std::nullopt;
        return found->second;
    }
    // The media type, lower-cased, without parameters.
    std::string mediaType() const {
        const auto type = header("content-type").value_or("");
        return text::lowercased(text::trimmedSpacesAndTabs(std::string_view(type).substr(0, type.find(';'))));
    }
    bool succeeded() const { return status >= 200 && status <= 299; }
};

// One request under way: stop() may come from any thread and wakes the
// thread that waits in curl.
struct MCPClientHTTPTransport::Transfer {
    std::mutex mutex;
    CURLM* multi = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<bool> cancelled{false};

    void stop() {
        stopped = true;
        std::lock_guard guard(mutex);
        if (multi) curl_multi_wakeup(multi);
    }
    // Drives the transfer until it ends, is stopped or cancelled; its result.
    static CURLcode run(const std::shared_ptr<Transfer>& transfer, bool& multiFailed);
};

MCPClientHTTPTransport::MCPClientHTTPTransport(Options options) : options_(std::move(options)) {
    initializeCurl();
}

MCPClientHTTPTransport::~MCPClientHTTPTransport() { disconnect(); }

namespace {

// Idle handles kept at most: as many requests as usually run at once.
constexpr std::size_t idleMultiLimit = 4;

void closeMultis(std::vector<void*> multis) {
    for (void* multi : multis) curl_multi_cleanup(static_cast<CURLM*>(multi));
}

}  // namespace

void MCPClientHTTPTransport::setHandlers(MessageHandler onMessage, CloseHandler /*onClose*/) {
    // Each answer ends with its own exchange, so there is no connection
    // whose end anyone would be told.
    std::lock_guard guard(mutex_);
    onMessage_ = std::move(onMessage);
}

void MCPClientHTTPTransport::connect() {
    std::lock_guard guard(mutex_);
    connected_ = true;
}

void MCPClientHTTPTransport::disconnect() {
    std::set<std::shared_ptr<Transfer>> transfers;
    std::vector<void*> idle;
    {
        std::lock_guard guard(mutex_);
        connected_ = false;
        transfers = transfers_;
        idle.swap(idleMultis_);
    }
    for (const auto& transfer : transfers) transfer->stop();
    closeMultis(std::move(idle));
}

void MCPClientHTTPTransport::setProtocolVersion(const std::string& version) {
    std::lock_guard guard(mutex_);
    protocolVersion_ = version;
}

std::optional<std::string> MCPClientHTTPTransport::sessionId() const {
    std::lock_guard guard(mutex_);
    return sessionId_;
}

std::optional<std::string> MCPClientHTTPTransport::protocolVersion() const {
    std::lock_guard guard(mutex_);
    return protocolVersion_;
}

MCPClientHTTPTransport::Headers MCPClientHTTPTransport::headersFor(bool post, bool initialize,
                                                                   const std::optional<std::string>& session) const {
    Headers headers;
    if (post) {
        headers.emplace_back("Content-Type", "application/json");
        headers.emplace_back("Accept", "application/json, text/event-stream");
    }
    if (session) headers.emplace_back(sessionHeader, *session);
    {
        // The revision is announced once initialize has settled it.
        std::lock_guard guard(mutex_);
        if (!initialize && protocolVersion_) headers.emplace_back(protocolVersionHeader, *protocolVersion_);
    }
    if (options_.requestHeaders)
        for (auto& extra : options_.requestHeaders()) {
            const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
                return text::lowercased(header.first) == text::lowercased(extra.first);
            });
            if (same != headers.end())
                same->second = extra.second;
            else
                headers.emplace_back(extra.first, extra.second);
        }
    for (auto& [name, value] : headers) {
        name = oneLine(std::move(name));
        value = oneLine(std::move(value));
    }
    return headers;
}

void MCPClientHTTPTransport::send(const nlohmann::json& message, const std::function<void()>& sent) {
    const bool initialize = asksToInitialize(message);
    std::optional<std::string> session;
    MessageHandler handler;
    {
        std::lock_guard guard(mutex_);
        if (!connected_) throw MCPClientError::notConnected();
        // A new initialize opens a new session and must not name an old one.
        if (initialize) sessionId_.reset();
        session = sessionId_;
        handler = onMessage_;
    }

    auto awaiting = requestIds(message);
    const bool hasRequests = !awaiting.empty();
    // The session id must be kept before anyone reads the initialize
    // answer: the next message names it.
    const auto onHead = [&](const Answer& answer) {
        if (!initialize || !answer.succeeded()) return;
        if (const auto id = answer.header(text::lowercased(sessionHeader))) {
            std::lock_guard guard(mutex_);
            sessionId_ = *id;
        }
    };
    MCPClientEventStream stream;
    const auto onEventStream = [&](std::string_view bytes) {
        for (const auto& event : stream.feed(bytes)) {
            if (event.type != "message") continue;
            const auto value = readJson(event.data);
            if (value.is_discarded()) continue;  // a broken event answers nothing
            deliver(handler, value, awaiting);
        }
        // Once every request is answered the stream has nothing more for us.
        return !hasRequests || !awaiting.empty();
    };

    const auto body = serializeJSONRPC(message);
    auto answer =
        perform("POST", &body, headersFor(true, initialize, session), std::nullopt, sent, onHead, onEventStream);
    if (!answer.succeeded()) {
        auto error = MCPClientError::fromHTTPStatus(static_cast<int>(answer.status), answer.body, session.has_value());
        if (error.kind() == MCPClientError::Kind::sessionExpired) {
            std::lock_guard guard(mutex_);
            if (sessionId_ == session) sessionId_.reset();
        }
        throw error;
    }

    const auto type = answer.mediaType();
    if (type != "text/event-stream" && !answer.body.empty()) {
        if (type != "application/json")
            throw invalidResponse(fmt::format("Unexpected content type: {}", type.empty() ? "none" : type),
                                  static_cast<int>(answer.status), answer.body);
        const auto value = readJson(answer.body);
        if (value.is_discarded())
            throw invalidResponse("The server's answer is not JSON", static_cast<int>(answer.status), answer.body);
        deliver(handler, value, awaiting);
    }
    if (!awaiting.empty())
        throw invalidResponse("The server ended its answer without a response", static_cast<int>(answer.status),
                              answer.body);
}

void MCPClientHTTPTransport::terminateSession(std::optional<std::chrono::milliseconds> timeout) {
    std::optional<std::string> session;
    {
        std::lock_guard guard(mutex_);
        session = std::exchange(sessionId_, std::nullopt);
    }
    if (!session) return;
    const auto answer = perform("DELETE", nullptr, headersFor(false, false, session), timeout, {}, {}, {});
    if (answer.succeeded() || answer.status == 404 || answer.status == 405) return;
    throw MCPClientError::fromHTTPStatus(static_cast<int>(answer.status), answer.body, true);
}

// What the curl callbacks fill in, and the callbacks.
struct MCPClientHTTPTransport::Reading {
    Answer answer;
    const std::function<void()>* onSent = nullptr;
    const std::function<void(const Answer&)>* onHead = nullptr;
    const std::function<bool(std::string_view)>* onEventStream = nullptr;
    const std::function<bool()>* checkServer = nullptr;
    bool bodySent = false;
    bool headSeen = false;
    bool streaming = false;
    bool enough = false;           // the event-stream reader has what it waited for
    bool refused = false;          // the server check said no
    bool freshConnection = false;  // the request opened a connection of its own
    std::exception_ptr failure;

    void sentAll() {
        if (bodySent) return;
        bodySent = true;
        if (*onSent) (*onSent)();
    }
    void head() {
        sentAll();
        if (headSeen) return;
        headSeen = true;
        if (*onHead) (*onHead)(answer);
        streaming = *onEventStream && answer.succeeded() && answer.mediaType() == "text/event-stream";
    }

    static size_t headerLine(char* data, size_t size, size_t count, void* context) {
        auto& r = *static_cast<Reading*>(context);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line (after 100 Continue, say) starts the head afresh.
            r.answer.headers.clear();
            r.answer.status = 0;
            const auto space = line.find(' ');
            if (space != std::string_view::npos)
                for (char c : line.substr(space + 1, 3))
                    if (c >= '0' && c <= '9') r.answer.status = r.answer.status * 10 + (c - '0');
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            r.answer.headers[text::lowercased(text::trimmedSpacesAndTabs(line.substr(0, colon)))] =
                std::string(text::trimmedSpacesAndTabs(line.substr(colon + 1)));
        }
        return size * count;
    }
    static size_t bodyBytes(char* data, size_t size, size_t count, void* context) {
        auto& r = *static_cast<Reading*>(context);
        const std::string_view bytes(data, size * count);
        try {
            r.head();
            if (!r.streaming) {
                r.answer.body.append(bytes);
            } else if (!(*r.onEventStream)(bytes)) {
                r.enough = true;
                return 0;  // stops the transfer
            }
        } catch (...) {
            r.failure = std::current_exception();
            return 0;
        }
        return size * count;
    }
    static int progress(void* context, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
        auto& r = *static_cast<Reading*>(context);
        if (uploadTotal > 0 && uploaded >= uploadTotal) {
            try {
                r.sentAll();
            } catch (...) {
            }
        }
        return 0;
    }
    static int opened(void* context, curl_socket_t, curlsocktype) {
        static_cast<Reading*>(context)->freshConnection = true;
        return CURL_SOCKOPT_OK;
    }
    // The request, its callbacks reporting here.
    CURL* request(const Options& options, const char* method, const std::string* body, curl_slist* headerList,
                  std::optional<std::chrono::milliseconds> timeout, char* errorText);
    // The answer, or the error the request ended with.
    Answer outcome(const Transfer& transfer, CURLcode result, bool multiFailed, const char* errorText);

    static int check(void* context, char*, char*, int, int) {
        auto& r = *static_cast<Reading*>(context);
        if (!r.freshConnection) return CURL_PREREQFUNC_OK;
        r.refused = !(*r.checkServer)();
        return r.refused ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
    }
};

namespace {

curl_slist* requestHeaders(const MCPClientHTTPTransport::Headers& headers, bool hasBody) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // Large bodies would otherwise wait for a 100 Continue first.
    if (hasBody) list = curl_slist_append(list, "Expect:");
    return list;
}

}  // namespace

MCPClientHTTPTransport::Answer MCPClientHTTPTransport::perform(
    const char* method, const std::string* body, const Headers& headers,
    std::optional<std::chrono::milliseconds> timeout, const std::function<void()>& onSent,
    const std::function<void(const Answer&)>& onHead,
    const std::function<bool(std::string_view)>& onEventStream) {
    Reading reading;
    reading.onSent = &onSent;
    reading.onHead = &onHead;
    reading.onEventStream = &onEventStream;
    curl_slist* headerList = requestHeaders(headers, body != nullptr);
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* easy = reading.request(options_, method, body, headerList, timeout, errorText);
    const auto transfer = takeTransfer();
    curl_multi_add_handle(transfer->multi, easy);
    bool multiFailed = false;
    const CURLcode result = Transfer::run(transfer, multiFailed);
    curl_multi_remove_handle(transfer->multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
    // Only a request that ended as it should leaves its connection for the
    // next; one cut short may have left it in the middle of an answer.
    giveBack(transfer, !multiFailed && result == CURLE_OK && !transfer->stopped && !reading.enough);
    return reading.outcome(*transfer, result, multiFailed, errorText);
}

CURL* MCPClientHTTPTransport::Reading::request(const Options& options, const char* method,
                                               const std::string* body, curl_slist* headerList,
                                               std::optional<std::chrono::milliseconds> timeout,
                                               char* errorText) {
    CURL* easy = curl_easy_init();
    if (!easy) throw MCPClientError(MCPClientError::Kind::network, "Network error: cannot start a request");
    curl_easy_setopt(easy, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    prepareCurlTransfer(easy, options.url);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Reading::headerLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Reading::bodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (*onSent) {
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Reading::progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    }
    if (options.checkServer) {
        // The server is checked on each connection a request opens; one
        // left open by an earlier request leads to the server checked then,
        // whose end of it no other process can take over.
        checkServer = &options.checkServer;
        curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Reading::opened);
        curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Reading::check);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.value_or(options.timeout).count()));
    if (options.idleTimeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.idleTimeout.count()));
    }
    return easy;
}

// A request goes on the connection an earlier one left open where there is
// one: a new connection costs the server an accept and a serving thread, and
// the client a handshake, at every call.
std::shared_ptr<MCPClientHTTPTransport::Transfer> MCPClientHTTPTransport::takeTransfer() {
    auto transfer = std::make_shared<Transfer>();
    {
        std::lock_guard guard(mutex_);
        if (!idleMultis_.empty()) {
            transfer->multi = static_cast<CURLM*>(idleMultis_.back());
            idleMultis_.pop_back();
        }
        transfers_.insert(transfer);
    }
    if (!transfer->multi) transfer->multi = curl_multi_init();
    return transfer;
}

CURLcode MCPClientHTTPTransport::Transfer::run(const std::shared_ptr<Transfer>& transfer, bool& multiFailed) {
    auto onCancel = this_task::onCancel([transfer] {
        transfer->cancelled = true;
        transfer->stop();
    });
    CURLcode result = CURLE_OK;
    for (;;) {
        if (transfer->stopped) break;
        int running = 0;
        if (curl_multi_perform(transfer->multi, &running) != CURLM_OK) {
            multiFailed = true;
            break;
        }
        if (running == 0) break;
        if (curl_multi_poll(transfer->multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            multiFailed = true;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(transfer->multi, &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    return result;
}

// The ended transfer's connection, kept for the next request when it may be.
void MCPClientHTTPTransport::giveBack(const std::shared_ptr<Transfer>& transfer, bool reusable) {
    CURLM* multi = nullptr;
    {
        std::lock_guard guard(transfer->mutex);
        multi = std::exchange(transfer->multi, nullptr);
    }
    {
        std::lock_guard guard(mutex_);
        transfers_.erase(transfer);
        if (reusable && connected_ && idleMultis_.size() < idleMultiLimit) {
            idleMultis_.push_back(multi);
            multi = nullptr;
        }
    }
    if (multi) curl_multi_cleanup(multi);
}

MCPClientHTTPTransport::Answer MCPClientHTTPTransport::Reading::outcome(const Transfer& transfer,
                                                                        CURLcode result, bool multiFailed,
                                                                        const char* errorText) {
    if (enough) return std::move(answer);
    if (transfer.cancelled) throw CancellationError();
    if (transfer.stopped) throw MCPClientError::notConnected();
    if (failure) std::rethrow_exception(failure);
    if (refused) throw MCPClientError(MCPClientError::Kind::cannotConnect, "Could not connect to the server");
    if (multiFailed) throw MCPClientError(MCPClientError::Kind::network, "Network error: the request failed");
    switch (result) {
        case CURLE_OK:
            head();
            return std::move(answer);
        case CURLE_COULDNT_CONNECT:
            throw MCPClientError(MCPClientError::Kind::cannotConnect, "Could not connect to the server");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw MCPClientError(MCPClientError::Kind::cannotFindHost, "Could not find the server");
        case CURLE_OPERATION_TIMEDOUT:
            throw MCPClientError(MCPClientError::Kind::timedOut, "The request timed out");
        default:
            throw MCPClientError(MCPClientError::Kind::network,
                                 fmt::format("Network error: {}", *errorText ? errorText : curl_easy_strerror(result)));
    }
}

}  // namespace tolvane
