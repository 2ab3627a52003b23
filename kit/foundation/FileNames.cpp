#include "foundation/FileNames.h"

#include <algorithm>

#include "foundation/SHA1Digest.h"

namespace tolvane::fileNames {

namespace {

bool isSafeByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool isSafe(std::string_view name) {
    return !name.empty() && name.size() <= 128 &&
           std::all_of(name.begin(), name.end(), [](char c) { return isSafeByte(static_cast<unsigned char>(c)); });
}

std::string encoded(std::string_view name) {
    if (isSafe(name)) return std::string(name);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "%";
    if (name.empty()) return out;
    out.clear();
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (isSafeByte(byte)) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    // A long name that was safe but for its length has no "%" yet: the tail
    // adds one, so it still can't equal a safe name.
    if (out.size() > 200) out = out.substr(0, 160) + "%" + sha1Hex(name);
    return out;
}

}  // namespace tolvane::fileNames
