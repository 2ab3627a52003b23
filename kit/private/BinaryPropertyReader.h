#pragma once
// Reads the kernel's binary property serialisation, the form a pose event's
// data takes (devices/DevicePose.h writes it): a signature word 0x000000D3,
// then one little-endian 32-bit header per object (the type in the high
// byte: dictionary 0x01, number 0x04, symbol 0x08, string 0x09; the length or
// count in the low 24 bits; the top bit on the last object of a collection)
// followed by its bytes padded to a multiple of four. A dictionary's entries
// are a symbol (its text and a NUL) and a value each.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "private/XpcValue.h"

namespace tolvane::priv {

inline constexpr std::size_t maxBinaryPropertyDepth = 32;

// Dictionaries become dictionaries, symbols and strings strings, and a
// number its 64 bits as a uint64 (a real travels as its IEEE pattern, so
// whoever expects one reads the bits as a double).
struct BinaryProperties {
    std::optional<XpcValue> value;
    std::string error;  // why there is no value
};
BinaryProperties readBinaryProperties(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::priv
