#pragma once
// An Android system image installed in the SDK, from which emulators are made.
#include <optional>
#include <string>

namespace tolvane {

struct AndroidSystemImage {
    // The kind of image: with the Play Store, or with the Google APIs only.
    enum class Services { googlePlay, googleAPIs };

    std::string packagePath;  // "system-images;android-35;google_apis;x86_64"
    int apiLevel = 0;
    int minorLevel = 0;  // 0 when the image has none ("android-36.1" has 1)
    Services services = Services::googleAPIs;

    // The Android version of an API level ("16" for 36, "12L" for 32), for
    // levels 21 to 37; none for others.
    static std::optional<std::string> versionNumber(int apiLevel);

    bool operator==(const AndroidSystemImage&) const = default;
};

}  // namespace tolvane
