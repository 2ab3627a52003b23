#pragma once
// Runs a blocking, possibly failing piece of CoreSimulator work on
// CoreSimulator's serial queue and waits for its value or its error, which
// reaches the caller unchanged. Work runs in the order it was submitted,
// together with what CoreSimulator::enqueue submits.
//
// The work may refer to the caller's locals, so the caller waits for it to
// end even when its task is cancelled meanwhile; a cancelled caller then
// gets CancellationError in place of the work's outcome.
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "simulator/CoreSimulator.h"

namespace tolvane {

template <class Work>
auto offload(Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    // Work offloaded from the queue itself would wait for its own turn.
    if (CoreSimulator::queue().isCurrent()) return work();
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    Waiter<Value> done;
    CoreSimulator::queue().async([done, &work] {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                done.resolve(std::monostate{});
            } else {
                done.resolve(work());
            }
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    std::exception_ptr failure;
    std::optional<Value> value;
    try {
        value.emplace(done.waitThroughCancellation());
    } catch (...) {
        failure = std::current_exception();
    }
    if (this_task::isCancelled()) throw CancellationError();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) return std::move(*value);
}

}  // namespace tolvane
