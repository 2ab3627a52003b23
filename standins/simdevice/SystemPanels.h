#pragma once
// The home process's own panels over whatever shows, on a phone or tablet:
//
// - Control Center (a swipe down from the top edge's right end): a toggle
//   each for Airplane Mode, Wi-Fi, Bluetooth, Orientation Lock and Focus.
//   Wi-Fi and Bluetooth are the Settings app's own switches. A tap on a
//   toggle turns it; a tap beside them, Home or a swipe up closes the panel.
// - Notification Center (a swipe down from the rest of the top edge): the
//   time and that there are no notifications; Home or a swipe up closes it.
// - Spotlight (a swipe down on the Home Screen): a search field with the
//   focus and the keyboard, the apps whose names hold what is typed, Return
//   opening the first; Cancel or Home goes back to the Home Screen.
// - The App Switcher (a swipe up from the bottom edge that rests before it
//   lets go): a card for each running app, the latest first. A tap on a
//   card brings its app back, a swipe up on one closes the app, and a tap
//   beside them or Home goes to the Home Screen.
//
// A panel covers the screen and belongs to the home process, so a reading
// shows its elements and nothing of the app under it.
#include "Scene.h"

namespace tolvane::simdevice {

// The panel's elements, over the backdrop, into a scene of the home process.
void layoutSystemPanel(Scene& scene, const UiState& state, const ScreensModel& model);

// The Home Screen icons whose names hold the query, ignoring case (all of
// them for an empty one), in the Home Screen's order.
std::vector<const HomeIcon*> spotlightMatches(const ScreensModel& model, const std::string& query,
                                              const std::string& language);

// Control Center's toggles, in their order.
inline constexpr const char* controlCenterToggles[] = {"Airplane Mode", "Wi-Fi", "Bluetooth", "Orientation Lock",
                                                       "Focus"};

}  // namespace tolvane::simdevice
