#include "engine/SystemGesture.h"

#include "foundation/JsonDecoding.h"

namespace tolvane {

namespace {
using E = SystemGesture;
constexpr EnumTable<E, std::string_view, 6> titles{{{
    {E::goHome, "Go Home (swipe up)"},
    {E::appSwitcher, "App Switcher"},
    {E::controlCenter, "Control Center"},
    {E::notificationCenter, "Notification Center"},
    {E::spotlight, "Spotlight Search"},
    {E::dock, "Show Dock"},
}}};
}  // namespace

std::string_view title(SystemGesture gesture) { return titles.raw(gesture); }

GesturePath path(SystemGesture gesture, bool isIPad) {
    switch (gesture) {
    case E::goHome: return {{{0.5, 0.999}, {0.5, 0.55}}, 0.25, 0};
    case E::appSwitcher: return {{{0.5, 0.999}, {0.5, 0.6}}, 0.45, 0.7};
    case E::controlCenter: return {{{0.97, 0.001}, {0.9, 0.5}}, 0.3, 0};
    case E::notificationCenter: {
        // On a tablet the notification edge sits further left, clear of
        // Control Center's corner.
        double x = isIPad ? 0.25 : 0.3;
        return {{{x, 0.001}, {x, 0.6}}, 0.3, 0};
    }
    case E::spotlight: return {{{0.5, 0.3}, {0.5, 0.55}}, 0.3, 0};
    case E::dock: return {{{0.5, 0.999}, {0.5, 0.9}}, 0.3, 0};
    }
    return {};
}

void to_json(nlohmann::json& j, SystemGesture gesture) { j = jsondecode::enumValue(gesture); }
void from_json(const nlohmann::json& j, SystemGesture& gesture) { gesture = jsondecode::enumFrom<SystemGesture>(j); }

}  // namespace tolvane
