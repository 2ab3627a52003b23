#include "mcp/HTTPConnection.h"

#include <chrono>
#include <variant>

#include <asio.hpp>
#include <fmt/core.h>
#include <sys/socket.h>

#include "foundation/Channel.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/Waiter.h"
#include "mcp/HTTPParser.h"
#include "mcp/JSONRPC.h"
#include "platform/IOQueue.h"

namespace tolvane {

namespace {

// Reads ask for at most this much at a time.
constexpr std::size_t receiveSize = 1'048'576;

// Seconds of system uptime (the process clock's monotonic reading), so that
// setting the wall clock closes nothing.
double uptime() {
    return std::chrono::duration<double>(Clock::shared()->monotonic().time_since_epoch()).count();
}

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

asio::ip::tcp::socket adopt(asio::io_context& context, int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                    address.ss_family == AF_INET6;
    return asio::ip::tcp::socket(context, v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd);
}

}  // namespace

struct HTTPConnection::Impl {
    // The last sign of life and whether an answer is being produced; shared by
    // the receiving side and the serving thread.
    struct Activity {
        double last = 0;
        bool answering = false;
    };
    using Item = std::variant<HTTPRawRequest, HTTPParseError>;

    std::shared_ptr<IOQueue> queue;
    asio::ip::tcp::socket socket;
    Handler handler;
    // Everything below up to `activity` is touched only on the queue (and
    // `serving` once by start()).
    HTTPParser parser;
    std::vector<std::uint8_t> received;
    Channel<Item> requests;  // receiving side → serving thread, in order
    std::function<void()> onClose;
    bool closed = false;
    Task<void> serving;
    DispatchWorkItem idleCheck;
    Limits limits;
    Protected<Activity> activity;

