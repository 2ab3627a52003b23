#pragma once
// Runs a call into the simulator platform and turns a platform exception it
// raises into the error "CoreSimulator failed to <what>: <reason>" (the
// exception's name when it gives no reason). The body's own errors pass
// through unchanged.
//
// The guarded-call helper proper, CoreSimulator::catchingExceptions, lives in
// its own file; this small form stands in for it inside the simulator's
// device-set, device and display wrappers until both sit side by side, and
// then gives way to it.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/TolvaneError.h"
#include "private/PlatformException.h"

namespace tolvane::CoreSimulator::detail {

inline TolvaneError guardedFailure(const std::string& what, const priv::PlatformException& caught) {
    const std::string& why = caught.reason.empty() ? caught.name : caught.reason;
    if (why.empty()) return TolvaneError("CoreSimulator failed to " + what);
    return TolvaneError("CoreSimulator failed to " + what + ": " + why);
}

template <class Body>
auto guarded(const std::string& what, Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        if (auto caught = priv::catchPlatformException([&] { std::forward<Body>(body)(); }))
            throw guardedFailure(what, *caught);
    } else {
        std::optional<Result> result;
        if (auto caught = priv::catchPlatformException([&] { result.emplace(std::forward<Body>(body)()); }))
            throw guardedFailure(what, *caught);
        return std::move(*result);
    }
}

}  // namespace tolvane::CoreSimulator::detail
