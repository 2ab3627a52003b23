#pragma once
// Unsigned integers in little-endian byte order, the order of the device
// messages and framebuffer headers, whatever the machine's own.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

template <std::unsigned_integral T>
constexpr T loadLittleEndian(const std::uint8_t* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= T(bytes[i]) << (8 * i);
    return value;
}

template <std::unsigned_integral T>
constexpr void storeLittleEndian(std::uint8_t* bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::unsigned_integral T>
void appendLittleEndian(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace tolvane
