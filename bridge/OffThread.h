#pragma once
// Blocking work (reading files of some size) kept off a runtime's thread:
// it runs on a thread of its own, which holds nothing of the runtime, and
// the caller waits for it with short timer steps. A runtime that ends
// first (its session stopped) leaves the thread to finish alone; nothing is
// ever posted back to a runtime that is gone.
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "protocols/quellink/Async.h"
#include "foundation/ThreadStart.h"

namespace tolvane::bridge {

template <class Result>
struct OffThreadOutcome {
    std::mutex mutex;
    bool done = false;
    std::optional<Result> result;
    std::exception_ptr failure;
};

template <class Result>
quellink::Awaitable<Result> awaitOffThread(std::shared_ptr<OffThreadOutcome<Result>> outcome) {
    for (;;) {
        bool done = false;
        {
            std::lock_guard lock(outcome->mutex);
            done = outcome->done;
        }
        if (done) break;
        co_await quellink::sleepFor(std::chrono::milliseconds(5));
    }
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    co_return std::move(*outcome->result);
}

// Starts the work at once; the awaitable gives its result or rethrows its
// failure.
template <class Work>
auto offThread(Work work) -> quellink::Awaitable<decltype(work())> {
    using Result = decltype(work());
    auto outcome = std::make_shared<OffThreadOutcome<Result>>();
    startDetachedThreadSoon([outcome, work = std::move(work)]() mutable {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->result = std::move(result);
        outcome->failure = failure;
        outcome->done = true;
    });
    return awaitOffThread<Result>(std::move(outcome));
}

}  // namespace tolvane::bridge
