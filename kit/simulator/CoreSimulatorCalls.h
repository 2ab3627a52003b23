#pragma once
// The guard around every direct call into the simulator platform's objects.
// The platform reports many failures by raising its own exception; a call run
// through catchingExceptions turns one into an ordinary TolvaneError that
// names what was being done, and lets the call's own errors pass unchanged.
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tolvane::CoreSimulator {

namespace detail {
// Runs `body` once, on this thread. A PlatformException becomes "CoreSimulator
// failed to <what>: <reason, else name>"; any other error is rethrown as it
// was; a body that neither returned nor threw gives "CoreSimulator failed to
// <what>".
void guardCall(const std::string& what, const std::function<void()>& body);
}  // namespace detail

// `what` is a phrase in the infinitive without "to" ("read the simulator's
// UDID"). Returns the body's value.
template <class Body>
std::invoke_result_t<Body&> catchingExceptions(const std::string& what, Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<Result>) {
        detail::guardCall(what, [&] { body(); });
    } else {
        std::optional<Result> value;
        detail::guardCall(what, [&] { value.emplace(body()); });
        return std::move(*value);
    }
}

}  // namespace tolvane::CoreSimulator
