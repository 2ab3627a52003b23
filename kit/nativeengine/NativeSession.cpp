#include "nativeengine/NativeSession.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"

namespace tolvane {

// Entered once when the session is closed, left once the bridge freed it.
struct NativeSession::Freed {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool left = false;
};

NativeSession::NativeSession(Handle handle, std::function<void(Handle)> stop, std::function<void(Handle)> free)
    : pointer_(handle), stop_(std::move(stop)), free_(std::move(free)), freed_(std::make_shared<Freed>()) {}

NativeSession::~NativeSession() { close(); }

void NativeSession::close() {
    Handle handle = nullptr;
    std::function<void(Handle)> free;
    const bool closing = lock_.around([&] {
        if (!pointer_) return false;
        {
            std::lock_guard guard(freed_->mutex);
            freed_->entered = true;
        }
        handle = pointer_;
        pointer_ = nullptr;
        stop_(handle);
        // The release takes the function with it, and with it the engine it
        // holds, so nothing keeps the engine once the bridge let go.
        free = std::move(free_);
        free_ = nullptr;
        return true;
    });
    if (!closing) return;
    DispatchQueue::global().async([handle, free = std::move(free), freed = freed_]() mutable {
        free(handle);
        free = nullptr;
        std::lock_guard guard(freed->mutex);
        freed->left = true;
        freed->changed.notify_all();
    });
}

bool NativeSession::waitFreed(const NativeSession& session, double within) {
    const auto freed = session.freed_;
    std::unique_lock guard(freed->mutex);
    if (!freed->entered || freed->left) return true;
    const double seconds = std::isfinite(within) ? std::max(within, 0.0) : (within > 0 ? 1e9 : 0.0);
    const auto deadline = deadlineAfter(std::chrono::steady_clock::now(), std::chrono::duration<double>(seconds));
    return freed->changed.wait_until(guard, deadline, [&] { return freed->left; });
}

}  // namespace tolvane