    Impl(int fd, std::shared_ptr<IOQueue> q, Handler h, Limits l, std::function<void()> close)
        : queue(std::move(q)),
          socket(adopt(queue->context(), fd)),
          handler(std::move(h)),
          parser(l.maxHeader, l.maxBody),
          onClose(std::move(close)),
          limits(l),
          activity(Activity{uptime(), false}) {}
};

HTTPConnection::HTTPConnection(int socket, std::shared_ptr<IOQueue> queue, Handler handler, Limits limits,
                               std::function<void()> onClose)
    : impl_(std::make_unique<Impl>(socket, std::move(queue), std::move(handler), limits, std::move(onClose))) {}

HTTPConnection::~HTTPConnection() {
    // The socket belongs to the queue's loop: let it go there.
    if (!impl_ || impl_->queue->isCurrent()) return;
    auto queue = impl_->queue;
    std::shared_ptr<Impl> doomed(impl_.release());
    queue->async([doomed] {});
}

void HTTPConnection::start() {
    auto self = shared_from_this();
    impl_->serving = Task<void>::detached([self] { self->serve(); }, "tolvane.http");
    std::weak_ptr<HTTPConnection> weak = self;
    impl_->queue->async([weak] {
        if (auto self = weak.lock()) self->receive();
    });
    if (impl_->limits.idleTimeout)
        impl_->idleCheck = impl_->queue->asyncAfter(seconds(*impl_->limits.idleTimeout), [weak] {
            if (auto self = weak.lock()) self->checkIdle();
        });
}

void HTTPConnection::close() {
    auto self = shared_from_this();
    impl_->queue->async([self] { self->closeNow(); });
}

// On the queue.
void HTTPConnection::receive() {
    if (impl_->closed) return;
    impl_->received.resize(receiveSize);
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    impl_->socket.async_read_some(asio::buffer(impl_->received), [weak](std::error_code error, std::size_t count) {
        if (auto self = weak.lock()) self->received(self->impl_->received.data(), count, bool(error));
    });
}

// On the queue: cuts what arrived into requests and queues them, in order,
// for the serving thread.
void HTTPConnection::received(const std::uint8_t* bytes, std::size_t count, bool ended) {
    auto& impl = *impl_;
    if (impl.closed) return;
    if (count > 0) impl.activity.write([](Impl::Activity& a) { a.last = uptime(); });
    std::size_t used = 0;
    try {
        for (;;) {
            used += impl.parser.feed({bytes + used, count - used});
            auto request = impl.parser.takeRequest();
            if (!request) break;
            impl.requests.send(std::move(*request));
        }
    } catch (const HTTPParseError& error) {
        impl.requests.send(error);
        impl.requests.finish();
        return;
    }
    if (ended)
        impl.requests.finish();  // a request cut off by the peer's end is dropped unanswered
    else
        receive();
}

// The serving thread: answers the requests one at a time, in order.
void HTTPConnection::serve() {
    auto& impl = *impl_;
    for (;;) {
        std::optional<Impl::Item> item;
        try {
            item = impl.requests.next();
        } catch (const CancellationError&) {
            break;
        }
        if (!item) break;
        if (const auto* error = std::get_if<HTTPParseError>(&*item)) {
            try {
                answerMCP(HTTPResponse::error(error->statusCode(), JSONRPCErrorCode::invalidRequest,
                                              error->message(), {{"Connection", "close"}}));
            } catch (...) {
            }
            break;
        }
        auto& raw = std::get<HTTPRawRequest>(*item);
        const auto connection = raw.headers.find("connection");
        const bool closeAfter = connection != raw.headers.end() && text::lowercased(connection->second) == "close";
        HTTPRequest request{std::move(raw.method), std::move(raw.headers), std::nullopt, std::move(raw.path)};
        if (!raw.body.empty()) request.body = std::move(raw.body);

        impl.activity.write([](Impl::Activity& a) { a.answering = true; });
        bool answered = true;
        try {
            answer(impl.handler(request));
        } catch (...) {
            answered = false;
        }
        impl.activity.write([](Impl::Activity& a) {
            a.answering = false;
            a.last = uptime();
        });
        if (!answered || closeAfter) break;
    }
    close();
}

void HTTPConnection::answer(const Reply& reply) {
    if (const auto* plain = std::get_if<PlainHTTPResponse>(&reply))
        answerPlain(*plain);
    else
        answerMCP(std::get<HTTPResponse>(reply));
}

void HTTPConnection::answerPlain(const PlainHTTPResponse& response) {
    auto headers = response.headers;
    headers.emplace("Cache-Control", "no-store");
    headers["Content-Length"] = std::to_string(response.body.size());
    auto bytes = HTTPParser::responseHead(response.status, headers);
    if (!response.omitsBody) bytes.insert(bytes.end(), response.body.begin(), response.body.end());
    send(std::move(bytes));
}

void HTTPConnection::answerMCP(const HTTPResponse& response) {
    auto headers = response.headers;
    headers.emplace("Cache-Control", "no-store");
    if (response.kind == HTTPResponse::Kind::eventStream) {
        headers["Transfer-Encoding"] = "chunked";
        send(HTTPParser::responseHead(200, headers));
        // Each chunk goes out as it comes, one awaited write per chunk; a
        // stream that fails still ends with the last chunk.
        try {
            while (auto chunk = response.events ? response.events() : std::nullopt) {
                if (chunk->empty()) continue;  // its frame would read as the end
                auto frame = text::bytes(fmt::format("{:x}\r\n", chunk->size()));
                frame.insert(frame.end(), chunk->begin(), chunk->end());
                frame.push_back('\r');
                frame.push_back('\n');
                send(std::move(frame));
            }
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
        }
        send(text::bytes("0\r\n\r\n"));
        return;
    }
    const std::vector<std::uint8_t> empty;
    const auto& body = response.body ? *response.body : empty;
    headers["Content-Length"] = std::to_string(body.size());
    const int status = response.kind == HTTPResponse::Kind::accepted ? 202
                       : response.kind == HTTPResponse::Kind::error  ? response.statusCode
                                                                     : 200;
    auto bytes = HTTPParser::responseHead(status, headers);
    bytes.insert(bytes.end(), body.begin(), body.end());
    send(std::move(bytes));
}

// Writes the whole block and waits until the socket took it (or failed). A
// write that fails means the peer is gone: the connection closes.
void HTTPConnection::send(std::vector<std::uint8_t> bytes) {
    Waiter<bool> done;
    auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    impl_->queue->async([weak, data, done] {
        auto self = weak.lock();
        if (!self || self->impl_->closed) {
            done.resolve(false);
            return;
        }
        asio::async_write(self->impl_->socket, asio::buffer(*data), [weak, data, done](std::error_code error, std::size_t) {
            if (error && error != asio::error::operation_aborted)
                if (auto self = weak.lock()) self->closeNow();
            done.resolve(!error);
        });
    });
    done.wait();
}

// On the queue.
void HTTPConnection::checkIdle() {
    auto& impl = *impl_;
    if (impl.closed) return;
    const double timeout = *impl.limits.idleTimeout;
    const auto activity = impl.activity.get();
    const double allowed = activity.answering ? 4 * timeout : timeout;
    const double remaining = allowed - (uptime() - activity.last);
    if (remaining <= 0) return closeNow();
    std::weak_ptr<HTTPConnection> weak = shared_from_this();
    impl.idleCheck = impl.queue->asyncAfter(seconds(remaining), [weak] {
        if (auto self = weak.lock()) self->checkIdle();
    });
}

// On the queue: the close step. The owner hears of it once the socket is gone.
void HTTPConnection::closeNow() {
    auto& impl = *impl_;
    if (impl.closed) return;
    impl.closed = true;
    impl.requests.finish();
    impl.serving.cancel();
    impl.serving = Task<void>();
    impl.idleCheck.cancel();
    std::error_code ignored;
    impl.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    impl.socket.close(ignored);
    impl.queue->async([onClose = impl.onClose] {
        if (onClose) onClose();
    });
}

}  // namespace tolvane
