#pragma once
// What a real device's engine keeps between rotations, under the engine's
// lock: the serial of the latest rotation (an older rotation's undo of the
// device turns never overwrites a newer one's), whether the orientation
// picker was woken on a device that reports its pose, and when Control
// Center last showed Lock Rotation off.
#include <cstdint>
#include <optional>

#include "foundation/TolvaneError.h"

namespace tolvane {

struct NativeRotationState {
    std::int64_t serial = 0;
    bool pickerWoken = false;
    // Media time of the last look into Control Center that found Lock
    // Rotation off; none after any other result of a look.
    std::optional<double> lockSeenOff;
};

// A rotation turned down with its finished text; thrown as a TolvaneError
// with that text unchanged.
struct RotationRefused {
    AgentText text;
};

}  // namespace tolvane
