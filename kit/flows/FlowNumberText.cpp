/*
 * Writes a number as text in one of three forms: plain integer, positional decimal or whatever
 * formatDouble gives.
 */
#include "flows/FlowNumberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "foundation/Json.h"

namespace tolvane {

std::string flowNumberText(double value) {
    // The finite and size tests come before the cast, which is undefined for values outside the
    // integer's range. Negative zero becomes "0".
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15)
        return std::to_string(static_cast<std::int64_t>(value));
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && magnitude >= 1e-4 && magnitude < 1e16) {
        // Shortest round-trip digits, written positionally.
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (ec != std::errc()) throw std::runtime_error("cannot format a number");
        return std::string(buffer, end);
    }
    return formatDouble(value);
}

}  // namespace tolvane
