#include "android/AndroidInstallItem.h"

#include <cmath>

#include <fmt/format.h>

#include "foundation/Localization.h"

namespace tolvane {

AndroidInstallItem::AndroidInstallItem(std::string path, std::string displayName, std::string url, std::int64_t size,
                                       std::string sha1, std::string folder, std::optional<std::string> licenseID,
                                       std::optional<std::string> packageXML)
    : path(std::move(path)),
      displayName(std::move(displayName)),
      url(std::move(url)),
      size(size),
      sha1(std::move(sha1)),
      folder(std::move(folder)),
      licenseID(std::move(licenseID)),
      packageXML(std::move(packageXML)) {}

std::optional<AndroidInstallItem> AndroidInstallItem::make(const AndroidRepository::Package& package,
                                                           const std::map<std::string, std::string>& licenses,
                                                           std::string_view hostArch) {
    const auto archive = package.archive(hostArch);
    if (!archive) return std::nullopt;
    std::optional<std::string> licenseText;
    if (package.licenseID)
        if (const auto found = licenses.find(*package.licenseID); found != licenses.end()) licenseText = found->second;
    return AndroidInstallItem(package.path, package.displayName, archive->url, archive->size, archive->sha1,
                              package.folder(), package.licenseID, package.packageXML(licenseText));
}

std::size_t AndroidInstallItem::hashValue() const {
    return hashFields(path, displayName, url, size, sha1, folder, licenseID, packageXML);
}

void TransferRate::record(std::int64_t bytes, double time) {
    if (!lastTime) {
        lastBytes = bytes;
        lastTime = time;
        return;
    }
    const double interval = time - *lastTime;
    // Closer samples say more about timing noise than about speed.
    if (interval < 0.8) return;
    const double momentary = std::max(0.0, static_cast<double>(bytes - lastBytes) / interval);
    bytesPerSecond = hasSample ? 0.7 * bytesPerSecond + 0.3 * momentary : momentary;
    hasSample = true;
    lastBytes = bytes;
    lastTime = time;
}

std::optional<double> TransferRate::secondsLeft(std::int64_t remaining) const {
    if (!hasSample || bytesPerSecond < 1) return std::nullopt;
    return static_cast<double>(std::max<std::int64_t>(remaining, 0)) / bytesPerSecond;
}

std::string TransferRate::sizeText(std::int64_t bytes) {
    if (bytes < 1'000'000'000) return fmt::format("{} MB", std::llround(static_cast<double>(bytes) / 1e6));
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

std::string TransferRate::rateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1'000'000) return fmt::format("{:.1f} MB/s", bytesPerSecond / 1e6);
    return fmt::format("{} KB/s", std::llround(bytesPerSecond / 1e3));
}

std::string TransferRate::etaText(std::optional<double> seconds) {
    if (!seconds) return Localization::lookup(LocalizedString("Calculating…"));
    const double s = *seconds;
    if (s < 60) return Localization::lookup(LocalizedString("Less than a minute left"));
    if (s < 3600)
        return Localization::lookup(
            LocalizedString("About %@ min left", {std::to_string(static_cast<long long>(std::ceil(s / 60)))}));
    if (s < 36000) {
        auto hours = fmt::format("{:.1f}", s / 3600);
        if (hours.ends_with(".0")) hours.resize(hours.size() - 2);
        return Localization::lookup(LocalizedString("About %@ h left", {hours}));
    }
    return Localization::lookup(LocalizedString("About %@ h left", {std::to_string(std::llround(s / 3600))}));
}

std::optional<std::string> TransferRate::shortETAText(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    const double s = *seconds;
    if (s < 60) return Localization::lookup(LocalizedString("Under a minute left"));
    if (s < 3600)
        return Localization::lookup(
            LocalizedString("%@ min left", {std::to_string(static_cast<long long>(std::ceil(s / 60)))}));
    return Localization::lookup(
        LocalizedString("%@ h left", {std::to_string(static_cast<long long>(std::ceil(s / 3600)))}));
}

}  // namespace tolvane
