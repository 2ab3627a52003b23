/*
 * Runs DeviceCtl's reading and changing of simulator settings against a recorder in place of
 * xcrun. A test prepares JSON answers by the first words of a devicectl command, calls DeviceCtl,
 * then compares the resulting values and the recorded argument lists. The conversions from JSON to
 * DeviceSettings and from DeviceSettings to arguments are also tested directly, without a
 * recorder. A setting without a value means unknown when reading and leave alone when changing, so
 * unset and false must stay apart.
 */
#include "simulator/SimulatorSettings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RecordingXcrun.h"
#include "foundation/TolvaneError.h"
#include "support/SampleUdids.h"

using tolvane::testing::simulatorUdid;

namespace tolvane {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;
using Filter = DeviceSettings::ColorFilter;

// The result is pasted in as raw JSON, so callers pass a complete JSON value, not plain text.
std::string answer(const std::string& result) { return R"({"info":{"outcome":"success"},"result":)" + result + "}"; }
// The text goes between quotes without escaping: a quote or backslash in it would break the JSON.
std::string refusal(const std::string& text) {
    return R"({"error":{"code":1,"userInfo":{"NSLocalizedDescription":{"string":")" + text + R"("}}}})";
}

TEST(SimulatorSettingsTest, ReadsTheThreeAnswersIntoOneValue) {
    testing::RecordingXcrun xcrun;
    // Switches come bare or wrapped in an object with enabled, and both forms are read. The
    // strings "yes" and "no" are not booleans, so reduceTransparency and showBorders stay unset in
    // the expected value.
    xcrun.answer("devicectl device info appearance", answer(R"({
        "userInterfaceStyle": "dark", "textSize": "Accessibility Extra Large",
        "reduceMotion": true, "increaseContrast": {"enabled": false}, "reduceTransparency": "yes",
        "showBorders": {"enabled": "no"}, "liquidGlassOpacity": 0.12345,
        "colorFilter": {"enabled": true, "filterType": {"name": "Tritanopia"}}})"));
    xcrun.answer("devicectl device info voiceover", answer(R"({"enabled": true})"));
    xcrun.answer("devicectl device info audio", answer(R"({"volume": 62.9,
        "audioOutputDevice": {"systemDefault": {}}, "audioInputDevice": {"device": {"_0": "BuiltInMic"}}})"));
    auto settings = DeviceCtl::simulatorSettings(simulatorUdid);

    DeviceSettings expected;
    expected.appearance = DeviceSettings::Appearance::dark;
    expected.textSize = "accessibilityExtraLarge";
    expected.reduceMotion = true;
    expected.increaseContrast = false;
    expected.liquidGlassOpacity = 0.123;
    expected.colorFilter = Filter::tritanopia;
    expected.voiceOver = true;
    // The fraction is dropped, not rounded: 62.9 gives 62, not 63.
    expected.volume = 62;
    expected.audioOutput = DeviceSettings::AudioRoute::system();
    expected.audioInput = DeviceSettings::AudioRoute::device("BuiltInMic");
    EXPECT_EQ(settings, expected);

    auto calls = xcrun.argumentLists();
    // Sorting takes the order in which the three queries ran out of the comparison.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<Words>{
                         {"devicectl", "device", "info", "appearance", "--device", simulatorUdid, "--json-output", "-", "--quiet"},
                         {"devicectl", "device", "info", "audio", "--device", simulatorUdid, "--json-output", "-", "--quiet"},
                         {"devicectl", "device", "info", "voiceover", "--device", simulatorUdid, "--json-output", "-", "--quiet"},
                     }));
}

