#pragma once
// Quarter turns are signed counts taken modulo 4; -1 is the same turn as 3.
#include <cstdint>
#include <optional>

namespace tolvane {

// n modulo 4, always in 0 … 3.
constexpr std::int64_t quarterTurnsModulo4(std::int64_t n) {
    return ((n % 4) + 4) % 4;
}

// Arithmetic between the turns the screen picture shows and the turns the
// device itself reports.
struct DeviceTurns {
    // The device turns that still hold after the picture reported `screen`
    // turns: the device turns when the picture shows none or the same turns,
    // otherwise (or without device turns) nothing.
    static constexpr std::optional<std::int64_t> after(std::int64_t screen, std::optional<std::int64_t> device) {
        if (!device) return std::nullopt;
        if (screen == 0 || screen == *device) return device;
        return std::nullopt;
    }
};

}  // namespace tolvane
