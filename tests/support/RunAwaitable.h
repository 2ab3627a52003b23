#pragma once
// Runs one coroutine of the device protocol library to its end on a fresh
// single-threaded runtime, as a session thread would, and hands back its
// result or rethrows its failure.
#include <exception>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::testing {

template <class T>
T runAwaitable(quellink::Awaitable<T> operation) {
    asio::io_context runtime;
    std::exception_ptr failure;
    std::optional<T> result;
    // Asio hands a spawned coroutine's value on only for default-constructible
    // types, so the value is kept from inside.
    auto keep = [](quellink::Awaitable<T> inner, std::optional<T>& out) -> quellink::Awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(runtime, keep(std::move(operation), result), [&](std::exception_ptr error) { failure = error; });
    runtime.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runAwaitable(quellink::Awaitable<void> operation) {
    asio::io_context runtime;
    std::exception_ptr failure;
    asio::co_spawn(runtime, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    runtime.run();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvane::testing
