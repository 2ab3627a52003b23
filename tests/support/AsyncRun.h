#pragma once
// Runs one coroutine of the device protocol library to its end on an
// io_context in the test's thread, with everything else spawned on it
// (stacks, pumps, servers) running alongside. A time limit turns a hang into
// a failure instead of a stuck test; it is a bound, never something waited
// out.
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::testing {

template <class T>
T runAwaitable(asio::io_context& io, quellink::Awaitable<T> work,
               std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error) result.emplace(std::move(value));
        done = true;
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(200));
    }
    if (!done) throw std::runtime_error("the coroutine did not finish within its limit");
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runAwaitable(asio::io_context& io, quellink::Awaitable<void> work,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    auto wrapped = [](quellink::Awaitable<void> inner) -> quellink::Awaitable<bool> {
        co_await std::move(inner);
        co_return true;
    };
    runAwaitable<bool>(io, wrapped(std::move(work)), limit);
}

}  // namespace tolvane::testing
