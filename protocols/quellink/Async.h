#pragma once
// The device protocol library runs on one single-threaded Asio runtime per
// session (or per one-shot call, or per device task): every operation that
// waits is a C++20 coroutine, `Awaitable<T>`, run on that runtime's
// executor. Failures are thrown (QuellinkError, IoError) and reach whoever
// awaits; nothing here blocks the runtime's thread.
//
// Racing two waits (a stop signal against a connection, a time limit against
// a handshake) uses Asio's awaitable operators: the loser is cancelled, so
// every wait of our own (timers, channels, the user-space stack's reads)
// honours per-operation cancellation.
#include <chrono>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tolvane::quellink {

template <class T = void>
using Awaitable = asio::awaitable<T>;

using Duration = std::chrono::steady_clock::duration;

// Waits `duration` on the current runtime; cancellable.
inline Awaitable<void> sleepFor(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs `operation` under a time limit: its result, or nothing when the limit
// ran out first (the operation is then cancelled and whatever it opened is
// closed as its frames unwind). A failure of the operation is rethrown.
template <class T>
Awaitable<std::optional<T>> withTimeout(Awaitable<T> operation, Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || sleepFor(limit));
    if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
    co_return std::nullopt;
}

// The same for an operation without a result: true when it finished in time.
inline Awaitable<bool> withTimeout(Awaitable<void> operation, Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || sleepFor(limit));
    co_return outcome.index() == 0;
}

}  // namespace tolvane::quellink
