#pragma once
// Integers in big-endian (network) byte order, whatever the machine's own:
// the order of the screen-mirroring server's sockets.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

template <std::unsigned_integral T>
constexpr T loadBigEndian(const std::uint8_t* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
    return value;
}

template <std::unsigned_integral T>
void appendBigEndian(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace tolvane
