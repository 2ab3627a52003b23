#pragma once
// Display, accessibility and sound settings of a device. A present field was
// read from the device or is to be applied to it; an absent one was not read
// or is to be left as it is.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "foundation/EnumTable.h"

namespace tolvane {

struct DeviceSettings {
    enum class Appearance { light, dark };
    enum class ColorFilter { off, grayscale, protanopia, deuteranopia, tritanopia };

    // Where the device's sound goes or comes from: one audio device named by
    // its unique identifier, or the system's default route.
    struct AudioRoute {
        std::optional<std::string> deviceUID;  // absent: the system route

        static AudioRoute system() { return {}; }
        static AudioRoute device(std::string uid) { return {std::move(uid)}; }
        bool isSystem() const { return !deviceUID.has_value(); }
        bool operator==(const AudioRoute&) const = default;
    };

    // One entry per field; liquidGlass stands for liquidGlassOpacity.
    enum class Setting {
        appearance,
        textSize,
        reduceMotion,
        increaseContrast,
        reduceTransparency,
        showBorders,
        voiceOver,
        liquidGlass,
        colorFilter,
        volume,
        audioOutput,
        audioInput,
    };

    std::optional<Appearance> appearance;
    std::optional<std::string> textSize;  // one of textSizes
    std::optional<bool> reduceMotion;
    std::optional<bool> increaseContrast;
    std::optional<bool> reduceTransparency;
    std::optional<bool> showBorders;
    std::optional<bool> voiceOver;
    std::optional<double> liquidGlassOpacity;
    std::optional<ColorFilter> colorFilter;
    std::optional<std::int64_t> volume;
    std::optional<AudioRoute> audioOutput;
    std::optional<AudioRoute> audioInput;

    // The text-size names, smallest first.
    static constexpr std::array<std::string_view, 12> textSizes{
        "extraSmall",          "small",
        "medium",              "large",
        "extraLarge",          "extraExtraLarge",
        "extraExtraExtraLarge", "accessibilityMedium",
        "accessibilityLarge",  "accessibilityExtraLarge",
        "accessibilityExtraExtraLarge", "accessibilityExtraExtraExtraLarge",
    };

    // Every setting but the three sound settings: what an engine supports
    // unless it says otherwise.
    static const std::set<Setting>& deviceSettings();

    // The settings whose field is present.
    std::set<Setting> present() const;
    // Field by field: this record's value when present, else the other's.
    DeviceSettings merging(const DeviceSettings& other) const;

    // The object form the native bridge reads and writes, with the present
    // fields among the nine it has keys for (no sound settings).
    nlohmann::json json() const;
    // The reverse; anything that is not an object, and every key of the wrong
    // kind or with an unknown raw value, leaves its field absent.
    static DeviceSettings fromJson(const nlohmann::json& json);

    bool operator==(const DeviceSettings&) const = default;
};

std::string_view title(DeviceSettings::Setting setting);

template <>
struct EnumTraits<DeviceSettings::Appearance> {
    using E = DeviceSettings::Appearance;
    static constexpr EnumTable<E, std::string_view, 2> table{{{{E::light, "light"}, {E::dark, "dark"}}}};
};

template <>
struct EnumTraits<DeviceSettings::ColorFilter> {
    using E = DeviceSettings::ColorFilter;
    static constexpr EnumTable<E, std::string_view, 5> table{{{
        {E::off, "none"},
        {E::grayscale, "grayscale"},
        {E::protanopia, "protanopia"},
        {E::deuteranopia, "deuteranopia"},
        {E::tritanopia, "tritanopia"},
    }}};
};

template <>
struct EnumTraits<DeviceSettings::Setting> {
    using E = DeviceSettings::Setting;
    static constexpr EnumTable<E, std::string_view, 12> table{{{
        {E::appearance, "appearance"},
        {E::textSize, "textSize"},
        {E::reduceMotion, "reduceMotion"},
        {E::increaseContrast, "increaseContrast"},
        {E::reduceTransparency, "reduceTransparency"},
        {E::showBorders, "showBorders"},
        {E::voiceOver, "voiceOver"},
        {E::liquidGlass, "liquidGlass"},
        {E::colorFilter, "colorFilter"},
        {E::volume, "volume"},
        {E::audioOutput, "audioOutput"},
        {E::audioInput, "audioInput"},
    }}};
};

}  // namespace tolvane
