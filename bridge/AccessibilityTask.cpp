#include "AccessibilityTask.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <variant>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "StepFailure.h"
#include "protocols/quellink/IoError.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge::ax {

namespace {

using namespace std::chrono_literals;

constexpr const char* treeSwitch = "clientNeedsAccessibility:";
// Reader results that may wait for the conversation.
constexpr std::size_t readerQueue = 4;
// Tree dumps that may wait to be read; older ones are dropped.
constexpr std::size_t dumpQueue = 8;

// Waits on a timer that never expires by itself; cancelling its waits
// wakes the waiter. A cancellation of the waiting task goes on as one.
quellink::Awaitable<void> waitForWake(asio::steady_timer& wake) {
    asio::error_code woken;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    if (auto state = co_await asio::this_coro::cancellation_state; state.cancelled() != asio::cancellation_type::none)
        throw asio::system_error(asio::error::operation_aborted);
}

}  // namespace

bool Restarter::due(std::chrono::steady_clock::time_point now) const {
    return !lastRestart->has_value() || now - **lastRestart >= std::chrono::seconds(300);
}

// Unbounded: the session hands requests over without waiting, the task
// waits for them.
class RequestChannel {
public:
    explicit RequestChannel(asio::any_io_executor executor) : wake_(executor, asio::steady_timer::time_point::max()) {}

    // False once closed.
    bool push(Request request) {
        if (closed_) return false;
        queue_.push_back(std::move(request));
        wake_.cancel();
        return true;
    }
    void close() {
        closed_ = true;
        wake_.cancel();
    }
    // The next request, or nothing once closed and drained.
    quellink::Awaitable<std::optional<Request>> next() {
        while (queue_.empty() && !closed_) co_await waitForWake(wake_);
        if (queue_.empty()) co_return std::nullopt;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        co_return request;
    }

private:
    std::deque<Request> queue_;
    bool closed_ = false;
    asio::steady_timer wake_;
};

std::shared_ptr<RequestChannel> makeRequestChannel(asio::any_io_executor executor) {
    return std::make_shared<RequestChannel>(std::move(executor));
}

bool isRequest(const nlohmann::json& request) {
    if (!request.is_object()) return false;
    auto op = request.find("op");
    return op != request.end() && op->is_string() && (*op == "ax_tree" || *op == "ax_press");
}

