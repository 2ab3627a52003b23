#pragma once
// Whether bytes that claim to be a picture really are one.
#include <cstdint>
#include <span>

namespace tolvane {

// True when the bytes are a PNG whose first image decodes to its last row.
// Decodes one row at a time, so a header that claims a huge picture costs no
// more memory than one row of it.
bool decodesAsImage(std::span<const std::uint8_t> bytes);

}  // namespace tolvane
