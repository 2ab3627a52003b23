// The settings requests: what a change request asks for, how a change is
// named in a failure, and the settings read and written on the virtual
// iPhone's configuration service over a session's link.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PhoneLink.h"
#include "SettingsRequests.h"

namespace tolvane::bridge {
namespace {

using nlohmann::json;
using requests::Setting;
using SettingKind = Setting::Kind;

// Returns the refusal's text, or "accepted" when the request is read without one. That word
// matches none of the expected texts below, so a request let through by mistake shows up as a
// mismatch. Only StepFailure is caught; another exception leaves the helper and fails the test.
std::string refusalOf(const json& request) {
    try {
        requests::settingsChanges(request);
    } catch (const StepFailure& failure) {
        return failure.text();
    }
    return "accepted";
}

TEST(SettingsRequests, ChangesAreReadInTheirOrderOfApplying) {
    // A json object keeps its members sorted by name, so neither the order written here nor the
    // sorted one (appearance, color_filter, larger_sizes and so on) is the expected one. The
    // sequence has to come from settingsChanges itself.
    const auto changes = requests::settingsChanges(json{{"color_filter", "protanopia"},
                                                        {"larger_sizes", false},
                                                        {"liquid_glass_opacity", 1},
                                                        {"reduce_motion", true},
                                                        {"appearance", "dark"},
                                                        {"text_size", "extraLarge"},
                                                        {"voice_over", false},
                                                        {"unknown", 1}});
    // Each Setting fills the one value its kind uses and leaves the others at false, empty, 0 or
    // nullopt, which the comparison checks too. The integer 1 arrives as 1.0, "protanopia" gains
    // its capital letter, and the member "unknown" causes neither an entry nor a refusal.
    const std::vector<Setting> expected = {
        {SettingKind::appearance, false, "dark", 0, std::nullopt},
        {SettingKind::textSize, false, "extraLarge", 0, std::nullopt},
        {SettingKind::reduceMotion, true, {}, 0, std::nullopt},
        {SettingKind::voiceOver, false, {}, 0, std::nullopt},
        {SettingKind::largerSizes, false, {}, 0, std::nullopt},
        {SettingKind::liquidGlassOpacity, false, {}, 1.0, std::nullopt},
        {SettingKind::colorFilter, false, {}, 0, std::string("Protanopia")},
    };
    EXPECT_EQ(changes, expected);
    // Switching the filter off is itself a change: "none" yields a colorFilter entry without a
    // name, while an absent member yields no entry. A null opacity counts as absent.
    EXPECT_EQ(requests::settingsChanges(json{{"color_filter", "none"}, {"liquid_glass_opacity", nullptr}}),
              (std::vector<Setting>{{SettingKind::colorFilter, false, {}, 0, std::nullopt}}));
}

TEST(SettingsRequests, RefusalsNameTheMemberBeforeAnythingIsSent) {
    // Wrong types are handled in two ways. For reduce_motion and appearance such a value counts as
    // not given, so a request holding nothing else has nothing to change. An opacity that is a
    // string or a boolean is refused, and the message quotes it as JSON, which is why "0.5" keeps
    // its quotes there. Names must match exactly, capitals included.
    const std::pair<json, std::string> cases[] = {
        {json::object(), "nothing to change"},
        {json{{"reduce_motion", "true"}, {"appearance", 1}}, "nothing to change"},
        {json::array(), "nothing to change"},
        {json{{"appearance", "Dark"}}, "unknown appearance 'Dark' (light or dark)"},
        {json{{"text_size", ""}}, "unknown text size ''"},
        {json{{"text_size", "extra-large"}}, "unknown text size 'extra-large'"},
        {json{{"text_size", "size 2"}}, "unknown text size 'size 2'"},
        {json{{"liquid_glass_opacity", -0.1}}, "liquid_glass_opacity -0.1 isn't from 0 to 1"},
        {json{{"liquid_glass_opacity", 1.5}}, "liquid_glass_opacity 1.5 isn't from 0 to 1"},
        {json{{"liquid_glass_opacity", "0.5"}}, "liquid_glass_opacity \"0.5\" isn't from 0 to 1"},
        {json{{"liquid_glass_opacity", true}}, "liquid_glass_opacity true isn't from 0 to 1"},
        {json{{"color_filter", "None"}},
         "unknown color filter 'None' (none, grayscale, protanopia, deuteranopia or tritanopia)"},
        // The first refusal in the order of applying wins.
        {json{{"color_filter", "x"}, {"appearance", "x"}}, "unknown appearance 'x' (light or dark)"},
    };
    // The request is printed on a mismatch because several cases share one expected text.
    for (const auto& [request, text] : cases) EXPECT_EQ(refusalOf(request), text) << request.dump();
}

TEST(SettingsRequests, ChangesAreNamedInFailures) {
    // The form depends on the kind: an appearance is capitalised and unquoted, a text size is
    // quoted as given, and an opacity keeps a decimal point or an exponent, so 1 becomes 1.0 and
    // 0.00005 becomes 5e-5.
    const std::pair<Setting, const char*> cases[] = {
        {{SettingKind::appearance, false, "dark", 0, std::nullopt}, "Appearance(Dark)"},
        {{SettingKind::appearance, false, "light", 0, std::nullopt}, "Appearance(Light)"},
        {{SettingKind::textSize, false, "large", 0, std::nullopt}, "TextSize(\"large\")"},
        {{SettingKind::reduceMotion, true, {}, 0, std::nullopt}, "ReduceMotion(true)"},
        {{SettingKind::largerSizes, false, {}, 0, std::nullopt}, "LargerSizes(false)"},
        {{SettingKind::liquidGlassOpacity, false, {}, 1, std::nullopt}, "LiquidGlassOpacity(1.0)"},
        {{SettingKind::liquidGlassOpacity, false, {}, 0.25, std::nullopt}, "LiquidGlassOpacity(0.25)"},
        {{SettingKind::liquidGlassOpacity, false, {}, 0.00005, std::nullopt}, "LiquidGlassOpacity(5e-5)"},
        {{SettingKind::liquidGlassOpacity, false, {}, 0, std::nullopt}, "LiquidGlassOpacity(0.0)"},
        {{SettingKind::colorFilter, false, {}, 0, std::string("Grayscale")},
         "ColorFilter(Some(\"Grayscale\"))"},
        {{SettingKind::colorFilter, false, {}, 0, std::nullopt}, "ColorFilter(None)"},
    };
    for (const auto& [setting, text] : cases) EXPECT_EQ(setting.debugText(), text);
    // Larger sizes have no key, which fits the end-to-end answers, where switching them off
    // returns an empty object. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ((Setting{SettingKind::largerSizes, true, {}, 0, std::nullopt}.key()), std::nullopt);
    EXPECT_EQ((Setting{SettingKind::voiceOver, true, {}, 0, std::nullopt}.key()), "voice_over");
}

TEST(SettingsRequests, ColorFilterReadings) {
    EXPECT_EQ(requests::colorFilterName(false, std::nullopt), "none");
    // The switch decides before the name does: a filter still selected but turned off reads as
    // none.
    EXPECT_EQ(requests::colorFilterName(false, "Tritanopia"), "none");
    EXPECT_EQ(requests::colorFilterName(true, "Deuteranopia"), "deuteranopia");
    // With the switch on, a missing or unfamiliar name gives nullopt instead of "none", so an
    // active filter is not reported as off.
    EXPECT_EQ(requests::colorFilterName(true, std::nullopt), std::nullopt);
    EXPECT_EQ(requests::colorFilterName(true, "Sepia"), std::nullopt);
}

TEST(SettingsRequestsEndToEnd, TheDevicesSettingsAreReadChangedAndReadBack) {
    testing::PhoneLink link;
    // The requests share one link and run in order, each finding the state the earlier ones left.
    // Moving or removing a text_size or larger_sizes step changes what the later answers must
    // contain.
    const auto answers = link.requests({
        {{"op", "get_settings"}},
        {{"op", "set_settings"},
         {"appearance", "dark"},
         {"reduce_motion", true},
         {"increase_contrast", true},
         {"liquid_glass_opacity", 0.3},
         {"color_filter", "grayscale"}},
        {{"op", "set_settings"}, {"text_size", "accessibilityLarge"}},
        {{"op", "set_settings"}, {"text_size", "accessibilityExtraLarge"}},
        {{"op", "set_settings"}, {"larger_sizes", false}},
        {{"op", "set_settings"}, {"text_size", "accessibilityLarge"}, {"larger_sizes", false}},
        {{"op", "get_settings"}},
    });
    // The answers are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0], std::pair(true, json{{"appearance", "light"},
                                               {"color_filter", "none"},
                                               {"increase_contrast", false},
                                               {"liquid_glass_opacity", 1.0},
                                               {"reduce_motion", false},
                                               {"reduce_transparency", false},
                                               {"show_borders", false},
                                               {"text_size", "large"},
                                               {"voice_over", false}}));
    // The opacity goes over in single precision and comes back to three places.
    EXPECT_EQ(answers[1], std::pair(true, json{{"appearance", "dark"},
                                               {"color_filter", "grayscale"},
                                               {"increase_contrast", true},
                                               {"liquid_glass_opacity", 0.3},
                                               {"reduce_motion", true}}));
    // An accessibility size turns the larger sizes on as a side effect, and the answer mentions it
    // only when this request did the switching.
    EXPECT_EQ(answers[2], std::pair(true, json{{"larger_sizes_turned_on", true}, {"text_size", "accessibilityLarge"}}));
    // Already on: nothing is switched.
    EXPECT_EQ(answers[3], std::pair(true, json{{"text_size", "accessibilityExtraLarge"}}));
    EXPECT_EQ(answers[4], std::pair(true, json::object()));
    // The previous request left the larger sizes off, so they are turned on and reported again,
    // even though this request also carries larger_sizes false. The text size comes earlier in the
    // order of applying.
    EXPECT_EQ(answers[5], std::pair(true, json{{"larger_sizes_turned_on", true}, {"text_size", "accessibilityLarge"}}));
    EXPECT_EQ(answers[6].second["text_size"], "accessibilityLarge");
    // Dark was set by the second request and not named since: a change request leaves alone what
    // it does not mention.
    EXPECT_EQ(answers[6].second["appearance"], "dark");
}

