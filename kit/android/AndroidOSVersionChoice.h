#pragma once
// The Android side of reading an agent's os text: an Android version ("16",
// "12L"), an API level ("API 36", "android-36", "36.1"), optionally with the
// kind of image ("google_apis", "Google Play"). Which installed image a new
// emulator gets, whether an emulator runs the OS asked for, and how images
// are labelled. Refusals begin "Nothing was sent: " with the code
// invalidArguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "android/AndroidSystemImage.h"

namespace tolvane::OSVersionChoice {

// What an os text asks of an Android image.
struct AndroidRequest {
    enum class Kind { apiLevel, versionName };
    Kind kind = Kind::apiLevel;
    std::vector<int> components;  // apiLevel: level, minor, patch; none means any level
    std::string versionName;      // versionName: lower-cased as given ("16", "12l", "5.0")
    std::optional<AndroidSystemImage::Services> service;

    bool operator==(const AndroidRequest&) const = default;
};

// Reads the os text, or refuses it.
AndroidRequest androidRequest(std::string_view os);
// The components after an "api" or "android-" prefix: at most two.
std::vector<int> apiLevelComponents(std::string_view after, std::string_view os);
// Whether the request fits an image or emulator of that level and minor level.
bool androidFits(const AndroidRequest& request, int apiLevel, int minorLevel);

// Whether an emulator of that level (unknown: it runs anything) runs the os.
bool emulator(std::optional<int> apiLevel, int minorLevel, std::string_view os);
// The image a new emulator gets: the first installed one when os is empty,
// else the first that fits the request.
AndroidSystemImage androidImage(const std::optional<std::string>& os, const std::vector<AndroidSystemImage>& images);
// "Android 16 (API 36)", "Android 16 (API 36.1, Google APIs)", each label once.
std::vector<std::string> installedLabels(const std::vector<AndroidSystemImage>& images);

}  // namespace tolvane::OSVersionChoice
