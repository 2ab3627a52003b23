#pragma once
// The QuellinkError an operation of the device protocol library fails with;
// a test failure (and an InternalError in its place) when it succeeds or
// fails otherwise.
#include <gtest/gtest.h>

#include <utility>

#include "RunAwaitable.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::testing {

template <class F>
quellink::QuellinkError quellinkFailure(F&& operation) {
    try {
        std::forward<F>(operation)();
    } catch (const quellink::QuellinkError& e) {
        return e;
    }
    ADD_FAILURE() << "the operation succeeded";
    return quellink::QuellinkError(quellink::QuellinkError::Kind::InternalError);
}

// The same for a coroutine, run to its end on a runtime of its own.
template <class T>
quellink::QuellinkError awaitQuellinkFailure(quellink::Awaitable<T> operation) {
    return quellinkFailure([&] { runAwaitable(std::move(operation)); });
}

}  // namespace tolvane::testing
