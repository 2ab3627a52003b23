#pragma once
// Tells an engine's listener of its status changes in the order they were
// made. An engine changes its status under its own lock and tells the
// listener outside it, so two threads' changes could otherwise reach the
// listener the other way round and leave it holding the older one: a
// session's late "failed" after the engine's "Stopped", say. Each change
// takes a number under the engine's lock; one told after a later change has
// been told is dropped, since the listener already has what came after it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/EngineStatus.h"
#include "foundation/Lock.h"

namespace tolvane {

class StatusTeller {
  public:
    using Callback = std::function<void(const EngineStatus&)>;

    struct Numbered {
        std::uint64_t number;
        EngineStatus status;
    };

    Callback callback() const { return callback_.get(); }
    void setCallback(Callback callback) { callback_.set(std::move(callback)); }

    // Under the engine's own lock, in the same hold that made the change.
    Numbered number(EngineStatus status) {
        return Numbered{made_.fetch_add(1, std::memory_order_relaxed) + 1, std::move(status)};
    }

    // Outside the engine's lock. The listener runs with the telling held, so
    // a later change waits for it; a listener may change the status again
    // on its own thread.
    void tell(const std::optional<Numbered>& change) {
        if (!change) return;
        std::lock_guard hold(telling_);
        if (change->number <= told_) return;
        told_ = change->number;
        if (auto handler = callback_.get()) handler(change->status);
    }

  private:
    Protected<Callback> callback_;
    std::atomic<std::uint64_t> made_{0};
    std::recursive_mutex telling_;
    std::uint64_t told_ = 0;
};

}  // namespace tolvane
