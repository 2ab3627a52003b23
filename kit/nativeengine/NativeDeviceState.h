#pragma once
// What the real-device engine remembers of the device state it changed:
// the simulated location it set and whether it had Larger Accessibility
// Sizes turned on for a text size. Guarded by the engine's lock.
#include <optional>

#include "simulator/SimulatedLocation.h"

namespace tolvane {

struct NativeDeviceState {
    // The location last set through the engine; none when none or cleared.
    std::optional<SimulatedLocation> simulatedLocation;
    // The device said it turned Larger Accessibility Sizes on for an
    // accessibility text size the engine applied.
    bool largerSizesTurnedOn = false;
    // Seconds between the copy shortcut and reading the clipboard.
    double copySettle = 0.4;
};

}  // namespace tolvane
