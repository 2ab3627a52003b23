#pragma once
// Elapsed time as flow results count it.
#include <cstdint>

#include "foundation/Clock.h"

namespace tolvane {

// Whole milliseconds from `start` to the clock's now, to the nearest (halves
// away from zero).
std::int64_t millisecondsSince(Clock::Instant start, const Clock& clock);
std::int64_t millisecondsSince(Clock::Instant start);  // the shared clock

}  // namespace tolvane
