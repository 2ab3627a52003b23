// A task that waits on the clock, then hands the work to the main thread.
#include "appmodel/PendingWork.h"

#include "foundation/Clock.h"
#include "foundation/MainQueue.h"

namespace tolvane {

void PendingWork::cancel() const {
    if (cancelled) *cancelled = true;
    task.cancel();
}

PendingWork afterDelay(const std::shared_ptr<Clock>& clock, std::weak_ptr<int> alive,
                       std::chrono::nanoseconds delay, std::function<void()> work) {
    PendingWork pending;
    // Measured from now, however late the task's thread gets going.
    const auto deadline = deadlineAfter(clock->monotonic(), delay);
    pending.task = Task<>::detached(
        [clock, deadline, alive = std::move(alive), cancelled = pending.cancelled, work = std::move(work)] {
            try {
                clock->sleepUntil(deadline);
            } catch (const CancellationError&) {
                return;
            }
            MainQueue::post([alive, cancelled, work] {
                if (!alive.expired() && !*cancelled) work();
            });
        },
        "tolvane.model-later");
    return pending;
}

}  // namespace tolvane
