#include "foundation/OnePendingPost.h"

#include "foundation/MainQueue.h"

namespace tolvane {

std::function<void()> OnePendingPost::asker(std::function<void()> work, OnMainThread onMainThread) const {
    return [asked = asked_, work = std::move(work), onMainThread] {
        if (asked->exchange(true)) return;
        if (onMainThread == OnMainThread::runsAtOnce && MainQueue::isMainThread())
            work();
        else
            MainQueue::post(work);
    };
}

}  // namespace tolvane