TEST(SimulatorSettingsTest, AFailedQueryLeavesOnlyItsSettingsOutAndAllFailingFailsWithTheAppearances) {
    testing::RecordingXcrun xcrun;
    xcrun.answer("devicectl device info appearance", answer(R"({"userInterfaceStyle": "light"})"));
    xcrun.answer("devicectl device info voiceover", answer(R"({"enabled": false})"));
    xcrun.answer("devicectl device info audio", refusal("Audio is unavailable."), 1);
    auto settings = DeviceCtl::simulatorSettings(simulatorUdid);
    EXPECT_EQ(settings.appearance, DeviceSettings::Appearance::light);
    // False is an answer here: VoiceOver is known to be off, while the failed audio query leaves
    // its settings without a value.
    EXPECT_EQ(settings.voiceOver, false);
    EXPECT_EQ(settings.volume, std::nullopt);
    EXPECT_EQ(settings.audioOutput, std::nullopt);

    // These replace the earlier answers for the same commands, and the audio refusal from above
    // still stands, so now all three fail. Their texts differ, which lets the catch below tell
    // whose error was passed on.
    xcrun.answer("devicectl device info appearance", refusal("The simulator isn't booted."), 1);
    xcrun.answer("devicectl device info voiceover", refusal("VoiceOver is unavailable."), 1);
    try {
        DeviceCtl::simulatorSettings(simulatorUdid);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The simulator isn't booted.");
    }
}

TEST(SimulatorSettingsTest, ReadingOddValues) {
    // Surrounding spaces and letter case don't matter, but the words must be separate: "  medium "
    // is read, while "extraLarge" is not, although the results are written that way.
    const std::vector<std::pair<std::string, std::optional<std::string>>> sizes = {
        {"Extra Extra Large", "extraExtraLarge"}, {"  medium ", "medium"}, {"extraLarge", std::nullopt},
        {"Huge", std::nullopt}, {"ACCESSIBILITY MEDIUM", "accessibilityMedium"}};
    for (const auto& [text, size] : sizes) {
        json a{{"textSize", text}};
        EXPECT_EQ(DeviceCtl::settingsFromAnswers(&a, nullptr, nullptr).textSize, size) << text;
    }
    // enabled false wins over a named type, and the type None means off even without enabled. The
    // non-boolean "yes" is ignored, so the known type alone gives grayscale. An unknown type, a
    // missing type or a bare string leaves the filter unset, not off.
    const std::vector<std::pair<json, std::optional<Filter>>> filters = {
        {{{"enabled", false}, {"filterType", {{"name", "Tritanopia"}}}}, Filter::off},
        {{{"filterType", {{"name", "None"}}}}, Filter::off},
        {{{"enabled", "yes"}, {"filterType", {{"name", "grayscale"}}}}, Filter::grayscale},
        {{{"enabled", true}, {"filterType", {{"name", "Sepia"}}}}, std::nullopt},
        {{{"enabled", true}}, std::nullopt},
        {"grayscale", std::nullopt},
    };
    for (const auto& [filter, expected] : filters) {
        json a{{"colorFilter", filter}};
        EXPECT_EQ(DeviceCtl::settingsFromAnswers(&a, nullptr, nullptr).colorFilter, expected) << filter;
    }
    // Each value has the wrong JSON type: text for the volume, a number for the device id, a
    // string in place of the input object. They are dropped without an exception, so the result
    // equals an empty DeviceSettings.
    json audio{{"volume", "loud"}, {"audioOutputDevice", {{"device", {{"_0", 5}}}}}, {"audioInputDevice", "x"}};
    auto settings = DeviceCtl::settingsFromAnswers(nullptr, nullptr, &audio);
    EXPECT_EQ(settings, DeviceSettings());
}

TEST(SimulatorSettingsTest, ArgumentsOfAChange) {
    DeviceSettings s;
    s.appearance = DeviceSettings::Appearance::light;
    s.textSize = "accessibilityMedium";
    s.increaseContrast = true;
    s.reduceMotion = false;
    s.reduceTransparency = true;
    s.showBorders = false;
    s.liquidGlassOpacity = 1.5;
    s.colorFilter = Filter::deuteranopia;
    // An accessibility size first switches the larger sizes on, camel case becomes hyphenated, and
    // the opacity 1.5 is limited to 1 and printed with two decimals.
    EXPECT_EQ(DeviceCtl::appearanceArguments(s),
              (Words{"--mode", "light", "--larger-accessibility-sizes", "on", "--text-size", "accessibility-medium",
                     "--increase-contrast", "on", "--reduce-motion", "off", "--reduce-transparency", "on",
                     "--show-borders", "off", "--liquid-glass-opacity", "1.00", "--color-filter", "on",
                     "--color-filter-type", "deuteranopia"}));

    // An ordinary size goes without --larger-accessibility-sizes, and a filter that is off names
    // no type.
    DeviceSettings small;
    small.textSize = "extraSmall";
    small.liquidGlassOpacity = 0.5;
    small.colorFilter = Filter::off;
    EXPECT_EQ(DeviceCtl::appearanceArguments(small), (Words{"--text-size", "extra-small", "--liquid-glass-opacity",
                                                            "0.50", "--color-filter", "off"}));
    // A size that isn't known is left out rather than passed on, while an opacity below the range
    // is raised to 0.00.
    DeviceSettings unknown;
    unknown.textSize = "gigantic";
    unknown.liquidGlassOpacity = -1;
    EXPECT_EQ(DeviceCtl::appearanceArguments(unknown), (Words{"--liquid-glass-opacity", "0.00"}));

    // Volumes are limited to 0 to 100: -5 is sent as 0 and 250 as 100.
    for (auto [volume, word] : {std::pair{-5, "0"}, std::pair{250, "100"}, std::pair{40, "40"}}) {
        DeviceSettings v;
        v.volume = volume;
        EXPECT_EQ(DeviceCtl::audioArguments(v), (Words{"--volume", word}));
    }
}

