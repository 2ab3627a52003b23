#pragma once
// Moves a manual clock on, a step at a time, whenever something sleeps on
// it, until the object goes: code that waits seconds on the process clock
// runs at once, and the time it waited is counted. A runner told to follow
// one thread moves the clock only while that thread sleeps, so what it
// measures is not stretched by other sleepers while it is kept from running.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/Clock.h"
#include "Deadlines.h"

namespace tolvane::testing {

class ManualClockRunner {
public:
    explicit ManualClockRunner(std::shared_ptr<ManualClock> clock,
                               std::chrono::milliseconds step = std::chrono::milliseconds(100))
        : clock_(std::move(clock)), step_(step), thread_([this] {
              while (!stop_) {
                  const std::thread::id followed = followed_;
                  const bool asleep = followed == std::thread::id()
                                          ? clock_->waitForSleepers(1, std::chrono::milliseconds(20))
                                          : clock_->waitForSleeper(followed, std::chrono::milliseconds(20));
                  if (asleep) {
                      // Counted first: a sleeper this step wakes may be read right after.
                      advanced_ += step_.count();
                      clock_->advance(step_);
                  }
              }
          }) {}
    ~ManualClockRunner() {
        stop_ = true;
        thread_.join();
    }
    ManualClockRunner(const ManualClockRunner&) = delete;
    ManualClockRunner& operator=(const ManualClockRunner&) = delete;

    // From now on the clock moves only while the calling thread sleeps.
    void followThisThread() { followed_ = std::this_thread::get_id(); }
    // And again while any thread sleeps.
    void followEverySleeper() { followed_ = std::thread::id(); }

    std::chrono::milliseconds advanced() const { return std::chrono::milliseconds(advanced_.load()); }

private:
    std::shared_ptr<ManualClock> clock_;
    std::chrono::milliseconds step_;
    std::atomic<bool> stop_{false};
    std::atomic<std::thread::id> followed_{};
    std::atomic<long long> advanced_{0};
    EndingThread thread_;
};

}  // namespace tolvane::testing
