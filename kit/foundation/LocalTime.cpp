#include "foundation/LocalTime.h"

#include <ctime>

namespace tolvane {

std::optional<std::chrono::system_clock::time_point> fromLocalTime(int year, int month, int day, int hour, int minute,
                                                                   int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t whole = std::mktime(&local);
    if (whole == static_cast<std::time_t>(-1)) return std::nullopt;
    // The clock counts nanoseconds: a date past about 2262 (or before 1677)
    // is no time it can hold.
    using Clock = std::chrono::system_clock;
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
    if (whole >= limit || whole <= -limit) return std::nullopt;
    return Clock::from_time_t(whole);
}

}  // namespace tolvane
