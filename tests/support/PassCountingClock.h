#pragma once
// A manual process clock that also counts how often one thread (the caller
// under test) reads its monotonic time: once per pass of a waiting loop such
// as the exchange client's, so a test moves time on only after the call
// has looked at the last beat.
#include <atomic>
#include <memory>
#include <thread>

#include "foundation/Clock.h"

namespace tolvane::testing {

class PassCountingClock : public Clock {
  public:
    WallTime now() const override { return manual->now(); }
    Instant monotonic() const override {
        if (std::this_thread::get_id() == caller.load()) ++reads;
        return manual->monotonic();
    }
    void sleepUntil(Instant deadline) override { manual->sleepUntil(deadline); }

    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    std::atomic<std::thread::id> caller{};
    mutable std::atomic<int> reads{0};
};

}  // namespace tolvane::testing
