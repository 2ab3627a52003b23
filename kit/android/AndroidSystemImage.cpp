/*
 * Converts between SDK package paths and image values, then finds those images in two places: the
 * folders under an SDK root and the packages a repository lists. Both searches go through
 * `fromPath`, so a name it rejects appears in neither result, and both finish with
 * `sortNewestFirst`. The path's version element is kept as written next to the numbers read from
 * it. Paths and folders are built from the written text, while labels, the platform name and
 * sorting use the numbers.
 */
#include "android/AndroidSystemImage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <system_error>

#include "devices/AndroidEmulator.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// Leaves out a minor level of 0: 36 and 1 give "36.1", 36 and 0 give "36".
std::string levelText(int apiLevel, int minorLevel) {
    auto out = std::to_string(apiLevel);
    if (minorLevel > 0) out += "." + std::to_string(minorLevel);
    return out;
}

// A non-empty run of ASCII digits that fits an int.
std::optional<int> plainNumber(std::string_view s) {
    // The empty check is needed because `all_of` is true for an empty range. Testing the
    // characters first also keeps out signs and blanks, whatever the parser would accept.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto value = text::decimalInteger(s);
    // The range test must come before the cast: "2147483648" is all digits but one too large for a
    // 32-bit int, so it gives none.
    if (!value || *value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

std::optional<std::string> AndroidSystemImage::versionNumber(int apiLevel) {
    // The emulator record's version table, without its "API <level>" form.
    if (apiLevel < 21 || apiLevel > 37) return std::nullopt;
    return AndroidEmulator::androidVersion(apiLevel);
}

std::string AndroidSystemImage::title(Services services) {
    return services == Services::googlePlay ? "Google Play" : "Google APIs";
}

AndroidSystemImage::AndroidSystemImage(int apiLevel, int minorLevel, Services services, std::string abi,
                                       std::optional<AndroidRepository::Package> package,
                                       std::optional<std::string> pathVersion)
    : apiLevel(apiLevel),
      minorLevel(minorLevel),
      services(services),
      abi(std::move(abi)),
      package(std::move(package)),
      pathVersion(pathVersion ? std::move(*pathVersion) : "android-" + levelText(apiLevel, minorLevel)) {}

std::optional<AndroidSystemImage> AndroidSystemImage::fromPath(std::string_view path) {
    const auto pieces = text::nonEmptyPieces(path, ';');
    if (pieces.size() != 4 || pieces[0] != "system-images") return std::nullopt;
    const auto services = fromRawValue<Services>(pieces[2]);
    if (!services) return std::nullopt;
    const auto version = pieces[1];
    constexpr std::string_view prefix = "android-";
    if (!version.starts_with(prefix)) return std::nullopt;
    const auto numbers = version.substr(prefix.size());
    // Without a dot `find` gives npos, and `substr(0, npos)` then takes the whole text as the API
    // level.
    const auto dot = numbers.find('.');
    const auto api = plainNumber(numbers.substr(0, dot));
    if (!api) return std::nullopt;
    int minor = 0;
    if (dot != std::string_view::npos) {
        const auto rest = numbers.substr(dot + 1);
        // At most one dot is allowed. "36.1" reads as 36 and 1, while "36.", "36.1.2" and
        // "36-ext8" all give none.
        const auto read = rest.find('.') == std::string_view::npos ? plainNumber(rest) : std::nullopt;
        if (!read) return std::nullopt;
        minor = *read;
    }
    // Keeps the version as written, since the numbers can't always restore it: "android-36.0"
    // reads as 36 and 0, from which `platform()` makes "android-36", but its folder is still named
    // "android-36.0".
    return AndroidSystemImage(*api, minor, *services, std::string(pieces[3]), std::nullopt, std::string(version));
}

std::string AndroidSystemImage::path() const {
    return "system-images;" + pathVersion + ";" + std::string(rawValue(services)) + ";" + abi;
}

std::string AndroidSystemImage::folder() const {
    auto out = path();
    std::replace(out.begin(), out.end(), ';', '/');
    return out;
}

std::string AndroidSystemImage::platform() const { return "android-" + levelText(apiLevel, minorLevel); }

std::string AndroidSystemImage::apiLabel() const { return "API " + levelText(apiLevel, minorLevel); }

std::string AndroidSystemImage::versionName() const {
    // Level 36 gives "Android 16". A level outside the table, such as 20, falls back to "Android
    // API 20".
    return "Android " + versionNumber(apiLevel).value_or("API " + std::to_string(apiLevel));
}

std::string AndroidSystemImage::versionNumber() const {
    if (auto version = versionNumber(apiLevel)) return *version;
    if (apiLevel >= 38) return "API " + std::to_string(apiLevel);
    return std::to_string(apiLevel);
}

std::optional<std::int64_t> AndroidSystemImage::downloadSize() const {
    if (!package) return std::nullopt;
    const auto archive = package->archive(AndroidRepository::hostArch);
    if (!archive) return std::nullopt;
    return archive->size;
}

bool AndroidSystemImage::isInstalled(const std::filesystem::path& root) const {
    // `this->` is needed because the local variable hides the method of the same name.
    const auto folder = root / this->folder();
    std::error_code error;
    // `symlink_status` doesn't follow links, so a marker file that is a link counts even when its
    // target is gone. The error code form keeps a missing folder from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(folder / "source.properties", error)) ||
           std::filesystem::exists(std::filesystem::symlink_status(folder / "system.img", error));
}

std::vector<AndroidSystemImage> AndroidSystemImage::installed(const std::filesystem::path& root, std::string_view abi) {
    std::vector<AndroidSystemImage> images;
    std::error_code error;
    std::filesystem::directory_iterator entries(root / "system-images", error);
    // An SDK without a "system-images" folder is an ordinary case and gives an empty list.
    if (error) return images;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        for (const auto services : allCases<Services>()) {
            // Tries each kind of services for every folder name. Names that don't parse, such as
            // stray files, drop out here, and combinations that parse but aren't on disk fail
            // `isInstalled`.
            const auto image = fromPath("system-images;" + name + ";" + std::string(rawValue(services)) + ";" +
                                        std::string(abi));
            if (image && image->isInstalled(root)) images.push_back(*image);
        }
    }
    sortNewestFirst(images);
    return images;
}

void AndroidSystemImage::sortNewestFirst(std::vector<AndroidSystemImage>& images) {
    std::stable_sort(images.begin(), images.end(), [](const AndroidSystemImage& a, const AndroidSystemImage& b) {
        if (a.apiLevel != b.apiLevel) return a.apiLevel > b.apiLevel;
        if (a.minorLevel != b.minorLevel) return a.minorLevel > b.minorLevel;
        // Descending text order puts Google Play first, because "google_apis" is a prefix of
        // "google_apis_playstore" and so compares lower.
        return rawValue(a.services) > rawValue(b.services);
    });
}

std::size_t AndroidSystemImage::hashValue() const {
    return hashFields(std::string(rawValue(services)), apiLevel, minorLevel, abi, package, pathVersion);
}

std::vector<AndroidSystemImage> AndroidRepository::systemImages(std::string_view abi) const {
    // Points into `packages`, which this const method leaves unchanged, so the pointers hold until
    // the copies are made below.
    std::vector<const Package*> kept;
    for (const auto& package : packages) {
        // Only channel 0 packages that aren't obsolete and have an archive for this computer are
        // offered.
        if (package.channel != 0 || package.obsolete || !package.archive(hostArch)) continue;
        const auto image = AndroidSystemImage::fromPath(package.path);
        if (!image || image->abi != abi) continue;
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const Package* k) { return k->path == package.path; });
        if (same == kept.end())
            kept.push_back(&package);
        else if (isOlder((*same)->revision, package.revision))
            *same = &package;
    }
    std::vector<AndroidSystemImage> images;
    for (const auto* package : kept) {
        auto image = AndroidSystemImage::fromPath(package->path);
        // No check is needed before the dereference: the first loop kept only paths that parse.
        // The package is copied, so the image doesn't depend on the repository's lifetime.
        image->package = *package;
        images.push_back(std::move(*image));
    }
    AndroidSystemImage::sortNewestFirst(images);
    return images;
}

}  // namespace tolvane
