#pragma once
// A one-shot result: resolved exactly once with a value or an error; a
// waiting task that is cancelled stops waiting with CancellationError.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/Clock.h"
#include "foundation/Task.h"

namespace tolvane {

template <class T>
class Waiter {
public:
    Waiter() : s_(std::make_shared<State>()) {}

    // True when this call resolved it; later calls change nothing.
    bool resolve(T value) const {
        std::lock_guard lock(s_->mutex);
        if (s_->done) return false;
        s_->value.emplace(std::move(value));
        s_->done = true;
        s_->cv.notify_all();
        return true;
    }
    bool fail(std::exception_ptr error) const {
        std::lock_guard lock(s_->mutex);
        if (s_->done) return false;
        s_->error = std::move(error);
        s_->done = true;
        s_->cv.notify_all();
        return true;
    }
    bool isResolved() const {
        std::lock_guard lock(s_->mutex);
        return s_->done;
    }

    // Blocks until resolved; rethrows the error.
    T wait() const {
        return *waitUntil(std::nullopt);
    }
    // Blocks until resolved, whether or not the task is cancelled meanwhile
    // (for work that refers to the waiter's locals); rethrows the error.
    T waitThroughCancellation() const {
        auto state = s_;
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->done; });
        if (state->error) std::rethrow_exception(state->error);
        return *state->value;
    }
    // nullopt when the time ran out first (real time).
    template <class Rep, class Period>
    std::optional<T> waitFor(std::chrono::duration<Rep, Period> timeout) const {
        return waitUntil(deadlineAfter(std::chrono::steady_clock::now(), timeout));
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    std::optional<T> waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline) const {
        auto state = s_;
        bool cancelled = false;
        auto cancel = this_task::onCancelWake(state->mutex, state->cv, cancelled);
        std::unique_lock lock(state->mutex);
        auto ready = [&] { return state->done || cancelled; };
        if (!deadline)
            state->cv.wait(lock, ready);
        else if (!state->cv.wait_until(lock, *deadline, ready))
            return std::nullopt;
        if (!state->done) throw CancellationError();
        if (state->error) std::rethrow_exception(state->error);
        return state->value;
    }
    std::shared_ptr<State> s_;
};

}  // namespace tolvane
