#include "SystemLog.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "FileTasks.h"
#include "TaskHandle.h"
#include "protocols/quellink/SyslogRelayClient.h"

namespace tolvane::bridge::files {

using Json = nlohmann::json;
using quellink::Awaitable;
using quellink::syslogrelay::SyslogRelayClient;

std::chrono::duration<double> syslogDuration(const Json& request) {
    double seconds = 5;
    if (request.is_object())
        if (auto member = request.find("seconds"); member != request.end() && member->is_number())
            seconds = member->get<double>();
    // NaN can't come from JSON, so the clamp is total.
    return std::chrono::duration<double>(std::clamp(seconds, 1.0, 600.0));
}

namespace {

// One message from the relay, or the failure that ended it.
struct Received {
    std::vector<std::uint8_t> message;
    std::exception_ptr failure;
};
using RelayChannel = asio::experimental::channel<void(std::error_code, Received)>;

// Reads the relay into the channel until it fails, so the recording loop can
// wait on the next message and its clock at once without ever cutting a read
// short.
Awaitable<void> pumpRelay(SyslogRelayClient& relay, RelayChannel& channel) {
    for (;;) {
        Received received;
        try {
            received.message = co_await relay.next();
        } catch (...) {
            received.failure = std::current_exception();
        }
        const bool failed = received.failure != nullptr;
        co_await channel.async_send(std::error_code{}, std::move(received), asio::use_awaitable);
        if (failed) co_return;
    }
}

}  // namespace

Awaitable<Json> recordSyslog(SyslogRelayClient& relay, std::chrono::duration<double> duration, Task& task) {
    using namespace asio::experimental::awaitable_operators;
    using Clock = std::chrono::steady_clock;
    auto executor = co_await asio::this_coro::executor;
    RelayChannel channel(executor, 64);
    TaskHandle pump = TaskHandle::spawn(executor, pumpRelay(relay, channel));
    asio::steady_timer timer(executor);

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    auto lastCheck = Clock::now();
    Json pending = Json::array();
    std::exception_ptr failure;
    bool cancelled = false;
    for (;;) {
        if (task.cancelled()) {
            cancelled = true;
            break;
        }
        timer.expires_at(std::min(lastCheck + syslogBatchInterval, deadline));
        auto woke = co_await (channel.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
        if (woke.index() == 0) {
            auto& received = std::get<0>(woke);
            if (received.failure) {
                failure = received.failure;
                break;
            }
            pending.push_back(quellink::syslogrelay::messageLine(received.message));
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (now - lastCheck >= syslogBatchInterval) {
            if (!pending.empty()) {
                task.report(Json{{"lines", std::move(pending)}});
                pending = Json::array();
            }
            lastCheck = now;
        }
    }
    // The relay is read no more once the recording ends; the reader is gone
    // before the relay and the channel are.
    pump.end();
    channel.close();
    co_await pump.join();
    if (cancelled) throw TaskFailure("cancelled");
    if (failure) std::rethrow_exception(failure);
    co_return Json{{"lines", std::move(pending)}};
}

namespace {

// The system log relay over the link; fails with "syslog: <why>".
Awaitable<quellink::Quellink> openRelay(const Link& link) {
    try {
        co_return co_await Svc(link).open("com.apple.syslog_relay");
    } catch (...) {
        throw TaskFailure("syslog: " + lockdownError(std::current_exception()));
    }
}

Awaitable<Reply> syslogOnLink(Task& task, const Link& link, std::chrono::duration<double> duration) {
    quellink::Quellink connection = co_await openRelay(link);
    SyslogRelayClient relay(std::move(connection));
    std::string failure;
    Json lines;
    try {
        lines = co_await recordSyslog(relay, duration, task);
    } catch (const TaskFailure&) {
        throw;
    } catch (...) {
        failure = "syslog: " + lockdownError(std::current_exception());
    }
    if (!failure.empty()) throw TaskFailure(failure);
    co_return Reply{std::move(lines), {}};
}

}  // namespace

Awaitable<Reply> syslog(Task& task, const Links& links, const Json& request) {
    const auto duration = syslogDuration(request);
    co_return co_await withLink(links,
                                [&task, duration](const Link& link) { return syslogOnLink(task, link, duration); });
}

}  // namespace tolvane::bridge::files
