/*
 * Maps the four orientations to wire names and quarter turns and back, and picks the next one when
 * a device is turned. Each table is read in both directions, and turning works on counts taken
 * modulo 4. JSON goes through the raw values of EnumTraits instead, so "landscapeLeft" here is
 * "landscape_left" there.
 */
#include "devices/DeviceOrientation.h"

#include <algorithm>

#include "foundation/JsonDecoding.h"
#include "foundation/QuarterTurns.h"

namespace tolvane {

namespace {
using Orientation = DeviceOrientation;
constexpr EnumTable<Orientation, std::string_view, 4> wireNames{{{
    {Orientation::portrait, "portrait"},
    {Orientation::landscapeLeft, "landscapeLeft"},
    {Orientation::landscapeRight, "landscapeRight"},
    {Orientation::portraitUpsideDown, "portraitUpsideDown"},
}}};
constexpr EnumTable<Orientation, std::int64_t, 4> turnCounts{{{
    {Orientation::portrait, 0},
    {Orientation::landscapeLeft, 3},
    {Orientation::landscapeRight, 1},
    {Orientation::portraitUpsideDown, 2},
}}};
}  // namespace

std::string_view wireName(DeviceOrientation orientation) { return wireNames.raw(orientation); }

std::optional<DeviceOrientation> orientationFromWireName(std::string_view name) { return wireNames.find(name); }

std::int64_t quarterTurns(DeviceOrientation orientation) { return turnCounts.raw(orientation); }

DeviceOrientation orientationFromQuarterTurns(std::int64_t turns) {
    // The dereference relies on turnCounts having a row for each of 0 to 3; -1 becomes 3,
    // landscapeLeft.
    return *turnCounts.find(quarterTurnsModulo4(turns));
}

DeviceOrientation nextOrientation(std::int64_t from, std::int64_t step, const std::vector<DeviceOrientation>& among) {
    // Reduce first so that the arithmetic cannot overflow for any counts.
    const std::int64_t f = quarterTurnsModulo4(from);
    const std::int64_t s = quarterTurnsModulo4(step);
    for (std::int64_t k = 1; k <= 4; ++k) {
        // From 0 with step -1, s is 3 and the tries are 3, 2, 1, 0: with only landscapeRight
        // allowed, the third answers.
        auto candidate = orientationFromQuarterTurns(f + k * s);
        if (std::find(among.begin(), among.end(), candidate) != among.end()) return candidate;
    }
    // Reached when `among` is empty or the steps miss it: step 2 from portrait tries only 2 and 0,
    // so with just the landscapes allowed the answer is portraitUpsideDown.
    return orientationFromQuarterTurns(f + s);
}

void to_json(nlohmann::json& j, DeviceOrientation orientation) { j = jsondecode::enumValue(orientation); }
void from_json(const nlohmann::json& j, DeviceOrientation& orientation) {
    orientation = jsondecode::enumFrom<DeviceOrientation>(j);
}

}  // namespace tolvane
