#pragma once
// The workspace port's 108-byte orientation message, with the fields a test
// may spoil: little-endian words, every byte not listed zero.
#include <cstdint>
#include <vector>

namespace tolvane::testing {

inline std::vector<std::uint8_t> orientationMessage(std::uint32_t port, std::uint32_t code, std::uint32_t id = 123,
                                                    std::size_t size = 108) {
    std::vector<std::uint8_t> bytes(size);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i)
            if (at + i < size) bytes[at + i] = std::uint8_t(v >> (8 * i));
    };
    put(0, 19);
    put(4, std::uint32_t(size));
    put(8, port);
    put(20, id);
    put(24, 0x20032);
    put(72, 4);
    put(76, code);
    return bytes;
}

}  // namespace tolvane::testing
