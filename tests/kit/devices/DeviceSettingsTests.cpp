/*
 * Checks DeviceSettings as a record of optional fields: which settings count as present, how the
 * record turns into JSON and back, and how two records merge. The JSON form carries the nine
 * device settings and leaves out the three sound ones, so a record with sound does not survive the
 * round trip whole. The last test fixes raw strings, titles and set sizes, and does the same for
 * the names of DeviceRadio.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/DeviceSettings.h"
#include "engine/DeviceRadio.h"

using namespace tolvane;
using nlohmann::json;
using S = DeviceSettings::Setting;

TEST(DeviceSettings, PresentAndObjectFormCoverOnlyPresentFields) {
    DeviceSettings motion;
    motion.reduceMotion = true;
    EXPECT_EQ(motion.present(), (std::set<S>{S::reduceMotion}));
    EXPECT_EQ(motion.json(), json::parse(R"({"reduce_motion":true})"));

    DeviceSettings sound;
    sound.volume = 5;
    sound.audioOutput = DeviceSettings::AudioRoute::device("speaker-1");
    EXPECT_EQ(sound.present(), (std::set<S>{S::volume, S::audioOutput}));
    // Sound settings count as present yet have no key in this form, so the result is an empty
    // object rather than null.
    EXPECT_EQ(sound.json(), json::object());

    DeviceSettings all;
    all.appearance = DeviceSettings::Appearance::dark;
    all.textSize = "large";
    // False is a value, not an absence: fields set to false still count as present and are written
    // out.
    all.reduceMotion = false;
    all.increaseContrast = true;
    all.reduceTransparency = false;
    all.showBorders = true;
    all.voiceOver = false;
    all.liquidGlassOpacity = 0.25;
    all.colorFilter = DeviceSettings::ColorFilter::off;
    EXPECT_EQ(all.present(), DeviceSettings::deviceSettings());
    EXPECT_EQ(all.json(), json::parse(R"({"appearance":"dark","text_size":"large","reduce_motion":false,
        "increase_contrast":true,"reduce_transparency":false,"show_borders":true,"voice_over":false,
        "liquid_glass_opacity":0.25,"color_filter":"none"})"));
    // The object form reads back as the same record.
    EXPECT_EQ(DeviceSettings::fromJson(all.json()), all);
}

TEST(DeviceSettings, ReadingTheObjectFormIsExactAboutKindsAndRawValues) {
    // A value of the wrong kind or spelling leaves just its own field empty; good values beside it
    // are still read, and unknown keys are skipped.
    auto read = DeviceSettings::fromJson(json::parse(
        R"({"appearance":"Dark","color_filter":"none","liquid_glass_opacity":0.5,"voice_over":"yes",
            "text_size":7,"show_borders":true,"volume":3,"reduce_motion":1,"extra":"ignored"})"));
    EXPECT_EQ(read.appearance, std::nullopt);
    EXPECT_EQ(read.colorFilter, DeviceSettings::ColorFilter::off);
    EXPECT_EQ(read.liquidGlassOpacity, 0.5);
    EXPECT_EQ(read.voiceOver, std::nullopt);
    EXPECT_EQ(read.textSize, std::nullopt);
    EXPECT_EQ(read.showBorders, true);
    EXPECT_EQ(read.reduceMotion, std::nullopt);  // a number is no truth value
    EXPECT_EQ(read.volume, std::nullopt);        // sound has no key in this form
    EXPECT_EQ(read.present(), (std::set<S>{S::colorFilter, S::liquidGlass, S::showBorders}));

    // A whole number is accepted for the opacity, although a number is refused for a truth value.
    EXPECT_EQ(DeviceSettings::fromJson(json::parse(R"({"liquid_glass_opacity":1})")).liquidGlassOpacity, 1.0);
    EXPECT_EQ(DeviceSettings::fromJson(json::parse(R"({"color_filter":"Grayscale"})")).colorFilter, std::nullopt);
    // JSON that is not an object at the top yields an empty record instead of an error, even an
    // array that holds an object.
    EXPECT_EQ(DeviceSettings::fromJson(json::array({json::object()})), DeviceSettings{});
    EXPECT_EQ(DeviceSettings::fromJson(json("dark")), DeviceSettings{});
}

TEST(DeviceSettings, MergingPrefersThisRecordFieldByField) {
    DeviceSettings a, b;
    a.appearance = DeviceSettings::Appearance::dark;
    a.audioInput = DeviceSettings::AudioRoute::system();
    b.appearance = DeviceSettings::Appearance::light;
    b.textSize = "large";
    b.audioInput = DeviceSettings::AudioRoute::device("mic");
    b.volume = 4;
    auto merged = a.merging(b);
    EXPECT_EQ(merged.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(merged.textSize, "large");
    EXPECT_EQ(merged.volume, 4);
    // The system route is a set value, so it holds against the "mic" of b; treating it as unset
    // would change the input.
    EXPECT_EQ(merged.audioInput, DeviceSettings::AudioRoute::system());
    EXPECT_EQ(DeviceSettings{}.merging(b), b);
}

TEST(DeviceSettings, AudioRoutesCompareByIdentifier) {
    using R = DeviceSettings::AudioRoute;
    EXPECT_EQ(R::system(), R::system());
    EXPECT_EQ(R::device("a"), R::device("a"));
    EXPECT_NE(R::device("a"), R::device("b"));
    // An empty identifier is still a device route and must not collapse into the system route.
    EXPECT_NE(R::device(""), R::system());
}

TEST(DeviceSettings, SettingRawValuesTitlesAndTheDeviceSet) {
    // The raw value is the setting's own name, not that of the field liquidGlassOpacity.
    EXPECT_EQ(fromRawValue<S>(std::string_view("liquidGlassOpacity")), std::nullopt);
    EXPECT_EQ(fromRawValue<S>(std::string_view("liquidGlass")), S::liquidGlass);
    EXPECT_EQ(title(S::volume), "Sound");
    EXPECT_EQ(title(S::liquidGlass), "Liquid Glass");
    EXPECT_EQ(allCases<S>().size(), 12u);
    const auto& device = DeviceSettings::deviceSettings();
    // Twelve settings less the three sound ones leave nine.
    EXPECT_EQ(device.size(), 9u);
    for (auto sound : {S::volume, S::audioOutput, S::audioInput}) EXPECT_FALSE(device.contains(sound));
    EXPECT_EQ(DeviceSettings::textSizes.front(), "extraSmall");
    EXPECT_EQ(DeviceSettings::textSizes.back(), "accessibilityExtraExtraExtraLarge");
    // The enumerator is off but its raw string is "none", so "off" does not parse.
    EXPECT_EQ(rawValue(DeviceSettings::ColorFilter::off), "none");
    EXPECT_EQ(fromRawValue<DeviceSettings::ColorFilter>(std::string_view("off")), std::nullopt);

    EXPECT_EQ(fromRawValue<DeviceRadio>(std::string_view("wifi")), DeviceRadio::wifi);
    EXPECT_EQ(fromRawValue<DeviceRadio>(std::string_view("WiFi")), std::nullopt);
    EXPECT_EQ(title(DeviceRadio::wifi), "Wi-Fi");
    EXPECT_EQ(title(DeviceRadio::bluetooth), "Bluetooth");
}
