#include "android/AndroidSystemImage.h"

#include <array>
#include <string_view>

namespace tolvane {

std::optional<std::string> AndroidSystemImage::versionNumber(int apiLevel) {
    static constexpr int first = 21;
    static constexpr std::array<std::string_view, 17> versions{
        "5.0", "5.1", "6.0", "7.0", "7.1", "8.0", "8.1", "9", "10", "11", "12", "12L", "13", "14", "15", "16", "17",
    };
    if (apiLevel < first || apiLevel >= first + static_cast<int>(versions.size())) return std::nullopt;
    return std::string(versions[static_cast<std::size_t>(apiLevel - first)]);
}

std::string AndroidSystemImage::title(Services) { return {}; }
AndroidSystemImage::AndroidSystemImage(int apiLevel, int minorLevel, Services services, std::string abi,
                                       std::optional<AndroidRepository::Package> package,
                                       std::optional<std::string> pathVersion)
    : apiLevel(apiLevel), minorLevel(minorLevel), services(services), abi(std::move(abi)), package(std::move(package)),
      pathVersion(pathVersion.value_or("")) {}
std::optional<AndroidSystemImage> AndroidSystemImage::fromPath(std::string_view) { return {}; }
std::string AndroidSystemImage::path() const { return {}; }
std::string AndroidSystemImage::folder() const { return {}; }
std::string AndroidSystemImage::platform() const { return {}; }
std::string AndroidSystemImage::apiLabel() const { return {}; }
std::string AndroidSystemImage::versionName() const { return {}; }
std::string AndroidSystemImage::versionNumber() const { return {}; }
std::optional<std::int64_t> AndroidSystemImage::downloadSize() const { return {}; }
bool AndroidSystemImage::isInstalled(const std::filesystem::path&) const { return false; }
std::vector<AndroidSystemImage> AndroidSystemImage::installed(const std::filesystem::path&, std::string_view) {
    return {};
}
void AndroidSystemImage::sortNewestFirst(std::vector<AndroidSystemImage>&) {}
std::size_t AndroidSystemImage::hashValue() const {
    return hashFields(apiLevel, minorLevel, rawValue(services), abi, package, pathVersion);
}
std::vector<AndroidSystemImage> AndroidRepository::systemImages(std::string_view) const { return {}; }

}  // namespace tolvane
