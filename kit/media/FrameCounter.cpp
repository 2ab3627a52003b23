/*
 * Stores a timed event per recorded amount and totals those at most one second old.
 */
#include "media/FrameCounter.h"

#include "foundation/Clock.h"

namespace tolvane {

void FrameCounter::record(std::int64_t amount) {
    const double now = hostMediaTime();
    lock_.around([&] {
        // The new event has age 0, so the trimming loop stops there at the latest and never
        // empties the deque.
        events_.push_back(Event{now, amount});
        while (now - events_.front().time > 1.0) events_.pop_front();
    });
}

std::int64_t FrameCounter::lastSecondTotal() const {
    const double now = hostMediaTime();
    return lock_.around([&] {
        std::int64_t total = 0;
        for (const auto& event : events_)
            if (now - event.time <= 1.0) total += event.amount;
        return total;
    });
}

}  // namespace tolvane
