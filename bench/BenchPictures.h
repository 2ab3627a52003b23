#pragma once
// Phone-sized pictures the mirror benchmarks feed, filled with one pixel:
// a few bytes written, then copied onto themselves in doubling runs, so
// that making a ring of them takes milliseconds in any build rather than
// seconds of per-byte writes in the unoptimised one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane::bench {

inline void fillPixels(std::uint8_t* bytes, std::size_t size, const std::uint8_t (&pixel)[4]) {
    if (size < 4) return;
    std::memcpy(bytes, pixel, 4);
    std::size_t filled = 4;
    const std::size_t whole = size - size % 4;
    while (filled < whole) {
        const std::size_t run = std::min(filled, whole - filled);
        std::memcpy(bytes + filled, bytes, run);
        filled += run;
    }
}

}  // namespace tolvane::bench
