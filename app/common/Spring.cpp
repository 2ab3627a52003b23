#include "common/Spring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane {

double Spring::progress(double seconds) const {
    if (seconds <= 0) return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double decay = std::exp(-damping * omega * seconds);
    if (damping >= 1) return 1 - decay * (1 + omega * seconds);
    const double damped = omega * std::sqrt(1 - damping * damping);
    return 1 - decay * (std::cos(damped * seconds) + damping * omega / damped * std::sin(damped * seconds));
}

double Spring::settleSeconds() const {
    const double omega = 2 * std::numbers::pi / response;
    if (damping < 1) {
        // The envelope of the swing falls below a thousandth of the way.
        return std::log(1000.0 / std::sqrt(1 - damping * damping)) / (damping * omega);
    }
    // (1 + x) e^-x falls below a thousandth at x = 9.23, on the slower of the
    // two rates when the spring is overdamped.
    return 9.24 / (omega * (damping - std::sqrt(damping * damping - 1)));
}

}  // namespace tolvane