TEST(SimulatorSettingsTest, AChangeRunsOnlyTheCommandsItNeedsInOrderAndStopsAtAFailure) {
    testing::RecordingXcrun xcrun;
    const Words tail{"--json-output", "-", "--quiet"};
    auto line = [&](Words words) {
        words.insert(words.end(), tail.begin(), tail.end());
        return words;
    };

    DeviceSettings voiceOverOnly;
    voiceOverOnly.voiceOver = false;
    DeviceCtl::applySimulatorSettings(voiceOverOnly, simulatorUdid);
    DeviceSettings inputOnly;
    inputOnly.audioInput = DeviceSettings::AudioRoute::system();
    DeviceCtl::applySimulatorSettings(inputOnly, simulatorUdid);
    // Settings without a value run nothing, so this call adds no line to the list below.
    DeviceCtl::applySimulatorSettings(DeviceSettings(), simulatorUdid);
    EXPECT_EQ(xcrun.argumentLists(),
              (std::vector<Words>{
                  line({"devicectl", "device", "settings", "voiceover", "--device", simulatorUdid, "--disable"}),
                  line({"devicectl", "device", "settings", "audio", "--device", simulatorUdid, "--input-device", "systemDefault"}),
              }));

    // The test expects the recorder created last to take the calls, although xcrun is still in
    // scope.
    testing::RecordingXcrun failing;
    failing.answer("devicectl device settings voiceover", refusal("VoiceOver can't be changed."), 1);
    DeviceSettings all;
    all.appearance = DeviceSettings::Appearance::dark;
    all.voiceOver = true;
    all.volume = 10;
    try {
        DeviceCtl::applySimulatorSettings(all, simulatorUdid);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "VoiceOver can't be changed.");
    }
    // Appearance ran before the failure and isn't taken back. Audio comes after voiceover, so the
    // volume of 10 is never sent.
    EXPECT_EQ(failing.argumentLists(),
              (std::vector<Words>{
                  line({"devicectl", "device", "settings", "appearance", "--device", simulatorUdid, "--mode", "dark"}),
                  line({"devicectl", "device", "settings", "voiceover", "--device", simulatorUdid, "--enable"}),
              }));
}

TEST(SimulatorSettingsTest, HostAudioDevicesKeepTheirOrder) {
    testing::RecordingXcrun xcrun;
    // An entry without a uid is dropped, one without a name takes its uid as the name, and
    // inputDevices as an object instead of a list gives no inputs.
    xcrun.answer("devicectl list audioDevices", answer(R"({
        "outputDevices": [{"uid": "Speakers", "name": "MacBook Speakers"}, {"name": "No uid"}, {"uid": "HDMI"}],
        "inputDevices": {"uid": "Mic"}})"));
    auto devices = DeviceCtl::hostAudioDevices();
    EXPECT_EQ(devices.outputs,
              (std::vector<HostAudioDevice>{{"Speakers", "MacBook Speakers"}, {"HDMI", "HDMI"}}));
    EXPECT_TRUE(devices.inputs.empty());
    EXPECT_EQ(xcrun.argumentLists(), (std::vector<Words>{{"devicectl", "list", "audioDevices", "--json-output", "-",
                                                          "--quiet"}}));
}

}  // namespace
}  // namespace tolvane
