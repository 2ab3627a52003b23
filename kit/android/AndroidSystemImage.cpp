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

}  // namespace tolvane
