#pragma once
// A task of a session's runtime that its owner can end: spawned with a
// cancellation slot of its own, so ending it cancels whatever it awaits.
// Dropping the handle ends the task, unless it was detached.
#include <memory>

#include <asio/any_io_executor.hpp>

#include "protocols/quellink/Async.h"

namespace tolvane::bridge {

class TaskHandle {
public:
    TaskHandle() = default;
    static TaskHandle spawn(asio::any_io_executor executor, quellink::Awaitable<void> task);

    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    ~TaskHandle();

    bool finished() const;
    // Asks the task to end; it ends at its next wait.
    void end();
    // Returns once the task has finished (at once when it had).
    quellink::Awaitable<void> join() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tolvane::bridge
