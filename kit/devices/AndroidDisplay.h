#pragma once
// One display as an Android device describes it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidDisplay {
    Size pixels;               // as reported, in either orientation
    std::int64_t density = 0;  // dots per inch
    bool isRound = false;
    std::optional<double> refreshRate;  // hertz, when the device says

    bool operator==(const AndroidDisplay&) const = default;
    std::size_t hashValue() const { return hashFields(pixels.width, pixels.height, density, isRound, refreshRate); }
};

// Android's smallest-width rule: the shorter side in density-independent
// pixels reaches 600. False for a density of 0 or less.
inline bool smallestWidthIsTablet(double width, double height, double density) {
    if (!(density > 0)) return false;
    double shorter = width < height ? width : height;
    return shorter / (density / 160.0) >= 600.0;
}

}  // namespace tolvane
