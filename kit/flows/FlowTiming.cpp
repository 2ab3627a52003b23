/*
 * Takes the elapsed time as fractional milliseconds, so that llround sees 2.5 and gives 3 where a
 * whole-number duration would have dropped the half.
 */
#include "flows/FlowTiming.h"

#include <chrono>
#include <cmath>

namespace tolvane {

std::int64_t millisecondsSince(Clock::Instant start, const Clock& clock) {
    const std::chrono::duration<double, std::milli> elapsed = clock.monotonic() - start;
    return std::llround(elapsed.count());
}

std::int64_t millisecondsSince(Clock::Instant start) { return millisecondsSince(start, *Clock::shared()); }

}  // namespace tolvane
