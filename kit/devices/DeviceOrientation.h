#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

namespace tolvane {

// The four orientations of a device. Each has a raw value (what agents and
// JSON use), a wire name (what device services and the simulator use) and a
// number of quarter turns: portrait 0, landscapeRight 1,
// portraitUpsideDown 2, landscapeLeft 3.
enum class DeviceOrientation { portrait, landscapeLeft, landscapeRight, portraitUpsideDown };

template <>
struct EnumTraits<DeviceOrientation> {
    using E = DeviceOrientation;
    static constexpr EnumTable<E, std::string_view, 4> table{{{
        {E::portrait, "portrait"},
        {E::landscapeLeft, "landscape_left"},
        {E::landscapeRight, "landscape_right"},
        {E::portraitUpsideDown, "portrait_upside_down"},
    }}};
};

std::string_view wireName(DeviceOrientation orientation);
// Exact match of one of the four wire names.
std::optional<DeviceOrientation> orientationFromWireName(std::string_view name);

std::int64_t quarterTurns(DeviceOrientation orientation);
// Any count of turns, taken modulo 4 (-1 is landscapeLeft).
DeviceOrientation orientationFromQuarterTurns(std::int64_t turns);

// The first orientation in `among` reached from `from` turns by stepping
// `step` turns one to four times; the orientation one step on when none of
// them is allowed. Four steps come back to the start, so the current
// orientation answers when it is the only one allowed.
DeviceOrientation nextOrientation(std::int64_t from, std::int64_t step, const std::vector<DeviceOrientation>& among);

// Encoded and decoded as the raw value.
void to_json(nlohmann::json& j, DeviceOrientation orientation);
void from_json(const nlohmann::json& j, DeviceOrientation& orientation);

}  // namespace tolvane
