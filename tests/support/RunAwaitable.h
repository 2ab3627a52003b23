#pragma once
// Runs one coroutine of the device protocol library to its end on a fresh
// single-threaded runtime, as a session thread would, and hands back its
// result or rethrows its failure.
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::testing {

// The limit turns a hang into a failure; it is a bound, never something
// waited out.
template <class T>
T runAwaitable(quellink::Awaitable<T> operation,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    asio::io_context runtime;
    std::exception_ptr failure;
    std::optional<T> result;
    // Asio hands a spawned coroutine's value on only for default-constructible
    // types, so the value is kept from inside.
    auto keep = [](quellink::Awaitable<T> inner, std::optional<T>& out) -> quellink::Awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(runtime, keep(std::move(operation), result), [&](std::exception_ptr error) { failure = error; });
    runtime.run_for(limit);
    if (!runtime.stopped()) throw std::runtime_error("the coroutine did not finish within its limit");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runAwaitable(quellink::Awaitable<void> operation,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    asio::io_context runtime;
    std::exception_ptr failure;
    asio::co_spawn(runtime, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    runtime.run_for(limit);
    if (!runtime.stopped()) throw std::runtime_error("the coroutine did not finish within its limit");
    if (failure) std::rethrow_exception(failure);
}

// Runs one coroutine to its end on `runtime`, in the test's thread, while
// whatever else is spawned there (a user-space stack, a packet pump, a
// server) goes on running and outlives it. The limit turns a hang into a
// failure; it is a bound, never something waited out.
template <class T>
T runOn(asio::io_context& runtime, quellink::Awaitable<T> operation,
        std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    std::exception_ptr failure;
    std::optional<T> result;
    bool done = false;
    auto keep = [](quellink::Awaitable<T> inner, std::optional<T>& out) -> quellink::Awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(runtime, keep(std::move(operation), result), [&](std::exception_ptr error) {
        failure = error;
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        runtime.restart();
        runtime.run_one_for(std::chrono::milliseconds(200));
    }
    if (!done) throw std::runtime_error("the coroutine did not finish within its limit");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runOn(asio::io_context& runtime, quellink::Awaitable<void> operation,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    auto done = [](quellink::Awaitable<void> inner) -> quellink::Awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    };
    runOn(runtime, done(std::move(operation)), limit);
}

// Lets the runtime go on with its other work until `condition` holds or
// `limit` has passed; whether it holds. For conditions that tasks on the
// same runtime make true, where a blocking wait would stop them.
inline quellink::Awaitable<bool> awaitUntil(std::function<bool()> condition,
                                            std::chrono::steady_clock::duration limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        co_await quellink::sleepFor(std::chrono::milliseconds(10));
    co_return condition();
}

}  // namespace tolvane::testing
