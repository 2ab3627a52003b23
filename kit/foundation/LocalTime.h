#pragma once
// Wall-clock readings in the computer's own time zone.
#include <chrono>
#include <optional>

namespace tolvane {

// The moment that a reading in the computer's time zone names (daylight
// saving time as that zone had it then); none when the system can't tell.
std::optional<std::chrono::system_clock::time_point> fromLocalTime(int year, int month, int day, int hour, int minute,
                                                                   int second);

}  // namespace tolvane
