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
#include <exception>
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
    // Asio's `||` waits for the first success: a failing operation would
    // wait out the limit and read as a time-out. The failure is kept and
    // rethrown instead.
    std::optional<T> result;
    std::exception_ptr failure;
    auto run = [](Awaitable<T> inner, std::optional<T>& out, std::exception_ptr& failed) -> Awaitable<void> {
        try {
            out.emplace(co_await std::move(inner));
        } catch (...) {
            failed = std::current_exception();
        }
    };
    auto outcome = co_await (run(std::move(operation), result, failure) || sleepFor(limit));
    if (outcome.index() != 0) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(result);
}

// The same for an operation without a result: true when it finished in time.
inline Awaitable<bool> withTimeout(Awaitable<void> operation, Duration limit) {
    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr failure;
    auto run = [](Awaitable<void> inner, std::exception_ptr& failed) -> Awaitable<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            failed = std::current_exception();
        }
    };
    auto outcome = co_await (run(std::move(operation), failure) || sleepFor(limit));
    if (outcome.index() != 0) co_return false;
    if (failure) std::rethrow_exception(failure);
    co_return true;
}

}  // namespace tolvane::quellink
