/*
 * Maps samples to points, spacing them back from the right edge and scaling them from the bottom
 * one.
 */
#include "devicepanel/FrameRateSparklinePath.h"

#include <algorithm>

namespace tolvane::FrameRateSparklinePath {

std::vector<Point> points(const std::vector<int>& values, const Rect& rect) {
    const Rect box = rect.standardized();
    const double left = box.minX(), right = box.maxX(), bottom = box.maxY();
    if (values.size() < 2) return {Point{left, bottom}, Point{right, bottom}};
    // A peak of 45 keeps 60 at the top; a peak of 120 puts 120 there, so a sample of 60 sits at
    // half height.
    const int top = std::max(floorTop, *std::max_element(values.begin(), values.end()));
    const double step = box.size.width / double(positions - 1);
    const double count = double(values.size());
    std::vector<Point> line;
    line.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A box 118 wide has a step of 118 / 59 = 2, so two samples land at 116 and 118.
        const double x = right - (count - 1 - double(i)) * step;
        const double y = bottom - box.size.height * double(values[i]) / double(top);
        line.push_back(Point{x, y});
    }
    return line;
}

}  // namespace tolvane::FrameRateSparklinePath
