#include "mcp/StdioTransport.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>
#include <vector>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"
#include "foundation/Task.h"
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

StdioTransport::LineTooLong::LineTooLong(std::size_t limit)
    : std::runtime_error("message too large: a line may hold at most " + std::to_string(limit) + " bytes") {}

StdioTransport::StdioTransport(int inputDescriptor, int outputDescriptor, std::size_t maxLineBytes)
    : input_(inputDescriptor),
      output_(outputDescriptor),
      maxLine_(maxLineBytes),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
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
            const bool refused =
                !dropping_ && withoutLineEnd(std::string_view(buffer_).substr(start_, newline - start_)).size() > maxLine_;
            if (dropping_ || refused) {
                start_ = scanned_ = newline + 1;
                dropping_ = false;
                if (refused) throw LineTooLong(maxLine_);
                continue;
            }
            const auto line = withoutLineEnd(std::string_view(buffer_).substr(start_, newline - start_));
            std::optional<std::string> taken;
            if (!isBlank(line)) taken.emplace(line);
            start_ = scanned_ = newline + 1;
            if (taken) return taken;
            continue;
        }
        scanned_ = buffer_.size();
        // A line over the limit is refused now rather than held until it
        // ends; what is left of it is dropped as it comes.
        if (dropping_ || buffer_.size() - start_ > maxLine_ + 1) {  // + 1: room for the CR of a CRLF
            buffer_.clear();
            start_ = scanned_ = 0;
            if (!std::exchange(dropping_, true)) throw LineTooLong(maxLine_);
        }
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
                } catch (const LineTooLong&) {
                    continue;  // no message to hand over; the next line may be one
                } catch (...) {
                    break;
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

// A request being answered: its id (unless the line is a batch), whether a
// cancellation dropped its answer, and the call to cancel.
struct RunningRequest {
    std::optional<nlohmann::json> id;
    std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
    InlineTask call{"mcp.stdio.call"};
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

// The threads that read and answer one stdio session. One thread at a time
// leads: it reads lines and handles notifications itself; when it reads a
// request it hands the reading to a waiting thread (starting one when none
// waits) and answers the request on its own thread, then waits to lead
// again. A request is thus answered by the thread that read it, with no
// thread started or woken before its answer, and calls still run side by
// side.
class StdioSession {
public:
    StdioSession(MCPProtocolServer& server, StdioTransport& transport,
                 const std::function<std::string(std::string)>& incoming, std::size_t maxRunning)
        : server_(server), transport_(transport), incoming_(incoming), maxRunning_(maxRunning) {}

    // Serves on the calling thread until input ends; then cancels what still
    // runs and returns once every thread has ended. A failure of the reading
    // (the caller's cancellation) is thrown after the same clean-up.
    void serve() {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
            end();
        }
        std::vector<Task<>> workers;
        {
            std::lock_guard guard(mutex_);
            for (const auto& request : running_) request.call.cancel();
            workers = workers_;
        }
        for (const auto& worker : workers) worker.wait();
        if (failure) std::rethrow_exception(failure);
        this_task::checkCancellation();
    }

private:
    void end() {
        std::lock_guard guard(mutex_);
        ended_ = true;
        leading_ = false;
        for (const auto& request : running_) request.call.cancel();
        turn_.notify_all();
    }

    void work() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                ++waiting_;
                turn_.wait(lock, [this] { return ended_ || !leading_; });
                --waiting_;
                if (ended_) return;
                leading_ = true;
            }
            auto request = lead();
            if (!request) return;
            answer(*request);
        }
    }

    // Reads until a request comes (handed back, the reading passed on) or
    // input ends (none).
    std::optional<std::pair<nlohmann::json, std::list<RunningRequest>::iterator>> lead() {
        for (;;) {
            std::optional<std::string> line;
            try {
                line = transport_.readLine();
            } catch (const StdioTransport::LineTooLong& tooLong) {
                write({JSONRPCMessage::errorResponse(
                           nullptr, JSONRPCError::make(JSONRPCErrorCode::invalidRequest, tooLong.what()))
                           .json()});
                continue;
            }
            if (!line) {
                end();
                return std::nullopt;
            }
            const std::string text = incoming_ ? incoming_(std::move(*line)) : std::move(*line);
            nlohmann::json message;
            try {
                message = parseJSONRPC(text);
            } catch (const JSONRPCException&) {
                write(server_.receive(text));  // the protocol server's own parse error
                continue;
            }
            // The session's start is answered before the next line is read:
            // a peer that sends its first call without waiting for that
            // answer finds the session started, as it would one at a time.
            if (message.is_object() && message.contains("id") && message.contains("method") &&
                message["method"] == "initialize") {
                write(server_.receiveValue(message));
                continue;
            }
            if (!jsonrpcHasRequest(message)) {
                // A cancellation can overtake the request it names, which
                // the protocol server may not have taken up yet: the
                // request's call stops too, and whatever it still answers is
                // dropped.
                if (const auto id = cancelledRequestId(message)) {
                    std::lock_guard guard(mutex_);
                    for (const auto& request : running_)
                        if (request.id == *id) {
                            *request.dropped = true;
                            request.call.cancel();
                        }
                }
                write(server_.receiveValue(message));
                continue;
            }
            std::unique_lock guard(mutex_);
            if (running_.size() >= maxRunning_) {
                // Every request would hold a thread: past the limit it is
                // refused at once, here, with no thread of its own.
                guard.unlock();
                write({busyAnswer(message)});
                continue;
            }
            auto& request = running_.emplace_back();
            if (message.is_object()) request.id = message.at("id");
            leading_ = false;
            if (waiting_ > 0)
                turn_.notify_one();
            else
                workers_.push_back(Task<>::child(
                    [this] {
                        try {
                            work();
                        } catch (...) {
                            end();  // the caller was cancelled: everyone stops
                            throw;
                        }
                    },
                    "mcp.stdio.read"));
            return std::make_pair(std::move(message), std::prev(running_.end()));
        }
    }

    void answer(std::pair<nlohmann::json, std::list<RunningRequest>::iterator>& request) {
        const auto& running = *request.second;
        std::vector<nlohmann::json> answers;
        try {
            answers = running.call.run([&] { return server_.receiveValue(request.first); });
        } catch (const CancellationError&) {
        }
        // It no longer counts against the limit once its answer can be
        // read: a peer that waits for one before it sends the next is
        // never turned away.
        const bool dropped = *running.dropped;
        {
            std::lock_guard guard(mutex_);
            running_.erase(request.second);
        }
        if (!dropped) write(answers);
    }

    // The error for each request of a message that found no room to run.
    nlohmann::json busyAnswer(const nlohmann::json& message) const {
        const auto error = JSONRPCError::make(
            JSONRPCErrorCode::internalError,
            "too many requests at once (at most " + std::to_string(maxRunning_) +
                " run together); send it again once one has been answered");
        const auto refusal = [&](const nlohmann::json& one) {
            return JSONRPCMessage::errorResponse(one.value("id", nlohmann::json()), error).json();
        };
        if (!message.is_array()) return refusal(message);
        nlohmann::json answers = nlohmann::json::array();
        for (const auto& one : message)
            if (one.is_object() && one.contains("id") && one.contains("method")) answers.push_back(refusal(one));
        return answers;
    }

    void write(const std::vector<nlohmann::json>& answers) {
        for (const auto& answer : answers) {
            try {
                transport_.send(answer);
            } catch (const MCPClientError&) {
                // Nobody reads our output any more.
            }
        }
    }

    MCPProtocolServer& server_;
    StdioTransport& transport_;
    const std::function<std::string(std::string)>& incoming_;
    const std::size_t maxRunning_;
    std::mutex mutex_;
    std::condition_variable turn_;
    bool leading_ = false;  // a thread reads input now
    bool ended_ = false;
    int waiting_ = 0;  // threads waiting to lead
    std::list<RunningRequest> running_;
    std::vector<Task<>> workers_;
};

}  // namespace

void serveStdio(MCPProtocolServer& server, StdioTransport& transport,
                const std::function<std::string(std::string)>& incoming, std::size_t maxRunning) {
    StdioSession(server, transport, incoming, maxRunning).serve();
}

}  // namespace tolvane
