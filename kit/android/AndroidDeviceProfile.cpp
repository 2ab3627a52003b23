/*
 * Keeps one fixed table of profiles and answers lookups, menu titles and size questions. Both
 * lookups walk the table from the top and hand back a copy of the row, or none, so a caller can
 * change its copy without touching the table. The tablet test and the spec line work from a
 * profile's own fields alone.
 */
#include "android/AndroidDeviceProfile.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/Localization.h"
#include "foundation/Text.h"

namespace tolvane {

const std::vector<AndroidDeviceProfile>& AndroidDeviceProfile::all() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. The ids must stay unique, since a lookup stops at the first match.
    static const std::vector<AndroidDeviceProfile> profiles{
        {"pixel_10_pro_xl", "Pixel 10 Pro XL", "Google", "Pixel", 1344, 2992, 480, 6.8},
        {"pixel_10_pro", "Pixel 10 Pro", "Google", "Pixel", 1280, 2856, 480, 6.3},
        {"pixel_10", "Pixel 10", "Google", "Pixel", 1080, 2424, 420, 6.3},
        {"pixel_9_pro_xl", "Pixel 9 Pro XL", "Google", "Pixel", 1344, 2992, 480, 6.8},
        {"pixel_9_pro", "Pixel 9 Pro", "Google", "Pixel", 1280, 2856, 480, 6.3},
        {"pixel_9", "Pixel 9", "Google", "Pixel", 1080, 2424, 420, 6.24},
        {"pixel_9a", "Pixel 9a", "Google", "Pixel", 1080, 2424, 420, 6.24},
        {"pixel_8_pro", "Pixel 8 Pro", "Google", "Pixel", 1344, 2992, 480, 6.7},
        {"pixel_8", "Pixel 8", "Google", "Pixel", 1080, 2400, 420, 6.17},
        {"pixel_8a", "Pixel 8a", "Google", "Pixel", 1080, 2400, 420, 6.1},
        {"pixel_7_pro", "Pixel 7 Pro", "Google", "Pixel", 1440, 3120, 560, 6.71},
        {"pixel_7", "Pixel 7", "Google", "Pixel", 1080, 2400, 420, 6.31},
        {"pixel_7a", "Pixel 7a", "Google", "Pixel", 1080, 2400, 420, 6.1},
        {"pixel_6_pro", "Pixel 6 Pro", "Google", "Pixel", 1440, 3120, 560, 6.7},
        {"pixel_6", "Pixel 6", "Google", "Pixel", 1080, 2400, 420, 6.4},
        {"pixel_6a", "Pixel 6a", "Google", "Pixel", 1080, 2400, 420, 6.13},
        {"galaxy_s25", "Galaxy S25", "Samsung", "Samsung Galaxy", 1080, 2340, 420, 6.2},
        {"galaxy_s10", "Galaxy S10", "Samsung", "Samsung Galaxy", 1440, 3040, 560, 6.1},
        {"medium_phone", "Medium Phone", "Generic", "Generic", 1080, 2400, 420, 6.4},
        {"pixel_tablet", "Pixel Tablet", "Google", "Tablets", 2560, 1600, 320, 10.95},
        {"medium_tablet", "Medium Tablet", "Generic", "Tablets", 2560, 1600, 320, 10.05},
    };
    return profiles;
}

std::optional<AndroidDeviceProfile> AndroidDeviceProfile::named(std::string_view id) {
    for (const auto& profile : all())
        if (profile.id == id) return profile;
    return std::nullopt;
}

std::optional<AndroidDeviceProfile> AndroidDeviceProfile::model(std::string_view text) {
    const auto lower = text::lowercased(text);
    for (const auto& profile : all()) {
        // Both comparisons take the whole text: "PIXEL 9 PRO" matches by name and "PIXEL_9_PRO" by
        // its lower-cased id, while "Pixel 9" doesn't pick the Pro.
        if (text::equalsCaseInsensitive(profile.name, text) || profile.id == lower) return profile;
    }
    return std::nullopt;
}

std::string AndroidDeviceProfile::groupTitle(std::string_view group) {
    // Translator's note: New Emulator sheet: the Device menu's group of generic phones.
    if (group == "Generic") return Localization::lookup("Generic");
    // Translator's note: New Emulator sheet: the Device menu's group of tablets.
    if (group == "Tablets") return Localization::lookup("Tablets");
    return std::string(group);
}

bool AndroidDeviceProfile::isTablet() const {
    const double shorter = std::min(width, height);
    // The shorter side is used so that landscape and portrait sizes give the same answer. Pixel
    // Tablet: 1600 / (320 / 160) = 800, a tablet; Pixel 10 Pro XL: 1344 / (480 / 160) = 448, a
    // phone.
    return shorter / (density / 160.0) >= 600.0;
}

std::string AndroidDeviceProfile::specLine() const {
    // A whole number of inches drops its decimal; others are rounded to one, so 6.24 reads 6.2.
    const auto inches = diagonal == std::floor(diagonal) ? fmt::format("{:.0f}", diagonal)
                                                         : fmt::format("{:.1f}", diagonal);
    return fmt::format("{}\u2033 \u00b7 {} \u00d7 {} \u00b7 {} dpi", inches, width, height, density);
}

}  // namespace tolvane
