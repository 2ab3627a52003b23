#include "devices/DeviceIssue.h"

#include <charconv>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

bool DeviceIssue::resolvesOnDevice() const {
    switch (kind_) {
        case Case::busy:
        case Case::notTrusted:
        case Case::locked:
        case Case::developerModeOff:
        case Case::usbDebuggingOff:
        case Case::androidUSBDataOff:
        case Case::usbDebuggingNotAllowed:
        case Case::androidOffline:
        case Case::watchNotPaired:
        case Case::watchNotNearby:
        case Case::tvNotPaired:
        case Case::tvNotReachable:
        case Case::networkDeviceNotPaired:
            return true;
        case Case::osTooOld:
        case Case::osTooNew:
        case Case::emulatorNotInADB:
        case Case::unknown:
        case Case::noDeveloperDiskImage:
        case Case::androidToolsMissing:
        case Case::androidInputBlocked:
            return false;
    }
    return false;
}

std::size_t DeviceIssue::hashValue() const { return hashFields(kind_, text_, activity_, command_); }

std::optional<std::int64_t> DeviceSupport::majorVersion(std::string_view version) {
    std::size_t start = 0;
    while (start < version.size() && version[start] == '.') ++start;
    if (start == version.size()) return std::nullopt;
    auto end = version.find('.', start);
    auto piece = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An optional sign, then digits only.
    std::size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
    if (i == piece.size()) return std::nullopt;
    for (std::size_t k = i; k < piece.size(); ++k)
        if (piece[k] < '0' || piece[k] > '9') return std::nullopt;
    std::int64_t value = 0;
    auto digits = piece.substr(i);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc()) return std::nullopt;
    return piece[0] == '-' ? -value : value;
}

std::optional<DeviceIssue> DeviceSupport::osIssue(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    auto major = majorVersion(*version);
    if (!major) return std::nullopt;
    if (*major < minimumMajor) return DeviceIssue::osTooOld(*version);
    if (*major > newestMajor) return DeviceIssue::osTooNew(*version);
    return std::nullopt;
}

bool DeviceSupport::isTooOld(const std::optional<std::string>& version) {
    auto issue = osIssue(version);
    return issue && issue->is(DeviceIssue::Case::osTooOld);
}

std::string DeviceSupport::article(std::string_view platformName) {
    return platformName.starts_with('i') ? "an" : "a";
}

}  // namespace tolvane
