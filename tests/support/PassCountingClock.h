#pragma once
// A manual process clock that also counts how often one thread (the caller
// under test) reads its monotonic time: once per pass of a waiting loop such
// as the exchange client's, so a test moves time on only after the call
// has looked at the last beat.
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/Clock.h"

namespace tolvane::testing {

class PassCountingClock : public Clock {
  public:
    WallTime now() const override { return manual->now(); }
    Instant monotonic() const override {
        if (std::this_thread::get_id() == caller.load() || isNamedCaller()) ++reads;
        return manual->monotonic();
    }
    void sleepUntil(Instant deadline) override { manual->sleepUntil(deadline); }

    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
    std::atomic<std::thread::id> caller{};
    // Or the thread of that name (a task's label, cut to the 15 bytes a
    // thread name holds), for a call that waits in a task of its own. Set
    // before the call starts.
    std::string callerName;
    mutable std::atomic<int> reads{0};

  private:
    bool isNamedCaller() const {
        if (callerName.empty()) return false;
        char name[16] = {};
        if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return false;
        return callerName.compare(0, 15, name) == 0 && std::strlen(name) == std::min<std::size_t>(callerName.size(), 15);
    }
};

}  // namespace tolvane::testing
