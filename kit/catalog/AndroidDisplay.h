#pragma once
// One display as an Android device describes it in "dumpsys display".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/Geometry.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidDisplay {
    Size pixels;               // as reported, in either orientation
    std::int64_t density = 0;  // dots per inch Android scales by; 0 when unknown
    std::optional<double> xdpi{};  // physical dots per inch
    std::optional<double> ydpi{};
    std::optional<Rect> cutout{};  // the camera cut-out's bounds, in pixels
    std::optional<double> cornerRadius{};  // pixels
    std::optional<double> refreshRate{};   // hertz, when the device says
    bool isRound = false;

    // A cut-out that touches neither the top, the left nor the right edge (a
    // punch-hole camera rather than a notch).
    bool cutoutIsHole() const;
    // Millimetres from the dots per inch, when both lie in (100, 1000) and
    // agree with the density within 60 %.
    std::optional<Size> physicalSize() const;

    // The built-in screen among the "DisplayDeviceInfo{" lines of dumpsys
    // display (the first internal one that is on); a passed density wins
    // over the line's. None without a display line or a pixel size.
    static std::optional<AndroidDisplay> parse(std::string_view dumpsysDisplay,
                                               std::optional<std::int64_t> density = std::nullopt);

    bool operator==(const AndroidDisplay&) const = default;
    std::size_t hashValue() const;
};

// Android's smallest-width rule: the shorter side in density-independent
// pixels reaches 600. False for a density of 0 or less.
inline bool smallestWidthIsTablet(double width, double height, double density) {
    if (!(density > 0)) return false;
    double shorter = width < height ? width : height;
    return shorter / (density / 160.0) >= 600.0;
}

}  // namespace tolvane
