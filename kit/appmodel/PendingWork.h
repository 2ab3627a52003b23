#pragma once
// Work that waits on a clock and then runs on the main thread unless it was
// called off: letting go of the answer calls it off. An owner holds the answer
// among its members, so its going calls the work off too.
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
// the answer was let go of by then.
PendingWork afterDelay(const std::shared_ptr<Clock>& clock, std::chrono::nanoseconds delay,
                       std::function<void()> work);

}  // namespace tolvane
