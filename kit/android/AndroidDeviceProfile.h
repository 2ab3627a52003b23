#pragma once
// The hardware profiles new emulators are made from: which phone or tablet
// an emulator imitates (screen size, density, maker).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidDeviceProfile {
    std::string id;            // becomes the AVD's "hw.device.name"
    std::string name;          // shown to the user
    std::string manufacturer;  // becomes "hw.device.manufacturer"
    std::string group;         // group in the new-emulator sheet's device menu
    int width = 0;             // pixels
    int height = 0;            // pixels
    int density = 0;           // dots per inch
    double diagonal = 0;       // inches

    // The profiles offered for new emulators, newest Pixels first, then the
    // other phones and the tablets (given in landscape).
    static const std::vector<AndroidDeviceProfile>& all();
    // The profile the new-emulator sheet starts with.
    static constexpr std::string_view defaultID = "pixel_10_pro";
    // The first profile whose id is exactly `id`.
    static std::optional<AndroidDeviceProfile> named(std::string_view id);
    // The first profile called `text` in any letter case, or whose id is
    // `text` lower-cased: a model as an agent writes it ("Pixel 9 Pro",
    // "pixel_9_pro"). None otherwise.
    static std::optional<AndroidDeviceProfile> model(std::string_view text);
    // The title of a device-menu group: "Generic" and "Tablets" are
    // translated, the makers' groups are shown as they are.
    static std::string groupTitle(std::string_view group);

    // A smallest width of 600 density-independent pixels or more.
    bool isTablet() const;
    // "6.3″ · 1280 × 2856 · 480 dpi".
    std::string specLine() const;

    bool operator==(const AndroidDeviceProfile&) const = default;
    std::size_t hashValue() const { return hashFields(id, name, manufacturer, group, width, height, density, diagonal); }
};

}  // namespace tolvane
