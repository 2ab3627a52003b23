#pragma once
// Reading the app model's state from another thread: the work runs on the
// main thread (at once when already there) and its answer comes back.
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/MainQueue.h"

namespace tolvane {

template <class Work>
auto onMain(Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        MainQueue::sync([&] { work(); });
    } else {
        std::optional<Result> result;
        MainQueue::sync([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace tolvane
