// Work the device operations start for later: a task that waits on the
// model's clock, then hands the work to the main thread.
#include "appmodel/AppModel.h"
#include "appmodel/AppModelLifecycle.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"

namespace tolvane {

void AppModel::PendingWork::cancel() const {
    if (cancelled) *cancelled = true;
    task.cancel();
}

AppModel::PendingWork AppModel::afterDelay(std::chrono::nanoseconds delay, std::function<void()> work) {
    PendingWork pending;
    std::weak_ptr<int> alive = lifecycle().alive;
    // Measured from now, however late the task's thread gets going.
    const auto deadline = deadlineAfter(clock_->monotonic(), delay);
    pending.task = Task<>::detached(
        [clock = clock_, deadline, alive, cancelled = pending.cancelled, work = std::move(work)] {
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
