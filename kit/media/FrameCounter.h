#pragma once
// Sums amounts over the last second: shown frames, received bytes. Any thread.
#include <cstdint>
#include <deque>

#include "foundation/Lock.h"

namespace tolvane {

class FrameCounter {
public:
    void record(std::int64_t amount);
    std::int64_t lastSecondTotal() const;

private:
    struct Event {
        double time;
        std::int64_t amount;
    };
    mutable UnfairLock lock_;
    std::deque<Event> events_;
};

}  // namespace tolvane
