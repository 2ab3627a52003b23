#include "simulator/HingeSpring.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

bool HingeSpring::advance(double to, double by, double frequency, double rest) {
    double x0 = angle - to;
    double k = velocity + frequency * x0;
    double x = x0 + k * by;
    double e = std::exp(-frequency * by);
    double next = to + e * x;
    double speed = e * (k - frequency * x);
    if (std::abs(next - to) < rest && std::abs(speed) < 2 * rest * frequency) {
        angle = to;
        velocity = 0;
        return true;
    }
    angle = std::clamp(next, 0.0, 180.0);
    velocity = speed;
    return false;
}

}  // namespace tolvane
