#pragma once
// One step of a request handler: its result, or the StepFailure of its
// name followed by the library error's diagnostic form ("pasteboard: " +
// "Socket(...)"); a StepFailure from inside and a cancellation go on up.
#include <exception>
#include <utility>

#include "StepFailure.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::requests {

template <class T>
quellink::Awaitable<T> namedStep(const char* name, quellink::Awaitable<T> operation) {
    std::exception_ptr failure;
    try {
        co_return co_await std::move(operation);
    } catch (const StepFailure&) {
        // Already named by the step that failed.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    throw StepFailure(name + libraryDiagnostic(failure));
}

}  // namespace tolvane::bridge::requests
