#pragma once
// Runs work on the main queue every interval of a clock, until it goes or
// the owner it was given is gone; work already queued then doesn't run.
//
//   MainQueueTimer timer(clock, std::chrono::seconds(60), alive, [this] { check(); }, "tolvane.update-timer");
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/Clock.h"
#include "foundation/Task.h"

namespace tolvane {

class MainQueueTimer {
  public:
    // `alive` is the owner's token (none: the timer's own, which goes with
    // it); `label` names the thread that waits.
    MainQueueTimer(std::shared_ptr<Clock> clock, std::chrono::nanoseconds interval, std::weak_ptr<int> alive,
                   std::function<void()> work, const std::string& label);
    ~MainQueueTimer();
    MainQueueTimer(const MainQueueTimer&) = delete;
    MainQueueTimer& operator=(const MainQueueTimer&) = delete;

  private:
    std::shared_ptr<int> own_ = std::make_shared<int>(0);
    Task<> task_;
};

}  // namespace tolvane
