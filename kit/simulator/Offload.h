#pragma once
// Runs a blocking, possibly failing piece of CoreSimulator work on
// CoreSimulator's serial queue and waits for its value or its error, which
// reaches the caller unchanged. Work runs in the order it was submitted,
// together with what CoreSimulator::enqueue submits.
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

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
    CoreSimulator::queue().async([done, work = std::forward<Work>(work)]() mutable {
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
    if constexpr (std::is_void_v<Result>)
        done.wait();
    else
        return done.wait();
}

}  // namespace tolvane
