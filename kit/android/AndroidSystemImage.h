#pragma once
// An Android system image of the SDK, offered by the repository or
// installed, from which emulators are made: its Android version, its Google
// services and its processor ABI.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/AndroidRepository.h"
#include "foundation/EnumTable.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidSystemImage {
    // The kind of image: with the Play Store, or with the Google APIs only.
    // Raw values are the path element ("google_apis_playstore", "google_apis").
    enum class Services { googlePlay, googleAPIs };
    // "Google Play", "Google APIs".
    static std::string title(Services services);

    // The lowest API level whose images count as reliable.
    static constexpr int oldestReliable = 33;

    int apiLevel = 0;
    int minorLevel = 0;  // 0 when the image has none ("android-36.1" has 1)
    Services services = Services::googleAPIs;
    std::string abi;  // "x86_64"
    std::optional<AndroidRepository::Package> package;  // the repository's, when offered there
    std::string pathVersion;  // the path's version element as written: "android-36", "android-36.1"

    AndroidSystemImage() = default;
    // pathVersion absent: "android-<api>", with ".<minor>" when minor > 0.
    AndroidSystemImage(int apiLevel, int minorLevel, Services services, std::string abi,
                       std::optional<AndroidRepository::Package> package = std::nullopt,
                       std::optional<std::string> pathVersion = std::nullopt);
    // The image an SDK package path names
    // ("system-images;android-36.1;google_apis_playstore;x86_64"), or none.
    static std::optional<AndroidSystemImage> fromPath(std::string_view path);

    // "system-images;<pathVersion>;<services>;<abi>"; also the id.
    std::string path() const;
    std::string id() const { return path(); }
    // The path with "/" for ";": the image's folder under an SDK root.
    std::string folder() const;
    // "android-36", "android-36.1": from the numbers, not from pathVersion.
    std::string platform() const;
    // "API 36", "API 36.1".
    std::string apiLabel() const;
    // "Android 16", "Android 12L", "Android API 20"; the minor level never shows.
    std::string versionName() const;
    // "16"; "API 38" for levels past the table; the bare level below it ("20").
    std::string versionNumber() const;
    // The size of the package's archive for this computer; none without one.
    std::optional<std::int64_t> downloadSize() const;

    // The image's folder under root holds "source.properties" or "system.img".
    bool isInstalled(const std::filesystem::path& root) const;
    // The images present in an SDK for an ABI, newest first.
    static std::vector<AndroidSystemImage> installed(const std::filesystem::path& root, std::string_view abi);
    // Newest first: higher API level, then higher minor level, then Google
    // Play before Google APIs; a stable sort.
    static void sortNewestFirst(std::vector<AndroidSystemImage>& images);

    // The Android version of an API level ("16" for 36, "12L" for 32), for
    // levels 21 to 37; none for others.
    static std::optional<std::string> versionNumber(int apiLevel);

    bool operator==(const AndroidSystemImage&) const = default;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<AndroidSystemImage::Services> {
    using E = AndroidSystemImage::Services;
    static constexpr EnumTable<E, std::string_view, 2> table{{{
        {E::googlePlay, "google_apis_playstore"},
        {E::googleAPIs, "google_apis"},
    }}};
};

}  // namespace tolvane
