#include "foundation/DeviceIdentifier.h"

#include <algorithm>
#include <cstdint>

namespace tolvane {

namespace {

char capital(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameButForCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return capital(x) == capital(y); });
}

}  // namespace

std::string DeviceIdentifier::canonical() const {
    return udids::canonical(told_);
}

bool operator==(const DeviceIdentifier& a, const DeviceIdentifier& b) {
    return sameButForCase(a.told_, b.told_);
}

std::weak_ordering operator<=>(const DeviceIdentifier& a, const DeviceIdentifier& b) {
    // Compared as unsigned bytes, as std::string orders them.
    auto byte = [](char c) { return static_cast<unsigned char>(capital(c)); };
    return std::lexicographical_compare_three_way(
        a.told_.begin(), a.told_.end(), b.told_.begin(), b.told_.end(),
        [&](char x, char y) -> std::weak_ordering { return byte(x) <=> byte(y); });
}

std::size_t DeviceIdentifier::hashValue() const {
    // FNV-1a over the one form, so identifiers alike but for case share a
    // hash without a copy being made.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : told_) {
        h ^= static_cast<unsigned char>(capital(c));
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

namespace udids {

std::string canonical(std::string_view id) {
    std::string out(id);
    std::transform(out.begin(), out.end(), out.begin(), capital);
    return out;
}

}  // namespace udids

}  // namespace tolvane
