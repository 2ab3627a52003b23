#include "AccessibilityTask.h"

#include <deque>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "StepFailure.h"

namespace tolvane::bridge::ax {

bool Restarter::due(std::chrono::steady_clock::time_point now) const {
    return !lastRestart->has_value() || now - **lastRestart >= std::chrono::seconds(300);
}

// Unbounded: the live loop hands requests over without waiting, the task
// waits for them.
class RequestChannel {
public:
    explicit RequestChannel(asio::any_io_executor executor) : wake_(executor, asio::steady_timer::time_point::max()) {}

    void push(Request request) {
        if (closed_) return;
        queue_.push_back(std::move(request));
        wake_.cancel();
    }
    void close() {
        closed_ = true;
        wake_.cancel();
    }
    // The next request, or nothing once closed and drained.
    quellink::Awaitable<std::optional<Request>> next() {
        while (queue_.empty() && !closed_) {
            asio::error_code woken;
            co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
            // A wait that was cancelled from outside (the task is ending)
            // ends here too.
            co_await asio::this_coro::throw_if_cancelled();
            if (auto state = co_await asio::this_coro::cancellation_state; state.cancelled() != asio::cancellation_type::none)
                throw asio::system_error(asio::error::operation_aborted);
        }
        if (queue_.empty()) co_return std::nullopt;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        co_return request;
    }

private:
    std::deque<Request> queue_;
    bool closed_ = false;
    // Never expires: cancelling its waits wakes the task.
    asio::steady_timer wake_;
};

std::shared_ptr<RequestChannel> makeRequestChannel(asio::any_io_executor executor) {
    return std::make_shared<RequestChannel>(std::move(executor));
}

void AxHandle::request(std::uint64_t id, const nlohmann::json& request, const ReplyFunction& reply) {
    std::string op = request.is_object() && request.contains("op") && request["op"].is_string()
                         ? request["op"].get<std::string>()
                         : std::string();
    Request handed;
    handed.id = id;
    handed.op = op;
    if (request.is_object()) {
        if (auto found = request.find("newer_than"); found != request.end() && found->is_number_unsigned())
            handed.newerThan = found->get<std::uint64_t>();
        if (auto found = request.find("wait_ms"); found != request.end() && found->is_number_unsigned())
            handed.waitMs = std::min<std::uint64_t>(found->get<std::uint64_t>(), 60000);
        if (auto found = request.find("refresh"); found != request.end() && found->is_boolean())
            handed.refresh = found->get<bool>();
        if (auto found = request.find("pid"); found != request.end() && found->is_number_integer())
            handed.pid = found->get<std::int64_t>();
        if (auto found = request.find("object"); found != request.end() && found->is_string())
            handed.object = found->get<std::string>();
    }
    if (op == "ax_press" && (!handed.pid || !handed.object)) {
        (*reply)(id, false, failureJson("ax_press needs the element's pid and object ID"), {});
        return;
    }
    pending->push_back(id);
    requests->push(std::move(handed));
}

void AxHandle::close() {
    if (requests) requests->close();
}

quellink::Awaitable<void> run(ConnectFunction connect, std::shared_ptr<RequestChannel> requests, LogFunction,
                              ReplyFunction reply, Pending pending, Restarter) {
    // Reading and pressing elements comes with the accessibility work: until
    // then every request is answered with why the service can't serve it
    // (no service, or not spoken yet).
    while (auto request = co_await requests->next()) {
        std::string text = "the device's accessibility service isn't served by this bridge yet";
        try {
            co_await (*connect)();
        } catch (const StepFailure& failure) {
            text = failure.what();
        }
        std::erase(*pending, request->id);
        (*reply)(request->id, false, failureJson(text), {});
    }
}

}  // namespace tolvane::bridge::ax
