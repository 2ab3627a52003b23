#pragma once
// Bytes from the kernel's secure random source, for tokens and identifiers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tolvane {

// Fills `bytes`; throws std::system_error when the source fails, so that no
// secret is ever made from a weaker one.
void secureRandomBytes(std::span<std::uint8_t> bytes);

// `count` secure random bytes as lower-case hexadecimal digits.
std::string secureRandomHex(std::size_t count);

}  // namespace tolvane
