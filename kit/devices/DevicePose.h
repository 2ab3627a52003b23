#pragma once
// The pose a folding or turning device reports (hinge angle, posture code,
// orientation code, StandBy), merged report by report, and the simulator
// control events that move its hinge slider and orientation picker.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "devices/DeviceOrientation.h"
#include "devices/FoldPosture.h"

namespace tolvane {

// The hinge angle of a posture: open 180, book 130, closed 0 degrees.
double hingeAngle(FoldPosture posture);
// Below 5 degrees closed, above 175 open, anything between (both ends
// included) book.
FoldPosture foldPosture(double hingeAngle);

// The orientation names the simulator's orientation picker uses.
std::string_view poseName(DeviceOrientation orientation);

struct DevicePose {
    std::optional<double> hingeAngle;        // degrees, 0 closed, 180 flat open
    std::optional<std::int64_t> posture;     // 1 closed, 2 half open, 3 open
    std::optional<std::int64_t> orientation; // as reported, not interpreted here
    bool standBy = false;

    // From the hinge angle when there is one, else from the posture code.
    std::optional<FoldPosture> foldPosture() const;
    // «hinge 93°, half open», «closed, StandBy», "unknown pose".
    std::string summary() const;
    // Merges one report (a decoded JSON object): "hinge" (ignored when
    // "valid" is false; clamped to 0 … 180), "posture", "orientation",
    // "standby". Keys that are missing or of another kind leave their field
    // as it was; nothing is ever cleared. True when the pose changed.
    bool take(const nlohmann::json& report);

    bool operator==(const DevicePose&) const = default;
};

// The two control events that move a simulator's hinge slider and
// orientation picker, as serialised property dictionaries.
struct PoseEvent {
    static constexpr std::uint64_t usagePage = 0xFF61;
    static constexpr std::uint64_t usage = 0x5B;
    static constexpr std::uint64_t version = 0;
    static constexpr std::array<std::string_view, 6> orientations{
        "portrait", "pud", "landscape-left", "landscape-right", "faceup", "facedown"};

    // {"source": "hinge-slider-control", "type": "range", "value": angle
    // clamped to 0 … 180, as a real number}.
    static std::vector<std::uint8_t> hinge(double angle);
    // {"source": "orientation-picker-control", "type": "enum", "value": name}.
    static std::vector<std::uint8_t> orientation(std::string_view name);
};

}  // namespace tolvane
