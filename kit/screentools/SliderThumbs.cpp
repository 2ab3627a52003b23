/*
 * Reads a slider's position from its value text and turns a position into points in the slider's
 * frame, for the thumb itself and for the end of a drag, which differ only at the two ends of the
 * range.
 */
#include "screentools/SliderThumbs.h"

#include <algorithm>
#include <cmath>

#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr double largestInset = 16;

std::string withDecimalPoints(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

}  // namespace

std::optional<double> sliderPosition(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string text(text::trimmedSpacesAndTabs(*value));
    if (text.empty()) return std::nullopt;
    // A percentage is clamped, so "150%" gives 1, while a bare "1.5" is refused below. NaN is
    // tested for because std::clamp would let it through.
    if (text.back() == '%') {
        const auto percent = readDecimal(withDecimalPoints(text.substr(0, text.size() - 1)));
        if (percent && !std::isnan(*percent)) return std::clamp(*percent / 100, 0.0, 1.0);
    }
    const auto fraction = readDecimal(withDecimalPoints(text));
    if (fraction && *fraction >= 0 && *fraction <= 1) return fraction;
    return std::nullopt;
}

Point thumbPoint(const Rect& frame, double position) {
    // A 200 by 30 frame has inset 15 and track 170, so position 0.5 lies 100 points from the left
    // edge.
    if (frame.width() >= frame.height()) {
        const double inset = std::min(largestInset, frame.height() / 2);
        const double track = std::max(1.0, frame.width() - 2 * inset);
        return {frame.minX() + inset + position * track, frame.midY()};
    }
    const double inset = std::min(largestInset, frame.width() / 2);
    const double track = std::max(1.0, frame.height() - 2 * inset);
    // y grows downwards, so a higher position is subtracted from the bottom edge.
    return {frame.midX(), frame.maxY() - inset - position * track};
}

Point thumbDragEnd(const Rect& frame, double position) {
    if (position > 0 && position < 1) return thumbPoint(frame, position);
    const bool start = position <= 0;
    if (frame.width() >= frame.height()) return {start ? frame.minX() : frame.maxX(), frame.midY()};
    return {frame.midX(), start ? frame.maxY() : frame.minY()};
}

}  // namespace tolvane::TolvaneTools
