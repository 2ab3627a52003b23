#pragma once
// Bytes written as hex pairs, blanks and commas between them ignored:
// "00 00 0C 04, 00" -- how the wire tables of the protocols are written.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::testing {

inline std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        else if (c == ' ' || c == ',' || c == '\n') continue;
        else throw std::invalid_argument("not hex: " + std::string(text));
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits: " + std::string(text));
    return out;
}

// The other way, for messages that show where bytes differ.
inline std::string hexText(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::vector<std::uint8_t> concatBytes(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// NAL units given as hex, each behind the start code 00 00 00 01 (an H.264
// or HEVC byte stream in Annex B form), as hexText shows it.
inline std::string annexBText(std::initializer_list<const char*> units) {
    std::vector<std::uint8_t> out;
    for (const char* unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        auto bytes = hexBytes(unit);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return hexText(out);
}

}  // namespace tolvane::testing
