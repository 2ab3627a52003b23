#include "TaskHandle.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace tolvane::bridge {

struct TaskHandle::State {
    explicit State(asio::any_io_executor executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::cancellation_signal signal;
    // Runs until the task finishes: its cancellation wakes the joiners.
    asio::steady_timer done;
    // Set when the task's frames are gone: it finished, or its runtime was
    // destroyed with the task still waiting. The signal then reaches into
    // what the task awaited, freed with it, and must not be emitted.
    bool finished = false;
};

TaskHandle TaskHandle::spawn(asio::any_io_executor executor, quellink::Awaitable<void> task) {
    TaskHandle handle;
    handle.state_ = std::make_shared<State>(executor);
    auto state = handle.state_;
    // The task, and a mark that lives exactly as long as its frames do: a
    // runtime destroyed with tasks pending frees them in no set order, so
    // the frame of one that holds the handle of another may outlive it.
    // (No captures: the lambda's frame keeps only its arguments.)
    auto watched = [](std::shared_ptr<State> state, quellink::Awaitable<void> task) -> quellink::Awaitable<void> {
        struct Gone {
            State& state;
            ~Gone() { state.finished = true; }
        } gone{*state};
        co_await std::move(task);
    };
    asio::co_spawn(executor, watched(state, std::move(task)),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                       state->finished = true;
                       state->done.cancel();
                   }));
    return handle;
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}

TaskHandle::~TaskHandle() { end(); }

bool TaskHandle::finished() const { return !state_ || state_->finished; }

void TaskHandle::end() {
    if (state_ && !state_->finished) state_->signal.emit(asio::cancellation_type::terminal);
}

quellink::Awaitable<void> TaskHandle::join() const {
    if (finished()) co_return;
    auto state = state_;
    while (!state->finished) {
        try {
            co_await state->done.async_wait(asio::use_awaitable);
        } catch (const asio::system_error&) {
            // The task's end cancels the wait; a cancellation of the join
            // itself goes on to whoever awaits it.
            if (!state->finished) throw;
        }
    }
}

}  // namespace tolvane::bridge