namespace {

std::optional<std::uint64_t> nonNegative(const nlohmann::json& request, const char* key) {
    auto found = request.find(key);
    if (found == request.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> pidOf(const nlohmann::json& request) {
    auto value = nonNegative(request, "pid");
    if (!value || *value < 1 || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// A non-zero object ID, as a number or as decimal digits ("+42" too).
std::optional<std::uint64_t> objectOf(const nlohmann::json& request) {
    auto found = request.find("object");
    if (found == request.end()) return std::nullopt;
    std::optional<std::uint64_t> value;
    if (found->is_string()) {
        std::string_view digits = found->get_ref<const std::string&>();
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) return std::nullopt;
        std::uint64_t number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            number = number * 10 + digit;
        }
        value = number;
    } else {
        value = nonNegative(request, "object");
    }
    if (!value || *value == 0) return std::nullopt;
    return value;
}

}  // namespace

AxHandle::~AxHandle() {
    if (!pending) return;
    task.end();
    const std::vector<std::uint64_t> outstanding = std::move(*pending);
    pending->clear();
    if (reply)
        for (auto id : outstanding) (*reply)(id, false, errorJson("the connection to the device ended"), {});
}

void AxHandle::request(std::uint64_t id, const nlohmann::json& asked, const ReplyFunction& replyNow) {
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& request = asked.is_object() ? asked : none;
    Request handed;
    handed.id = id;
    auto op = request.find("op");
    if (op != request.end() && op->is_string() && *op == "ax_press") {
        auto pid = pidOf(request);
        auto object = objectOf(request);
        if (!pid || !object) {
            (*replyNow)(id, false, errorJson("ax_press needs the element's pid and object ID"), {});
            return;
        }
        handed.press = std::make_pair(*pid, *object);
    }
    handed.newerThan = nonNegative(request, "newer_than");
    handed.wait = std::chrono::milliseconds(std::min<std::uint64_t>(nonNegative(request, "wait_ms").value_or(0), 60000));
    if (auto refresh = request.find("refresh"); refresh != request.end() && refresh->is_boolean())
        handed.refresh = refresh->get<bool>();
    pending->push_back(id);
    if (!requests || !requests->push(std::move(handed))) {
        std::erase(*pending, id);
        (*replyNow)(id, false, errorJson("the accessibility service stopped"), {});
    }
}

void AxHandle::close() {
    if (requests) requests->close();
}

namespace {

struct FrameRead {
    dtx::Frame frame;
};
struct ReadFailed {
    std::string text;
};
struct ReadClosed {};
struct RequestArrived {
    Request request;
};
struct RequestsClosed {};
struct Tick {};
using Event = std::variant<FrameRead, ReadFailed, ReadClosed, RequestArrived, RequestsClosed, Tick>;

// Where the reader, the request channel and the tick meet the conversation.
class Inbox {
public:
    explicit Inbox(asio::any_io_executor executor)
        : wake_(executor, asio::steady_timer::time_point::max()), room_(executor, asio::steady_timer::time_point::max()) {}

    void push(Event event) {
        if (std::holds_alternative<Tick>(event)) {
            if (tickQueued_) return;
            tickQueued_ = true;
        }
        events_.push_back(std::move(event));
        wake_.cancel();
    }
    // The reader's side: waits while `readerQueue` results wait already.
    quellink::Awaitable<void> pushRead(Event event) {
        while (reads_ >= readerQueue) co_await waitForWake(room_);
        ++reads_;
        push(std::move(event));
    }
    quellink::Awaitable<Event> next() {
        while (events_.empty()) co_await waitForWake(wake_);
        Event event = std::move(events_.front());
        events_.pop_front();
        if (std::holds_alternative<Tick>(event)) tickQueued_ = false;
        if (std::holds_alternative<FrameRead>(event) || std::holds_alternative<ReadFailed>(event) ||
            std::holds_alternative<ReadClosed>(event)) {
            --reads_;
            room_.cancel();
        }
        co_return event;
    }

private:
    std::deque<Event> events_;
    std::size_t reads_ = 0;
    bool tickQueued_ = false;
    asio::steady_timer wake_;
    asio::steady_timer room_;
};

quellink::Awaitable<void> readMessages(std::shared_ptr<quellink::ReadWrite> stream, std::shared_ptr<Inbox> inbox) {
    for (;;) {
        std::optional<dtx::Frame> frame;
        std::optional<std::string> failure;
        bool ended = false;
        try {
            frame = co_await dtx::readFrame(*stream, dtx::frameLimit);
        } catch (const quellink::IoError& error) {
            failure = error.what();
        } catch (const asio::system_error&) {
            throw;  // this task was ended
        } catch (const std::exception&) {
            ended = true;
        }
        // Each event made first: g++ 12 mishandles braced temporaries in a
        // co_await expression.
        Event event;
        if (ended)
            event = ReadClosed();
        else if (failure)
            event = ReadFailed{*failure};
        else
            event = FrameRead{std::move(*frame)};
        co_await inbox->pushRead(std::move(event));
        if (ended || failure) co_return;
    }
}

quellink::Awaitable<void> forwardRequests(std::shared_ptr<RequestChannel> requests, std::shared_ptr<Inbox> inbox) {
    while (auto request = co_await requests->next()) inbox->push(RequestArrived{std::move(*request)});
    inbox->push(RequestsClosed{});
}

quellink::Awaitable<void> tickEvery(Clock::duration period, std::shared_ptr<Inbox> inbox) {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        inbox->push(Tick{});
    }
}

// A dump read on a thread of its own; the conversation looks at it on its
// ticks and passes. It never touches the session's runtime, so it may
// outlive the connection (its result is then dropped).
struct DumpReading {
    std::mutex mutex;
    bool done = false;
    MessageTree result;
    std::optional<std::string> failure;
    Instant arrived;
};

std::shared_ptr<DumpReading> startReading(std::vector<std::uint8_t> aux, std::shared_ptr<const Tree> previous,
                                          Instant arrived) {
    auto reading = std::make_shared<DumpReading>();
    reading->arrived = arrived;
    startDetachedThreadSoon([reading, aux = std::move(aux), previous = std::move(previous)] {
        MessageTree result = NoDump{};
        std::optional<std::string> failure;
        try {
            result = parseMessage(aux, previous.get());
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown failure";
        }
        std::lock_guard lock(reading->mutex);
        reading->result = std::move(result);
        reading->failure = std::move(failure);
        reading->done = true;
    });
    return reading;
}

bool finished(DumpReading& reading) {
    std::lock_guard lock(reading.mutex);
    return reading.done;
}

class Conversation {
public:
    Conversation(std::shared_ptr<quellink::ReadWrite> stream, std::shared_ptr<Inbox> inbox, Service& service,
                 LogFunction log, const Timings& timings)
        : stream_(std::move(stream)), inbox_(std::move(inbox)), service_(service), log_(std::move(log)),
          timings_(timings) {}

    quellink::Awaitable<std::string> run() {
        std::vector<std::uint8_t> opening = dtx::call(1, "_notifyOfPublishedCapabilities:", {capabilities()}, false);
        auto version = dtx::call(2, "deviceAPIVersion", {}, true);
        opening.insert(opening.end(), version.begin(), version.end());
        nextId_ = 3;
        try {
            co_await quellink::writeAll(*stream_, opening);
        } catch (const quellink::IoError& error) {
            co_return std::string("accessibility: ") + error.what();
        }
        log("accessibility: connected; waiting for the device's tree");
        service_.latePresses.clear();
        started_ = service_.now();
        std::optional<std::string> reason;
        while (!reason) {
            startReadingIfIdle();
            Event event = co_await inbox_->next();
            try {
                reason = co_await handle(event);
            } catch (const quellink::IoError& error) {
                reason = std::string("accessibility connection: ") + error.what();
            }
        }
        if (asked_ && !closed_) co_await sayGoodbye();
        try {
            co_await stream_->shutdown();
        } catch (const quellink::IoError&) {
        }
        co_return *reason;
    }

private:
    void log(const std::string& line) {
        if (log_) (*log_)(line);
    }

    quellink::Awaitable<void> send(const std::vector<std::uint8_t>& bytes) { co_await quellink::writeAll(*stream_, bytes); }

    quellink::Awaitable<void> askForTree(bool needed) {
        auto bytes = dtx::call(nextId_++, treeSwitch, {needsAccessibility(needed)}, true);
        co_await send(bytes);
    }

    void startReadingIfIdle() {
        if (reading_ && finished(*reading_)) settleReading();
        if (reading_ || dumps_.empty()) return;
        auto [aux, arrived] = std::move(dumps_.front());
        dumps_.pop_front();
        reading_ = startReading(std::move(aux), service_.previous, arrived);
    }

    void settleReading() {
        auto reading = std::move(reading_);
        reading_.reset();
        if (reading->failure) {
            log("accessibility: parser failed (" + *reading->failure + ")");
        } else if (auto* text = std::get_if<std::string>(&reading->result)) {
            log("accessibility: unreadable tree dump (" + *text + ")");
        } else if (auto* tree = std::get_if<std::shared_ptr<Tree>>(&reading->result)) {
            service_.publish(std::move(*tree), reading->arrived);
        }
    }

    quellink::Awaitable<std::optional<std::string>> handle(Event& event) {
        if (auto* read = std::get_if<FrameRead>(&event)) {
            co_await message(read->frame);
            co_return std::nullopt;
        }
        if (auto* failed = std::get_if<ReadFailed>(&event)) {
            closed_ = true;
            co_return "accessibility connection: " + failed->text;
        }
        if (std::holds_alternative<ReadClosed>(event)) {
            closed_ = true;
            co_return std::string("accessibility connection closed");
        }
        if (auto* arrived = std::get_if<RequestArrived>(&event)) {
            co_await request(arrived->request);
            co_return std::nullopt;
        }
        if (std::holds_alternative<RequestsClosed>(event)) co_return std::string();
        co_return tick();
    }

    quellink::Awaitable<void> message(const dtx::Frame& frame) {
        heard_ = true;
        auto selector = frame.selector();
        if (!selector) {
            if (frame.kind == dtx::refusalKind && service_.press && service_.press->messageId == frame.identifier) {
                const auto id = service_.press->requestId;
                service_.press.reset();
                log("accessibility: the device refused the press");
                service_.answer(id, true, R"({"pressed":false,"refused":true})");
            }
        } else if (*selector == "hostAPIVersion") {
            auto bytes = dtx::reply(frame, PropertyList(7));
            co_await send(bytes);
        } else if (*selector == "processDataFromRemoteDevice:") {
            if (frame.expectsReply) {
                auto bytes = dtx::reply(frame, std::nullopt);
                co_await send(bytes);
            }
            std::optional<PressOutcome> outcome;
            if (service_.press || !service_.latePresses.empty()) outcome = pressReply(frame.aux);
            if (outcome) {
                service_.pressAnswered(*outcome, log_);
            } else {
                if (dumps_.size() >= dumpQueue) dumps_.pop_front();
                dumps_.emplace_back(frame.aux, service_.now());
                service_.holdBuilding(timings_.building);
            }
        } else if (frame.expectsReply) {
            auto bytes = dtx::reply(frame, std::nullopt);
            co_await send(bytes);
        }
        if (!asked_) {
            asked_ = true;
            service_.askedUntil = service_.now() + timings_.asked;
            co_await askForTree(true);
        }
    }

    quellink::Awaitable<void> request(const Request& request) {
        const Instant now = service_.now();
        service_.lastRequest = now;
        if (request.press) {
            if (!heard_) {
                service_.answer(request.id, false, errorJson("the device's accessibility service hasn't answered yet"));
            } else if (service_.press) {
                service_.answer(request.id, false, errorJson("another press is waiting for the device"));
            } else {
                const std::uint32_t id = nextId_++;
                auto bytes = dtx::call(id, "processDataFromHost:", {pressArgument(request.press->first, request.press->second)},
                                       true);
                service_.press = PressInFlight{now + timings_.pressWait, request.id, id};
                co_await send(bytes);
            }
            co_return;
        }
        if (request.refresh && asked_ && service_.mayAsk()) {
            service_.lastAsk = now;
            service_.askedUntil = now + timings_.asked;
            co_await askForTree(true);
        }
        if (service_.tryAnswer(request.id, request.newerThan)) co_return;
        if (request.wait == std::chrono::milliseconds(0) && service_.tree) {
            service_.giveUp(request.id, request.newerThan);
            co_return;
        }
        Clock::duration wait = request.wait;
        if (!service_.tree) wait = std::max(wait, timings_.firstTree);
        service_.waiters.push_back(Waiter{request.newerThan, now + wait, request.id});
    }

    std::optional<std::string> tick() {
        if (reading_ && finished(*reading_)) settleReading();
        const Instant now = service_.now();
        service_.expire(now);
        if (service_.press && service_.press->deadline <= now) {
            const auto id = service_.press->requestId;
            service_.press.reset();
            service_.latePresses.push_back(now);
            service_.answer(id, true, unconfirmed("the device didn't answer the press in time"));
        }
        if (!heard_ && now - started_ >= timings_.silence) return std::string(notAnswering);
        if (service_.waiters.empty() && now - service_.lastRequest >= service_.idle) return std::string("idle");
        return std::nullopt;
    }

    quellink::Awaitable<void> sayGoodbye() {
        const std::uint32_t goodbye = nextId_;
        try {
            co_await askForTree(false);
        } catch (const quellink::IoError&) {
            co_return;
        }
        const Instant deadline = service_.now() + timings_.goodbye;
        for (;;) {
            Event event = co_await inbox_->next();
            if (auto* read = std::get_if<FrameRead>(&event)) {
                if (read->frame.identifier == goodbye && read->frame.kind != dtx::callKind) co_return;
                if (read->frame.expectsReply) {
                    try {
                        auto bytes = dtx::reply(read->frame, std::nullopt);
                        co_await send(bytes);
                    } catch (const quellink::IoError&) {
                        co_return;
                    }
                }
            } else if (std::holds_alternative<ReadFailed>(event) || std::holds_alternative<ReadClosed>(event)) {
                co_return;
            } else if (std::holds_alternative<Tick>(event) && service_.now() >= deadline) {
                log("accessibility: the device didn't confirm the goodbye");
                co_return;
            }
        }
    }

    std::shared_ptr<quellink::ReadWrite> stream_;
    std::shared_ptr<Inbox> inbox_;
    Service& service_;
    LogFunction log_;
    const Timings& timings_;
    std::uint32_t nextId_ = 1;
    Instant started_;
    bool heard_ = false;
    bool asked_ = false;
    bool closed_ = false;
    std::deque<std::pair<std::vector<std::uint8_t>, Instant>> dumps_;
    std::shared_ptr<DumpReading> reading_;
};

}  // namespace

quellink::Awaitable<std::string> serve(ConnectFunction connect, Service& service, std::shared_ptr<RequestChannel> requests,
                                       LogFunction log, const Timings& timings) {
    quellink::OwnedStream owned;
    try {
        owned = co_await (*connect)();
    } catch (const StepFailure& failure) {
        co_return failure.text();
    }
    std::shared_ptr<quellink::ReadWrite> stream(std::move(owned));
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto inbox = std::make_shared<Inbox>(executor);
    // Each ends with this connection.
    TaskHandle reader = TaskHandle::spawn(executor, readMessages(stream, inbox));
    TaskHandle forwarder = TaskHandle::spawn(executor, forwardRequests(requests, inbox));
    TaskHandle ticker = TaskHandle::spawn(executor, tickEvery(timings.tick, inbox));
    Conversation conversation(stream, inbox, service, log, timings);
    co_return co_await conversation.run();
}

quellink::Awaitable<void> run(std::chrono::milliseconds idle, ConnectFunction connect,
                              std::shared_ptr<RequestChannel> requests, ReplyFunction reply, LogFunction log,
                              Pending pending, std::optional<Restarter> restarter, Timings timings) {
    auto say = [&log](const std::string& line) {
        if (log) (*log)(line);
    };
    // Whoever started the task hands its first request over in the same
    // turn: it is pending before the task looks.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    Service service(idle, reply, pending);
    bool restarted = false;
    std::string reason;
    for (;;) {
        reason = co_await serve(connect, service, requests, log, timings);
        if (reason != notAnswering || !restarter) break;
        if (restarted || !restarter->due()) {
            reason = notAnsweringRestarted;
            break;
        }
        restarted = true;
        service.failAll(reason);
        say("accessibility: the device's service isn't answering; restarting it");
        *restarter->lastRestart = std::chrono::steady_clock::now();
        std::optional<std::string> failed;
        try {
            std::string description = co_await (*restarter->restart)();
            say("accessibility: restarted the device's service (" + description + ")");
        } catch (const StepFailure& failure) {
            failed = failure.text();
        }
        if (failed) {
            say("accessibility: couldn't restart the device's service: " + *failed);
            reason = notAnsweringRestarted;
            break;
        }
    }
    if (!reason.empty()) say("accessibility: stopped (" + reason + ")");
    if (service.tree) {
        std::vector<Waiter> waiting = std::move(service.waiters);
        service.waiters.clear();
        for (const auto& waiter : waiting) service.giveUp(waiter.id, waiter.newerThan);
    }
    service.failAll(reason.empty() ? std::string("the accessibility service stopped") : reason);
    if (reason != notAnswering && reason != notAnsweringRestarted) {
        requests->close();
        co_return;
    }
    // A new task would find the device as silent: for a while, say so at once.
    const Instant until = Clock::now() + timings.linger;
    for (;;) {
        const Instant now = Clock::now();
        if (now >= until) break;
        auto next = co_await quellink::withTimeout(requests->next(), until - now);
        if (!next || !*next) break;
        service.answer((*next)->id, false, errorJson(reason));
    }
    requests->close();
}

}  // namespace tolvane::bridge::ax
