#pragma once
// Work that changes told on any thread ask of the main queue, at most one
// run of it pending at a time: the first change after the work last began
// posts it, the changes that come while it waits are folded into it, and
// the work reads whatever the state is when it runs (a repaint draws the
// newest picture).
//
//   OnePendingPost pending;
//   watch = layer->shownChanged.connect(pending.asker([&] { repaint(); },
//   OnePendingPost::OnMainThread::posted)); void paint() { pending.begin(); ... }
#include <atomic>
#include <functional>
#include <memory>

namespace tolvane {

class OnePendingPost {
  public:
    enum class OnMainThread {
        runsAtOnce,  // a change told on the main thread runs the work there and then
        posted,      // every change posts, the main thread's too
    };

    // What to call on each change, on any thread. Copies share one pending run.
    std::function<void()> asker(std::function<void()> work, OnMainThread onMainThread) const;
    // The pending work has begun: a change from now on asks for it again.
    void begin() const { asked_->store(false); }
    bool isPending() const { return asked_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tolvane
