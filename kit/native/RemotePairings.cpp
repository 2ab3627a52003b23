#include "native/RemotePairings.h"

#include <cstdlib>

#include "foundation/FileNames.h"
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

}  // namespace

fs::path folder() {
    if (const char* dir = std::getenv("TOLVANE_RP_DIR"); dir && *dir) return fs::path(dir);
    return paths::tolvaneSupport() / "RemotePairing";
}

fs::path file(const std::string& udid, const fs::path& folder) { return folder / (upperASCII(udid) + ".rppairing"); }

void forget(const std::string& udid, const fs::path& folder) noexcept {
    if (!fileNames::isSafe(udid)) return;
    try {
        std::error_code ignored;
        fs::remove(file(udid, folder), ignored);
    } catch (...) {
        // Building the path may allocate; nothing is reported either way.
    }
}

}  // namespace tolvane::RemotePairings
