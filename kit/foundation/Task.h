#pragma once
// Tasks: work on a thread of its own, with a cancellation flag, cancellation
// handlers, and task-local values that the tasks it starts inherit. Code in a
// task reaches its own task through `this_task`.
//
//   auto t = Task<int>::spawn([] { this_task::checkCancellation(); return 42; });
//   t.cancel();            // asks; the body notices at its next check, sleep or wait
//   int v = t.value();     // blocks; rethrows the body's failure (CancellationError too)
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "foundation/Clock.h"

namespace tolvane {

// Thrown by code that stops because its task was cancelled. A peer that
// reports the cut in words of its own (a device task's "cancelled") gives
// them, so that what a person reads stays as the peer's answer put it.
class CancellationError : public std::exception {
public:
    CancellationError() = default;
    explicit CancellationError(std::string words) : words_(std::make_shared<const std::string>(std::move(words))) {}
    const char* what() const noexcept override { return words_ ? words_->c_str() : "The operation was cancelled."; }

private:
    std::shared_ptr<const std::string> words_;
};

// Whether `error` is a CancellationError: work that was cut, not work that
// failed. False for no error. The one rule: no other error counts, whatever
// its words.
bool isCancellation(const std::exception_ptr& error);
bool isCancellation(const std::exception& error);

namespace detail {
class TaskState;
using TaskStatePtr = std::shared_ptr<TaskState>;

// Runs body on a new thread (detached: the state outlives every handle) as a
// task that copies the caller's task-local values unless `inheritLocals` is
// false, and that is cancelled with the current task when
// `inheritCancellation` is true. Result plumbing is the caller's.
TaskStatePtr startTask(std::function<void()> body, std::string label, bool inheritCancellation,
                       bool inheritLocals = true);
void cancelTask(const TaskStatePtr& state);
// A child of the current task (cancelled with it) whose body the caller runs
// itself; see InlineTask.
TaskStatePtr makeInlineTask(std::string label);
// Makes `state` the calling thread's current task; answers the one before.
TaskStatePtr swapCurrentTask(TaskStatePtr state);
void endInlineTask(const TaskStatePtr& state);
bool taskIsCancelled(const TaskStatePtr& state);
void waitForTask(const TaskStatePtr& state);
bool waitForTask(const TaskStatePtr& state, std::chrono::steady_clock::time_point deadline);
}  // namespace detail

// A registered cancellation handler; unregisters when destroyed. When the
// handler is running on the cancelling thread at that moment, destruction
// waits for it to return, so a handler may use what the registering scope
// owns. Hence: register before taking a lock the handler takes (it may run at
// once), and destroy the handle after releasing it.
class CancellationHandler {
public:
    CancellationHandler() = default;
    CancellationHandler(CancellationHandler&&) noexcept;
    CancellationHandler& operator=(CancellationHandler&&) noexcept;
    CancellationHandler(const CancellationHandler&) = delete;
    CancellationHandler& operator=(const CancellationHandler&) = delete;
    ~CancellationHandler();
    void reset();

private:
    friend struct CancellationHandlerAccess;
    detail::TaskStatePtr state_;
    std::uint64_t id_ = 0;
};

namespace this_task {
bool isCancelled();          // false outside any task
void checkCancellation();    // throws CancellationError when cancelled
// The handler runs once: at cancellation (on the cancelling thread), or at
// once when the task is already cancelled. Outside a task it never runs.
CancellationHandler onCancel(std::function<void()> handler);
// Sleeps on the process clock (Clock::shared()); throws CancellationError
// when the task is cancelled meanwhile.
void sleep(std::chrono::nanoseconds duration);
// Sleeps on the process clock for the whole duration, even when the task is
// cancelled meanwhile: for waits that run to their own limits.
void sleepThroughCancellation(std::chrono::nanoseconds duration);
std::string label();         // the task's label, empty outside a task
// For a blocking wait on a condition variable: when the current task is
// cancelled, sets `cancelled` under `mutex` and wakes `cv`. The flag belongs
// to the waiting call, so other waiters on the same state are not refused.
// Register before taking `mutex` (it runs at once in a cancelled task).
CancellationHandler onCancelWake(std::mutex& mutex, std::condition_variable& cv, bool& cancelled);
}  // namespace this_task

template <class T = void>
class Task {
public:
    Task() = default;

    // A new task on its own thread; it inherits the current task-local values.
    template <class F>
    static Task spawn(F&& body, std::string label = {}) {
        return start(std::forward<F>(body), std::move(label), false);
    }
    // Like spawn, and also cancelled when the current task is cancelled.
    template <class F>
    static Task child(F&& body, std::string label = {}) {
        return start(std::forward<F>(body), std::move(label), true);
    }
    // A task that inherits no task-local values (work detached from the
    // caller's context).
    template <class F>
    static Task detached(F&& body, std::string label = {}) {
        return start(std::forward<F>(body), std::move(label), false, false);
    }

