#include "engine/SystemGesture.h"

#include "foundation/JsonDecoding.h"

namespace tolvane {

namespace {
using Gesture = SystemGesture;
constexpr EnumTable<Gesture, std::string_view, 6> gestureTitles{{{
    {Gesture::goHome, "Go Home (swipe up)"},
    {Gesture::appSwitcher, "App Switcher"},
    {Gesture::controlCenter, "Control Center"},
    {Gesture::notificationCenter, "Notification Center"},
    {Gesture::spotlight, "Spotlight Search"},
    {Gesture::dock, "Show Dock"},
}}};
}  // namespace

std::string_view title(SystemGesture gesture) { return gestureTitles.raw(gesture); }

GesturePath path(SystemGesture gesture, bool isIPad) {
    switch (gesture) {
    case Gesture::goHome: return {{{0.5, 0.999}, {0.5, 0.55}}, 0.25, 0};
    case Gesture::appSwitcher: return {{{0.5, 0.999}, {0.5, 0.6}}, 0.45, 0.7};
    case Gesture::controlCenter: return {{{0.97, 0.001}, {0.9, 0.5}}, 0.3, 0};
    case Gesture::notificationCenter: {
        // On a tablet the notification edge sits further left, clear of
        // Control Center's corner.
        double x = isIPad ? 0.25 : 0.3;
        return {{{x, 0.001}, {x, 0.6}}, 0.3, 0};
    }
    case Gesture::spotlight: return {{{0.5, 0.3}, {0.5, 0.55}}, 0.3, 0};
    case Gesture::dock: return {{{0.5, 0.999}, {0.5, 0.9}}, 0.3, 0};
    }
    return {};
}

void to_json(nlohmann::json& j, SystemGesture gesture) { j = jsondecode::enumValue(gesture); }
void from_json(const nlohmann::json& j, SystemGesture& gesture) { gesture = jsondecode::enumFrom<SystemGesture>(j); }

}  // namespace tolvane
