#pragma once
// A hardware profile an emulator is made from, and the profiles offered for
// new emulators.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct AndroidDeviceProfile {
    std::string identifier;  // "pixel_9"
    std::string name;

    // The profiles offered for new emulators, newest Pixels first, then the
    // other phones and the tablets.
    static const std::vector<AndroidDeviceProfile>& all();
    // The first profile called `text` in any letter case, or whose identifier
    // is `text` lower-cased: a model as an agent writes it ("Pixel 9 Pro",
    // "pixel_9_pro"). None otherwise.
    static std::optional<AndroidDeviceProfile> model(std::string_view text);

    bool operator==(const AndroidDeviceProfile&) const = default;
};

}  // namespace tolvane