    bool valid() const { return state_ != nullptr; }
    // Both handles are of one task.
    bool sameTask(const Task& other) const { return state_ == other.state_; }
    void cancel() const {
        if (state_) detail::cancelTask(state_);
    }
    bool isCancelled() const { return state_ && detail::taskIsCancelled(state_); }
    void wait() const {
        if (state_) detail::waitForTask(state_);
    }
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> timeout) const {
        return !state_ || detail::waitForTask(state_, deadlineAfter(std::chrono::steady_clock::now(), timeout));
    }
    // Blocks until the body ends; its result, or its failure rethrown.
    T value() const {
        if (!state_) throw std::logic_error("value() of an empty Task");
        wait();
        if (result_->error) std::rethrow_exception(result_->error);
        if constexpr (!std::is_void_v<T>) return *result_->value;
    }

private:
    struct Result {
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };

    template <class F>
    static Task start(F&& body, std::string label, bool inheritCancellation, bool inheritLocals = true) {
        Task t;
        t.result_ = std::make_shared<Result>();
        auto result = t.result_;
        t.state_ = detail::startTask(
            [result, fn = std::forward<F>(body)]() mutable {
                try {
                    if constexpr (std::is_void_v<T>)
                        fn();
                    else
                        result->value.emplace(fn());
                } catch (...) {
                    result->error = std::current_exception();
                }
            },
            std::move(label), inheritCancellation, inheritLocals);
        return t;
    }

    detail::TaskStatePtr state_;
    std::shared_ptr<Result> result_;
};

// A child task that runs on the calling thread rather than a thread of its
// own: for work the caller would only wait for, but that another thread may
// need to cancel on its own (one request of several). The body sees it as
// its task, with the caller's task-local values, and it is cancelled with
// the current task.
//
//   InlineTask call("tolvane.mcp.call");
//   registry.add(id, [call] { call.cancel(); });   // from any thread
//   auto answer = call.run([&] { return handle(request); });
class InlineTask {
public:
    explicit InlineTask(std::string label) : state_(detail::makeInlineTask(std::move(label))) {}

    // Cancels the body if it runs now, or in advance if it has not started.
    void cancel() const { detail::cancelTask(state_); }
    bool isCancelled() const { return detail::taskIsCancelled(state_); }

    // Runs the body on this thread; its result or failure passes through
    // unchanged. Work done in turns (one request, then the next) may run
    // each turn as the same task, on whichever thread takes the turn.
    template <class F>
    decltype(auto) run(F&& body) const {
        struct Restore {
            const detail::TaskStatePtr& state;
            detail::TaskStatePtr previous;
            ~Restore() {
                detail::swapCurrentTask(std::move(previous));
                detail::endInlineTask(state);
            }
        } restore{state_, detail::swapCurrentTask(state_)};
        return std::forward<F>(body)();
    }

private:
    detail::TaskStatePtr state_;
};

namespace detail {
// The task-local values bound now, the latest first: each binding points at
// the ones it shadows, so that binding one more costs one node rather than a
// copy of them all. A binding and its value are one block (LocalValue), so
// that binding a value costs one allocation.
struct LocalBinding {
    const void* key = nullptr;
    const void* value = nullptr;  // in the same block
    std::shared_ptr<const LocalBinding> outer;
};
template <class T>
struct LocalValue : LocalBinding {
    explicit LocalValue(T given) : held(std::move(given)) { value = &held; }
    LocalValue(const LocalValue&) = delete;  // a copy would point at the original's value
    LocalValue& operator=(const LocalValue&) = delete;
    const T held;
};
std::shared_ptr<const void> taskLocalGet(const void* key);
// Binds the value on this thread and answers the bindings it replaced, for
// taskLocalRestore once the binding's scope ends.
std::shared_ptr<const void> taskLocalPush(const void* key, std::shared_ptr<LocalBinding> binding);
void taskLocalRestore(std::shared_ptr<const void> bindings);
}  // namespace detail

// A value bound for the duration of a call and inherited by the tasks
// started inside it (the calling agent, the current tool call…).
template <class T>
class TaskLocal {
public:
    // The bound value, or nullptr when none is bound.
    std::shared_ptr<const T> get() const {
        return std::static_pointer_cast<const T>(detail::taskLocalGet(this));
    }
    template <class F>
    decltype(auto) withValue(T value, F&& body) const {
        // Bindings nest, so the ones before come back whole at the end.
        struct Restore {
            std::shared_ptr<const void> bindings;
            ~Restore() { detail::taskLocalRestore(std::move(bindings)); }
        } restore{detail::taskLocalPush(this, std::make_shared<detail::LocalValue<T>>(std::move(value)))};
        return std::forward<F>(body)();
    }
};

}  // namespace tolvane
