#pragma once
// A clock in seconds that only moves when a test moves it, and the one-shot
// timers code under test sets on it: advance() runs those that come due, in
// the order they are due, each at its own time.
//
//   ManualTimers timers;
//   Thing thing([&] { return timers.now; }, timers.after());
//   timers.advance(0.5);
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tolvane::testing {

struct ManualTimers {
    double now = 0;
    // Every delay asked for, in order.
    std::vector<double> delays;

    // What sets a timer: (seconds, work).
    std::function<void(double, std::function<void()>)> after() {
        return [this](double seconds, std::function<void()> work) {
            delays.push_back(seconds);
            timers_.push_back({now + seconds, std::move(work)});
        };
    }

    // Moves the clock on, running the timers that come due, in order.
    void advance(double seconds) {
        const double until = now + seconds;
        for (;;) {
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == timers_.end() || next->due > until + 1e-9) break;
            now = next->due;
            auto work = std::move(next->work);
            timers_.erase(next);
            work();
        }
        now = until;
    }

  private:
    struct Timer {
        double due;
        std::function<void()> work;
    };
    std::vector<Timer> timers_;
};

}  // namespace tolvane::testing
