#pragma once
// How long a bus thread may sleep in poll(): sd-bus gives an absolute
// deadline on the monotonic clock in microseconds (UINT64_MAX for none).
#include <cstdint>

namespace tolvane {

// Milliseconds until the deadline, at most a minute; -1 for none.
int busPollTimeout(std::uint64_t deadline);

}  // namespace tolvane
