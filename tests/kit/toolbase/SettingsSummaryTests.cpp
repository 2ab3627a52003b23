// The settings line agents read, the text-size names they write, and the
// check of what a device reports after a change.
#include <gtest/gtest.h>

#include <string>

#include "support/Refusal.h"
#include "toolbase/SettingsSummary.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using testing::plainFailure;

// The two sound parts, volume and audio output, are filled in along with the nine others, so the
// first check below shows that the summary leaves sound out even when it is set.
DeviceSettings everySetting() {
    DeviceSettings s;
    s.appearance = DeviceSettings::Appearance::dark;
    s.textSize = "accessibilityExtraLarge";
    // The switches alternate between on and off in the order the summary prints them, so two
    // neighbours that were mixed up would change the expected text.
    s.reduceMotion = true;
    s.increaseContrast = false;
    s.reduceTransparency = true;
    s.showBorders = false;
    s.voiceOver = true;
    s.liquidGlassOpacity = 0.5;
    s.colorFilter = DeviceSettings::ColorFilter::off;
    s.volume = 40;
    s.audioOutput = DeviceSettings::AudioRoute::system();
    return s;
}

TEST(SettingsSummary, ListsTheSetPartsInOrderWithoutSound) {
    // The summary keeps an order of its own: VoiceOver is set before the opacity above, yet it is
    // printed last. A color filter of off is a set value and is printed, and showBorders appears
    // under the words "button shapes".
    EXPECT_EQ(tt::settingsSummary(everySetting()),
              "dark mode, text size accessibility_extra_large, reduce motion on, increase contrast off, reduce "
              "transparency on, button shapes off, color filter off, Liquid Glass opacity 0.5, VoiceOver on");
    // With no part set there is no text at all, not even a separator.
    EXPECT_EQ(tt::settingsSummary({}), "");
    DeviceSettings soundOnly;
    soundOnly.volume = 10;
    soundOnly.audioInput = DeviceSettings::AudioRoute::device("Mic");
    EXPECT_EQ(tt::settingsSummary(soundOnly), "");

    // Two significant digits, trailing zeros dropped.
    const std::pair<double, const char*> opacities[] = {{0.25, "0.25"}, {1.0, "1"}, {0.0, "0"}, {0.123, "0.12"}};
    // Zero is a value that was set, so it prints as "0" and isn't left out. 0.123 is cut to 0.12
    // by the two digits, and 1.0 loses its ".0".
    for (const auto& [opacity, shown] : opacities) {
        DeviceSettings s;
        s.liquidGlassOpacity = opacity;
        EXPECT_EQ(tt::settingsSummary(s), std::string("Liquid Glass opacity ") + shown);
    }
    DeviceSettings filter;
    filter.colorFilter = DeviceSettings::ColorFilter::deuteranopia;
    filter.appearance = DeviceSettings::Appearance::light;
    // The appearance was assigned second but is printed first, so the order of assignment has no
    // effect.
    EXPECT_EQ(tt::settingsSummary(filter), "light mode, color filter deuteranopia");
}

TEST(SettingsSummary, TextSizesTravelInSnakeCase) {
    EXPECT_EQ(tt::snakeCased("extraExtraLarge"), "extra_extra_large");
    EXPECT_EQ(tt::snakeCased("large"), "large");
    // An underscore goes before every capital, the first letter included, so "Large" can't be
    // mistaken for the real name "large".
    EXPECT_EQ(tt::snakeCased("Large"), "_large");
    EXPECT_EQ(tt::textSizeName("accessibility_extra_large"), "accessibilityExtraLarge");
    EXPECT_EQ(tt::textSizeName("extra_small"), "extraSmall");
    // Only an exact snake-cased name maps; anything else goes on unchanged.
    for (const char* unknown : {"accessibilityExtraLarge", "Large", "huge", ""})
        EXPECT_EQ(tt::textSizeName(unknown), unknown);
    EXPECT_EQ(tt::colorFilterFromWord("off"), DeviceSettings::ColorFilter::off);
    // An empty result means the word isn't known, which is different from the filter being off.
    // Words are matched in their exact lower-case form, so "Grayscale" fails too.
    EXPECT_EQ(tt::colorFilterFromWord("none"), std::nullopt);
    EXPECT_EQ(tt::colorFilterFromWord("Grayscale"), std::nullopt);
}

TEST(SettingsSummary, VerificationStopsAtTheFirstSettingThatDiffersOrIsMissing) {
    DeviceSettings asked;
    asked.textSize = "extraLarge";
    asked.reduceMotion = true;
    // The opacity is compared as text with one decimal: 0.52 becomes 0.5 and so equals the 0.5
    // reported below.
    asked.liquidGlassOpacity = 0.52;
    DeviceSettings reported = asked;
    reported.liquidGlassOpacity = 0.5;  // the same to one decimal
    reported.voiceOver = false;         // not asked: not checked
    EXPECT_NO_THROW(tt::verifyAccessibility(asked, reported, "Phone"));

    // Two settings differ from here on, and the refusal names the text size alone because it is
    // checked before reduce motion.
    reported.textSize = "large";
    reported.reduceMotion = false;
    EXPECT_EQ(plainFailure([&] { tt::verifyAccessibility(asked, reported, "Phone"); }),
              "Asked Phone for text size extra_large, but it reports text size large.");
    reported.textSize = asked.textSize;
    EXPECT_EQ(plainFailure([&] { tt::verifyAccessibility(asked, reported, "Phone"); }),
              "Asked Phone for reduce motion on, but it reports reduce motion off.");
    // An empty value gets a sentence of its own: the device didn't contradict the request, it said
    // nothing about it.
    reported.reduceMotion.reset();
    EXPECT_EQ(plainFailure([&] { tt::verifyAccessibility(asked, reported, "Phone"); }),
              "Asked Phone for reduce motion on, but reduce motion was not reported; the change couldn't be "
              "verified.");

    DeviceSettings filter;
    // Asking for off is a request like any other, so a filter that is still on is refused.
    filter.colorFilter = DeviceSettings::ColorFilter::off;
    DeviceSettings grey;
    grey.colorFilter = DeviceSettings::ColorFilter::grayscale;
    EXPECT_EQ(plainFailure([&] { tt::verifyAccessibility(filter, grey, "Phone"); }),
              "Asked Phone for color filter off, but it reports color filter grayscale.");
    DeviceSettings glass;
    glass.liquidGlassOpacity = 0.3;
    DeviceSettings clear;
    // The refusal prints zero as "0.0", with one decimal, while the settings line above prints it
    // as "0".
    clear.liquidGlassOpacity = 0.0;
    EXPECT_EQ(plainFailure([&] { tt::verifyAccessibility(glass, clear, "Phone"); }),
              "Asked Phone for Liquid Glass opacity 0.3, but it reports Liquid Glass opacity 0.0.");
}

}  // namespace
}  // namespace tolvane
