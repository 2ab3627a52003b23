#pragma once
// Two small helpers around a foldable simulator's panels and pose controls:
// waiting after a hinge move until the simulator shows the panel the angle
// calls for, and the names of orientations for the orientation picker.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devices/DeviceOrientation.h"

namespace tolvane {

class SimDevice;

// Reads the display the simulator shows now: nothing when the reading has
// none, an exception when it failed.
using ActiveDisplayReader = std::function<std::optional<std::int64_t>()>;

// After the hinge reached `angle` degrees: at or below 0 the cover panel is
// wanted, at or above 120 the inner one, in between either. Up to 20
// readings 100 ms apart. True when the inner panel shows, false when the
// cover does (or no inner panel can be told), nothing when `isCurrent`
// says the move was superseded. Never throws.
std::optional<bool> awaitShownPanel(const ActiveDisplayReader& readActiveDisplayID, double angle,
                                    std::optional<std::uint32_t> innerScreenID, bool showedInner,
                                    const std::function<bool()>& isCurrent);

// The same, asking the simulator's display information.
std::optional<bool> awaitShownPanel(const SimDevice& device, double angle, std::optional<std::uint32_t> innerScreenID,
                                    bool showedInner, const std::function<bool()>& isCurrent);

// The orientation picker's name: the orientation's quarter turns (portrait
// 0, landscape left 3, landscape right 1, upside down 2), one less when the
// device is open, as "portrait", "landscape-right", "pud" or "landscape-left".
std::string orientationControlValue(DeviceOrientation orientation, bool open);

}  // namespace tolvane
