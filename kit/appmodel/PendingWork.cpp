// A task that waits on the clock, then hands the work to the main thread.
#include "appmodel/PendingWork.h"

#include "foundation/Clock.h"
#include "foundation/MainQueue.h"

namespace tolvane {

void PendingWork::cancel() const {
    if (cancelled) *cancelled = true;
    task.cancel();
}

PendingWork afterDelay(const std::shared_ptr<Clock>& clock, std::chrono::nanoseconds delay,
                       std::function<void()> work) {
    PendingWork pending;
    // Measured from now, however late the task's thread gets going.
    const auto deadline = deadlineAfter(clock->monotonic(), delay);
    pending.task = Task<>::detached(
        [clock, deadline, cancelled = pending.cancelled, work = std::move(work)] {
            try {
                clock->sleepUntil(deadline);
            } catch (const CancellationError&) {
                return;
            }
            MainQueue::post([cancelled, work] {
                if (!*cancelled) work();
            });
        },
        "tolvane.model-later");
    return pending;
}

}  // namespace tolvane
