#include "android/AndroidDeviceProfile.h"

#include "foundation/Text.h"

namespace tolvane {

const std::vector<AndroidDeviceProfile>& AndroidDeviceProfile::all() {
    static const std::vector<AndroidDeviceProfile> profiles{
        {"pixel_10_pro_xl", "Pixel 10 Pro XL"},
        {"pixel_10_pro", "Pixel 10 Pro"},
        {"pixel_10", "Pixel 10"},
        {"pixel_9_pro_xl", "Pixel 9 Pro XL"},
        {"pixel_9_pro", "Pixel 9 Pro"},
        {"pixel_9", "Pixel 9"},
        {"pixel_9a", "Pixel 9a"},
        {"pixel_8_pro", "Pixel 8 Pro"},
        {"pixel_8", "Pixel 8"},
        {"pixel_8a", "Pixel 8a"},
        {"pixel_7_pro", "Pixel 7 Pro"},
        {"pixel_7", "Pixel 7"},
        {"pixel_7a", "Pixel 7a"},
        {"pixel_6_pro", "Pixel 6 Pro"},
        {"pixel_6", "Pixel 6"},
        {"pixel_6a", "Pixel 6a"},
        {"galaxy_s25", "Galaxy S25"},
        {"galaxy_s10", "Galaxy S10"},
        {"medium_phone", "Medium Phone"},
        {"pixel_tablet", "Pixel Tablet"},
        {"medium_tablet", "Medium Tablet"},
    };
    return profiles;
}

std::optional<AndroidDeviceProfile> AndroidDeviceProfile::model(std::string_view text) {
    const auto lower = text::lowercased(text);
    for (const auto& profile : all()) {
        if (text::equalsCaseInsensitive(profile.name, text) || profile.identifier == lower) return profile;
    }
    return std::nullopt;
}

}  // namespace tolvane
