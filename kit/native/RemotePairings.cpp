#include "native/RemotePairings.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/Paths.h"

namespace tolvane::RemotePairings {

namespace fs = std::filesystem;

namespace {

// The bridge upper-cases the ASCII letters alone; so does this side, so
// both name the same file.
std::string upperASCII(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool safeFileName(const std::string& udid) {
    return !udid.empty() && std::all_of(udid.begin(), udid.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

fs::path folder() {
    if (const char* dir = std::getenv("TOLVANE_RP_DIR"); dir && *dir) return fs::path(dir);
    return paths::tolvaneSupport() / "RemotePairing";
}

fs::path file(const std::string& udid, const fs::path& folder) { return folder / (upperASCII(udid) + ".rppairing"); }

void forget(const std::string& udid, const fs::path& folder) noexcept {
    if (!safeFileName(udid)) return;
    try {
        std::error_code ignored;
        fs::remove(file(udid, folder), ignored);
    } catch (...) {
        // Building the path may allocate; nothing is reported either way.
    }
}

}  // namespace tolvane::RemotePairings
