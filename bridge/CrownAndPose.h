#pragma once
// The two requests a session turns into HID commands itself: "set_pose"
// (a foldable's hinge angle or its orientation picker, sent as pose control
// events serialized as IOKit binary dictionaries in vendor-defined reports)
// and "crown" (a Digital Crown turn, sent as three scroll steps).
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "CommandQueue.h"

namespace tolvane::bridge {

namespace crown {

// The request's "op" is "crown".
bool isRequest(const nlohmann::json& request);
// Began (all 0), changed (the delta on the request's axis, y without one),
// ended (all 0). Throws StepFailure: "crown needs a delta: a non-zero number
// up to 10000", "axis is x, y or z".
std::vector<Command> events(const nlohmann::json& request);

}  // namespace crown

namespace pose {

// The usage page and usage of the vendor-defined report that carries a pose
// control event.
inline constexpr std::uint32_t controlUsagePage = 0xFF61;
inline constexpr std::uint32_t controlUsage = 0x5B;

// The orientation picker's names, in the order the refusal lists them.
inline constexpr std::array<std::string_view, 6> orientationNames{
    "portrait", "pud", "landscape-left", "landscape-right", "faceup", "facedown"};

// The request's "op" is "set_pose".
bool isRequest(const nlohmann::json& request);
// The request's "wake" is the boolean true.
bool wakes(const nlohmann::json& request);

// One pose control event {"type", "value", "source"} in IOKit's binary
// serialization (32-bit little-endian words): a number value as a double,
// a text value as its bytes.
std::vector<std::uint8_t> event(std::string_view source, std::string_view type,
                                const std::variant<double, std::string_view>& value);
// The events of a "set_pose" request: the hinge's first, then the
// orientation's. Throws StepFailure: "hinge is an angle from 0 to 180",
// "orientation is one of portrait, pud, …", "set_pose needs a hinge angle or
// an orientation".
std::vector<std::vector<std::uint8_t>> events(const nlohmann::json& request);

}  // namespace pose

}  // namespace tolvane::bridge
