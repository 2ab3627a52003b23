#include "platform/BusPollTimeout.h"

#include <ctime>

namespace tolvane {

int busPollTimeout(std::uint64_t deadline) {
    if (deadline == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    if (deadline <= nowMicros) return 0;
    const std::uint64_t millis = (deadline - nowMicros + 999) / 1000;
    return millis > 60'000 ? 60'000 : static_cast<int>(millis);
}

}  // namespace tolvane
