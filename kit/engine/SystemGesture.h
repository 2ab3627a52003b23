#pragma once
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"
#include "foundation/NormalizedPoint.h"

namespace tolvane {

enum class SystemGesture { goHome, appSwitcher, controlCenter, notificationCenter, spotlight, dock };

template <>
struct EnumTraits<SystemGesture> {
    using E = SystemGesture;
    static constexpr EnumTable<E, std::string_view, 6> table{{{
        {E::goHome, "go_home"},
        {E::appSwitcher, "app_switcher"},
        {E::controlCenter, "control_center"},
        {E::notificationCenter, "notification_center"},
        {E::spotlight, "spotlight"},
        {E::dock, "dock"},
    }}};
};

std::string_view title(SystemGesture gesture);

// The single-finger swipe that performs a gesture, played through an
// engine's swipe(points, duration, holdAtEnd).
struct GesturePath {
    std::vector<NormalizedPoint> points;
    double duration = 0;   // seconds
    double holdAtEnd = 0;  // seconds held still before lifting
};

GesturePath path(SystemGesture gesture, bool isIPad);

// Encoded and decoded as the raw value.
void to_json(nlohmann::json& j, SystemGesture gesture);
void from_json(const nlohmann::json& j, SystemGesture& gesture);

}  // namespace tolvane
