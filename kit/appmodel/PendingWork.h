#pragma once
// Work that waits on a clock and then runs on the main thread unless it was
// called off: letting go of the answer calls it off, and so does the owner's
// going (its `alive` token expiring).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "foundation/Task.h"

namespace tolvane {

class Clock;

struct PendingWork {
    Task<> task;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    PendingWork() = default;
    PendingWork(PendingWork&&) = default;
    PendingWork& operator=(PendingWork&&) = delete;
    ~PendingWork() { cancel(); }
    void cancel() const;
};

// Runs `work` on the main thread once `delay` has passed on `clock`, unless
// the answer was let go of or `alive` has expired by then.
PendingWork afterDelay(const std::shared_ptr<Clock>& clock, std::weak_ptr<int> alive,
                       std::chrono::nanoseconds delay, std::function<void()> work);

}  // namespace tolvane
