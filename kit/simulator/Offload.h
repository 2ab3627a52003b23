#pragma once
// Runs a blocking, possibly failing piece of CoreSimulator work on
// CoreSimulator's serial queue and waits for its value or its error, which
// reaches the caller unchanged. Work runs in the order it was submitted,
// together with what CoreSimulator::enqueue submits.
//
// The work may refer to the caller's locals, so the caller waits for it to
// end even when its task is cancelled meanwhile; a cancelled caller then
// gets CancellationError in place of the work's outcome.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/Task.h"
#include "simulator/CoreSimulator.h"

namespace tolvane {

template <class Work>
auto offload(Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    // Work offloaded from the queue itself would wait for its own turn.
    if (CoreSimulator::queue().isCurrent()) return work();
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    struct Outcome {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    CoreSimulator::queue().async([outcome, &work] {
        std::optional<Value> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                value.emplace();
            } else {
                value.emplace(work());
            }
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(outcome->mutex);
        outcome->value = std::move(value);
        outcome->error = error;
        outcome->done = true;
        outcome->ended.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    outcome->ended.wait(lock, [&] { return outcome->done; });
    if (this_task::isCancelled()) throw CancellationError();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
}

}  // namespace tolvane
