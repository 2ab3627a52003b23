#pragma once
// What the windows post in the process's notification centre when one of
// them is covered, uncovered or shown again, or comes back from being
// minimised (the app's coming to the front is the updater's notification).
// The model runs the idle release on each at once, so a mirror that comes
// back on screen is resumed without waiting for the tick.
#include <string_view>

namespace tolvane {

inline constexpr std::string_view windowOcclusionChangedNotification = "TolvaneWindowDidChangeOcclusionState";
inline constexpr std::string_view windowDeminiaturizedNotification = "TolvaneWindowDidDeminiaturize";

}  // namespace tolvane