TEST(SettingsRequestsEndToEnd, RefusedChangesKeepTheEarlierOnesAndSayWhy) {
    testing::PhoneLink link;
    // The first request fails partway through its changes, the second while it is being read. The
    // final get_settings tells how much of the first one reached the device, since a failed answer
    // carries only the error.
    const auto answers = link.requests({
        {{"op", "set_settings"}, {"show_borders", true}, {"voice_over", true}, {"liquid_glass_opacity", 0.5}},
        {{"op", "set_settings"}, {"appearance", "Dark"}},
        {{"op", "get_settings"}},
    });
    ASSERT_EQ(answers.size(), 3u);
    // The virtual iPhone takes no VoiceOver change; the device's own sentence
    // is the error.
    EXPECT_EQ(answers[0],
              std::pair(false, json{{"error",
                                     "VoiceOver: The requested feature or action "
                                     "com.apple.coredevice.action.setvoiceover is not supported."}}));
    EXPECT_EQ(answers[1], std::pair(false, json{{"error", "unknown appearance 'Dark' (light or dark)"}}));
    // Show borders comes before VoiceOver, the opacity after it.
    EXPECT_EQ(answers[2].second["show_borders"], true);
    // 1.0 is what the device reports before any change in the test above, so the requested 0.5
    // never took effect.
    EXPECT_EQ(answers[2].second["liquid_glass_opacity"], 1.0);
}

}  // namespace
}  // namespace tolvane::bridge
