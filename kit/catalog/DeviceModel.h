#pragma once
// A device model of the catalogue: its marketing name, every text that
// denotes it, and the inner screen of a model that opens like a book.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct DeviceModel {
    struct PixelSize {
        std::int64_t width = 0;
        std::int64_t height = 0;
        bool operator==(const PixelSize&) const = default;
    };
    // The larger inner display of a model that opens like a book.
    struct SecondScreen {
        PixelSize pixels;             // its resolution, upright
        std::int64_t ppi = 0;         // pixels per inch
        std::vector<double> corners;  // corner radii, mm: one for all four, or four from the upper left on
        bool operator==(const SecondScreen&) const = default;
    };

    std::string name;  // "iPhone 16 Pro", "Galaxy S25 Ultra"
    // Product types, emulator profiles, model numbers, codenames, the
    // marketing name; "SM-S938*" stands for every longer model number that
    // begins with "SM-S938".
    std::vector<std::string> identifiers;
    std::optional<SecondScreen> secondScreen = std::nullopt;

    // Whether the text names this model, ignoring case.
    bool matches(std::string_view query) const;

    bool operator==(const DeviceModel&) const = default;
};

}  // namespace tolvane
