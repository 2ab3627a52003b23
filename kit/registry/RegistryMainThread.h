#pragma once
// How the registry's background work comes back to the main thread: through
// a weak reference, so that work outliving the registry does nothing.
// Internal to the registry's source files.
#include <functional>
#include <memory>
#include <optional>

#include "foundation/MainQueue.h"
#include "foundation/Waiter.h"
#include "registry/DeviceRegistry.h"

namespace tolvane::registry {

using Weak = std::weak_ptr<DeviceRegistry>;

// Runs `body` on the main thread with the registry and waits for its result;
// nothing when the registry is gone or the step was dropped unrun. Runs at
// once on the main thread. A cancelled calling task stops waiting with
// CancellationError.
template <class R>
std::optional<R> onMain(const Weak& weak, std::function<R(DeviceRegistry&)> body) {
    if (MainQueue::isMainThread()) {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        return body(*self);
    }
    Waiter<std::optional<R>> result;
    // A step the main queue drops unrun (a queue reset, an ending loop)
    // answers as a gone registry would: the caller never waits forever.
    struct Unanswered {
        explicit Unanswered(Waiter<std::optional<R>> result) : result(std::move(result)) {}
        Unanswered(const Unanswered&) = delete;
        Unanswered& operator=(const Unanswered&) = delete;
        ~Unanswered() { result.resolve(std::nullopt); }
        Waiter<std::optional<R>> result;
    };
    MainQueue::post([weak, body = std::move(body), answer = std::make_shared<Unanswered>(result)] {
        const auto& result = answer->result;
        auto self = weak.lock();
        if (!self) return;
        try {
            result.resolve(body(*self));
        } catch (...) {
            result.fail(std::current_exception());
        }
    });
    return result.wait();
}

// Hands `body` to the main thread, to run there if the registry still exists.
inline void postToMain(const Weak& weak, std::function<void(DeviceRegistry&)> body) {
    MainQueue::post([weak, body = std::move(body)] {
        if (auto self = weak.lock()) body(*self);
    });
}

}  // namespace tolvane::registry
