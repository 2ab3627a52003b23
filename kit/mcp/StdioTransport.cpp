#include "mcp/StdioTransport.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <list>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "mcp/JSONRPC.h"
#include "mcp/MCPClientError.h"
#include "mcp/MCPProtocolServer.h"

namespace tolvane {

namespace {

// Without a line break at the end, and without the CR of a CRLF ending.
std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

StdioTransport::StdioTransport(int inputDescriptor, int outputDescriptor)
    : input_(inputDescriptor), output_(outputDescriptor), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // A peer that has gone away must end in a failed write, not in SIGPIPE
    // ending the process.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

StdioTransport::~StdioTransport() {
    disconnect();
    Task<> reader;
    bool onReader;
    {
        std::lock_guard guard(handlersMutex_);
        reader = reader_;
        onReader = readerThread_ == std::this_thread::get_id();
    }
    // The reader may be the thread that lets the last owner go.
    if (!onReader) reader.wait();
    ::close(wake_);
}

void StdioTransport::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
}

std::optional<std::string> StdioTransport::readLine() {
    std::lock_guard guard(readMutex_);
    for (;;) {
        if (disconnected_) return std::nullopt;
        const auto newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            const auto line = withoutLineEnd(std::string_view(buffer_).substr(start_, newline - start_));
            std::optional<std::string> taken;
            if (!isBlank(line)) taken.emplace(line);
            start_ = scanned_ = newline + 1;
            if (taken) return taken;
            continue;
        }
        scanned_ = buffer_.size();
        if (ended_) {
            // A last line that had no line break.
            const auto rest = withoutLineEnd(std::string_view(buffer_).substr(start_));
            std::optional<std::string> taken;
            if (!isBlank(rest)) taken.emplace(rest);
            buffer_.clear();
            start_ = scanned_ = 0;
            return taken;
        }
        if (start_ > 0) {
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }

        std::atomic<bool> cancelled{false};
        auto onCancel = this_task::onCancel([this, &cancelled] {
            cancelled = true;
            wake();
        });
        pollfd waits[2] = {{input_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (waits[1].revents != 0) {
            std::uint64_t count;
            [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);
        }
        if (cancelled) throw CancellationError();
        if (disconnected_) return std::nullopt;
        if (waits[0].revents == 0) continue;
        char chunk[65536];
        const auto count = ::read(input_, chunk, sizeof chunk);
        if (count > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended_ = true;
        }
    }
}

void StdioTransport::send(const nlohmann::json& message, const std::function<void()>& sent) {
    if (disconnected_) throw MCPClientError::notConnected();
    auto line = serializeJSONRPC(message);
    line.push_back('\n');
    std::lock_guard guard(writeMutex_);
    std::size_t written = 0;
    while (written < line.size()) {
        const auto count = ::write(output_, line.data() + written, line.size() - written);
        if (count >= 0) {
            written += static_cast<std::size_t>(count);
        } else if (errno == EAGAIN) {
            pollfd wait{output_, POLLOUT, 0};
            ::poll(&wait, 1, -1);
        } else if (errno != EINTR) {
            throw MCPClientError::notConnected();
        }
    }
    if (sent) sent();
}

void StdioTransport::setHandlers(MessageHandler onMessage, CloseHandler onClose) {
    std::lock_guard guard(handlersMutex_);
    onMessage_ = std::move(onMessage);
    onClose_ = std::move(onClose);
}

void StdioTransport::connect() {
    std::lock_guard guard(handlersMutex_);
    if (reader_.valid()) return;
    reader_ = Task<>::detached(
        [this] {
            {
                std::lock_guard guard(handlersMutex_);
                readerThread_ = std::this_thread::get_id();
            }
            for (;;) {
                std::optional<std::string> line;
                try {
                    line = readLine();
                } catch (...) {
                }
                if (!line) break;
                const auto message = readJson(*line);
                if (message.is_discarded()) continue;
                MessageHandler handler;
                {
                    std::lock_guard guard(handlersMutex_);
                    handler = onMessage_;
                }
                if (!handler) continue;
                const auto deliver = [&](const nlohmann::json& one) {
                    try {
                        handler(one);
                    } catch (...) {
                    }
                };
                if (message.is_array())
                    for (const auto& element : message) deliver(element);
                else
                    deliver(message);
            }
            CloseHandler onClose;
            {
                std::lock_guard guard(handlersMutex_);
                onClose = std::move(onClose_);
                onClose_ = nullptr;
            }
            if (onClose) onClose();
        },
        "mcp.stdio.read");
}

void StdioTransport::disconnect() {
    if (disconnected_.exchange(true)) return;
    wake();
}

namespace {

// A request line answered on a task of its own.
struct RunningRequest {
    std::optional<nlohmann::json> id;  // the request's id, unless the line is a batch
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    Task<> task;
};

// The id a notifications/cancelled message names.
std::optional<nlohmann::json> cancelledRequestId(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto method = message.find("method");
    const auto params = message.find("params");
    if (method == message.end() || *method != "notifications/cancelled" || params == message.end() ||
        !params->is_object())
        return std::nullopt;
    const auto id = params->find("requestId");
    if (id == params->end()) return std::nullopt;
    return *id;
}

}  // namespace

void serveStdio(MCPProtocolServer& server, StdioTransport& transport,
                const std::function<std::string(std::string)>& incoming) {
    const auto write = [&transport](const std::vector<nlohmann::json>& answers) {
        for (const auto& answer : answers) {
            try {
                transport.send(answer);
            } catch (const MCPClientError&) {
                // Nobody reads our output any more.
            }
        }
    };

    std::list<RunningRequest> running;
    struct EndRunning {
        std::list<RunningRequest>& running;
        ~EndRunning() {
            for (const auto& request : running) request.task.cancel();
            for (const auto& request : running) request.task.wait();
        }
    } endRunning{running};

    while (auto line = transport.readLine()) {
        running.remove_if([](const RunningRequest& request) { return request.task.waitFor(std::chrono::seconds(0)); });
        const std::string text = incoming ? incoming(std::move(*line)) : std::move(*line);
        nlohmann::json message;
        try {
            message = parseJSONRPC(text);
        } catch (const JSONRPCException&) {
            write(server.receive(text));  // the protocol server's own parse error
            continue;
        }
        if (!jsonrpcHasRequest(message)) {
            // A cancellation can overtake the request it names, which the
            // protocol server may not have taken up yet: the request's task
            // stops too, and whatever it still answers is dropped.
            if (const auto id = cancelledRequestId(message))
                for (const auto& request : running)
                    if (request.id == *id) {
                        *request.dropped = true;
                        request.task.cancel();
                    }
            write(server.receiveValue(message));
            continue;
        }
        RunningRequest request;
        if (message.is_object()) request.id = message.at("id");
        request.task = Task<>::child(
            [&server, write, message = std::move(message), dropped = request.dropped] {
                auto answers = server.receiveValue(message);
                if (!*dropped) write(answers);
            },
            "mcp.stdio.call");
        running.push_back(std::move(request));
    }
}

}  // namespace tolvane
