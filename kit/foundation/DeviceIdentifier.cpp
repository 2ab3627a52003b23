#include "foundation/DeviceIdentifier.h"

#include <algorithm>

namespace tolvane::udids {

namespace {

char capital(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string canonical(std::string_view id) {
    std::string out(id);
    std::transform(out.begin(), out.end(), out.begin(), capital);
    return out;
}

bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return capital(x) == capital(y); });
}

}  // namespace tolvane::udids
