#include "foundation/MainQueueTimer.h"

#include "foundation/MainQueue.h"

namespace tolvane {

MainQueueTimer::MainQueueTimer(std::shared_ptr<Clock> clock, std::chrono::nanoseconds interval,
                               std::weak_ptr<int> alive, std::function<void()> work, const std::string& label) {
    // No owner given: the timer is its own.
    const std::weak_ptr<int> none;
    if (!alive.owner_before(none) && !none.owner_before(alive)) alive = own_;
    std::weak_ptr<int> own = own_;
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    task_ = Task<>::detached(
        [clock = std::move(clock), interval, alive, own, shared] {
            auto live = [&] { return !alive.expired() && !own.expired(); };
            for (;;) {
                try {
                    clock->sleep(interval);
                } catch (const CancellationError&) {
                    return;
                }
                if (!live()) return;
                MainQueue::post([alive, own, shared] {
                    if (!alive.expired() && !own.expired()) (*shared)();
                });
            }
        },
        label);
}

MainQueueTimer::~MainQueueTimer() {
    own_.reset();
    task_.cancel();
}

}  // namespace tolvane
