// The real-device engine's device state where the virtual iPhone can't
// show the case: refusals before anything is sent, answers of odd shapes,
// failed requests, and the settings rules that depend on what the bridge
// answers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>

#include "ScriptedAnswers.h"
#include "bridge/tolvane_bridge.h"
#include "devices/DeviceSettings.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::ScriptedAnswer;
using tolvane::testing::ScriptedAnswers;

struct StateFailure {
    std::string message;
    std::optional<ToolErrorCode> code;
    std::optional<bool> inputSent;
};

StateFailure stateFailureOf(const std::function<void()>& body) {
    try {
        body();
        return {"no failure", std::nullopt, std::nullopt};
    } catch (const TolvaneError& error) {
        return {error.message(), error.code(), error.inputSent()};
    }
}

DeviceRecord appleTV() {
    DeviceRecord record("00008110-000A1B2C3D4E5F60", "Den Apple TV");
    record.deviceClass = "AppleTV";
    return record;
}

ScriptedAnswer failed(const std::string& text) { return {false, json{{"error", text}}, {}}; }

TEST(NativeDeviceState, VolumeIsRefusedOnAnAppleTVAndWhileCameraRuns) {
    ScriptedAnswers tv(appleTV());
    const auto onTV = stateFailureOf([&] { tv.engine->setVolume(50); });
    EXPECT_EQ(onTV.message, "Nothing was sent: Den Apple TV has no volume setting Tolvane can reach.");
    EXPECT_EQ(onTV.code, ToolErrorCode::unsupported);
    EXPECT_EQ(onTV.inputSent, false);

    ScriptedAnswers on;
    const std::string camera = "/private/var/containers/Bundle/Application/AB12/Camera.app/Camera";
    // Camera in the background doesn't take the buttons: the volume goes
    // on to the presses, which fail here only because input isn't ready.
    on.engine->handleEvent(TB_EVENT_FOREGROUND_APP, 0,
                           json{{"pid", 90}, {"path", camera}, {"state", "Background"}}.dump());
    EXPECT_EQ(stateFailureOf([&] { on.engine->setVolume(50); }).message, "Input isn't ready on Kitchen iPhone yet");

    on.engine->handleEvent(TB_EVENT_FOREGROUND_APP, 0, json{{"pid", 90}, {"path", camera}, {"state", "Running"}}.dump());
    const auto running = stateFailureOf([&] { on.engine->setVolume(50); });
    EXPECT_EQ(running.message,
              "Nothing was sent: Camera is open on Kitchen iPhone: its volume buttons would take photos. Open another "
              "app (launch_app) or go Home (press_button home), then set the volume.");
    EXPECT_EQ(running.code, ToolErrorCode::unsupported);
    EXPECT_EQ(running.inputSent, false);
}

TEST(NativeDeviceState, LanguageAndScreenshotAnswersOfEveryShape) {
    ScriptedAnswers on;
    struct Case {
        ScriptedAnswer answer;
        std::optional<std::string> language;
    } cases[] = {
        {{true, json{{"language", "fr"}}, {}}, "fr"},
        {{true, json{{"language", nullptr}}, {}}, std::nullopt},
        {{true, json::array(), {}}, std::nullopt},
        // A failed request answers nothing instead of throwing.
        {failed("lockdown didn't answer"), std::nullopt},
    };
    for (const auto& c : cases) {
        on.answer([&](const json&) { return c.answer; });
        EXPECT_EQ(on.engine->language(), c.language) << c.answer.json;
    }

    on.answer([](const json&) { return ScriptedAnswer{}; });
    EXPECT_FALSE(on.engine->screenshotPNG());
    on.answer([](const json&) { return ScriptedAnswer{true, json::object(), "\x89PNG-bytes"}; });
    const auto png = on.engine->screenshotPNG();
    ASSERT_TRUE(png);
    EXPECT_EQ(std::string(png->begin(), png->end()), "\x89PNG-bytes");
    on.answer([](const json&) { return failed("screen capture failed"); });
    EXPECT_EQ(stateFailureOf([&] { on.engine->screenshotPNG(); }).message, "screen capture failed");
    EXPECT_EQ(on.asked("screenshot").back(), (json{{"op", "screenshot"}}));

    // Screen text is read off the mirror's picture, which hasn't come yet.
    EXPECT_EQ(stateFailureOf([&] { on.engine->screenText({"en-US"}); }).message, "No video yet");
}

TEST(NativeDeviceState, ClipboardIsSharedByPhonesOnly) {
    ScriptedAnswers phone;
    EXPECT_TRUE(phone.engine->sharesClipboard());
    EXPECT_NO_THROW(phone.engine->refuseAppleTVClipboard());

    ScriptedAnswers tv(appleTV());
    EXPECT_FALSE(tv.engine->sharesClipboard());
    const auto refused = stateFailureOf([&] { tv.engine->refuseAppleTVClipboard(); });
    EXPECT_EQ(refused.message,
              "Den Apple TV is an Apple TV: tvOS has no clipboard to read or set here. type_text types into the "
              "focused field.");
    EXPECT_EQ(refused.code, ToolErrorCode::unsupported);
    EXPECT_EQ(refused.inputSent, false);

    DeviceRecord watch("00008301-000A1B2C3D4E5F61", "Wrist Watch");
    watch.deviceClass = "Watch";
    ScriptedAnswers onWatch(watch);
    EXPECT_FALSE(onWatch.engine->sharesClipboard());
}

TEST(NativeDeviceState, AStoppedRouteLeavesItsLastPlaceWhenTheNextRequestFails) {
    ScriptedAnswers on;
    std::atomic<bool> failing{false};
    on.answer([&](const json& request) {
        if (failing && request["op"] != "set_location") return failed("location service gone");
        return ScriptedAnswer{};
    });

    // Fewer than two places are refused before anything is sent.
    EXPECT_EQ(stateFailureOf([&] { on.engine->startLocationRoute(LocationRoute("One", {{1, 2}}, 5)); }).message,
              "A route needs at least two places");
    EXPECT_TRUE(on.asked("set_location").empty());

    const LocationRoute route("Ride", {{10, 20}, {10.5, 20.5}}, 5);
    on.engine->startLocationRoute(route);
    ASSERT_GE(on.asked("set_location").size(), 1u);
    EXPECT_EQ(on.asked("set_location").front(), (json{{"op", "set_location"}, {"latitude", 10}, {"longitude", 20}}));
    ASSERT_TRUE(on.engine->simulatedLocation());
    EXPECT_TRUE(on.engine->simulatedLocation()->asRoute());

    // Clearing stops the route first; when the clear itself fails, the
    // place the route reached stays the simulated one.
    failing = true;
    EXPECT_EQ(stateFailureOf([&] { on.engine->clearLocation(); }).message, "location service gone");
    const auto left = on.engine->simulatedLocation();
    ASSERT_TRUE(left);
    ASSERT_TRUE(left->asCoordinate()) << "the route still plays";
    EXPECT_NEAR(left->asCoordinate()->latitude, 10, 0.01);
    EXPECT_NEAR(left->asCoordinate()->longitude, 20, 0.01);

    // After the engine stops, no route starts.
    on.engine->stop();
    EXPECT_EQ(stateFailureOf([&] { on.engine->startLocationRoute(route); }).message, "The session ended");
}

TEST(NativeDeviceState, FirstPlaceOfARouteFailingFailsTheRoute) {
    ScriptedAnswers on;
    on.answer([](const json&) { return failed("(95, 20) isn't a latitude and longitude"); });
    EXPECT_EQ(stateFailureOf([&] {
                  on.engine->startLocationRoute(LocationRoute("Bad", {{95, 20}, {10, 20}}, 5));
              }).message,
              "(95, 20) isn't a latitude and longitude");
    EXPECT_FALSE(on.engine->simulatedLocation());
    // A failed place leaves the location as it was.
    EXPECT_EQ(stateFailureOf([&] { on.engine->setLocation(95, 20); }).message,
              "(95, 20) isn't a latitude and longitude");
    EXPECT_FALSE(on.engine->simulatedLocation());
}

TEST(NativeDeviceState, LargerSizesAreTurnedOffOnlyAfterTheEngineTurnedThemOn) {
    ScriptedAnswers on;
    json answer = json::object();
    on.answer([&](const json&) { return ScriptedAnswer{true, answer, {}}; });
    auto textSize = [](const char* size) {
        DeviceSettings settings;
        settings.textSize = size;
        return settings;
    };

    // No earlier state: no "larger_sizes" key.
    on.engine->apply(textSize("large"));
    EXPECT_EQ(on.asked("set_settings").back(), (json{{"op", "set_settings"}, {"text_size", "large"}}));

    // An accessibility size the bridge reports as turning larger sizes on.
    answer = {{"text_size", "accessibilityLarge"}, {"larger_sizes_turned_on", true}};
    EXPECT_EQ(on.engine->apply(textSize("accessibilityLarge")).textSize, "accessibilityLarge");
    EXPECT_FALSE(on.asked("set_settings").back().contains("larger_sizes"));

    // Then a plain size asks them off; an answer that doesn't say clears
    // what the engine remembered.
    answer = {{"text_size", "medium"}};
    on.engine->apply(textSize("medium"));
    EXPECT_EQ(on.asked("set_settings").back(),
              (json{{"op", "set_settings"}, {"text_size", "medium"}, {"larger_sizes", false}}));
    on.engine->apply(textSize("small"));
    EXPECT_FALSE(on.asked("set_settings").back().contains("larger_sizes"));

    // A false answer to a request that didn't ask them off changes nothing.
    answer = {{"larger_sizes_turned_on", true}};
    on.engine->apply(textSize("accessibilityMedium"));
    answer = {{"larger_sizes_turned_on", false}};
    on.engine->apply(textSize("accessibilityLarge"));
    on.engine->apply(textSize("large"));
    EXPECT_EQ(on.asked("set_settings").back().value("larger_sizes", true), false);
}

TEST(NativeDeviceState, AColourFilterNotShownYetIsReadAgain) {
    ScriptedAnswers on;
    json setAnswer;
    on.answer([&](const json& request) {
        if (request["op"] == "get_settings")
            return ScriptedAnswer{true, json{{"color_filter", "protanopia"}, {"reduce_motion", false}}, {}};
        return ScriptedAnswer{true, setAnswer, {}};
    });
    DeviceSettings wanted;
    wanted.colorFilter = DeviceSettings::ColorFilter::protanopia;

    // Applied at once: no second read.
    setAnswer = {{"color_filter", "protanopia"}, {"voice_over", false}};
    auto got = on.engine->apply(wanted);
    EXPECT_EQ(got.colorFilter, DeviceSettings::ColorFilter::protanopia);
    EXPECT_TRUE(on.asked("get_settings").empty());
    EXPECT_EQ(on.asked("set_settings").back(), (json{{"op", "set_settings"}, {"color_filter", "protanopia"}}));

    // Not yet: the fresh read wins where it has a value, the answer fills the rest.
    setAnswer = {{"color_filter", "none"}, {"voice_over", true}, {"reduce_motion", true}};
    got = on.engine->apply(wanted);
    EXPECT_EQ(on.asked("get_settings").size(), 1u);
    EXPECT_EQ(got.colorFilter, DeviceSettings::ColorFilter::protanopia);
    EXPECT_EQ(got.reduceMotion, false);
    EXPECT_EQ(got.voiceOver, true);
}

TEST(NativeDeviceState, AnAppleTVHasNoSettingsToRead) {
    ScriptedAnswers tv(appleTV());
    EXPECT_EQ(tv.engine->settings(), DeviceSettings{});
    EXPECT_TRUE(tv.asked("get_settings").empty());
    EXPECT_TRUE(tv.engine->supportedSettings().empty());

    ScriptedAnswers on;
    on.answer([](const json&) {
        return ScriptedAnswer{true, json{{"appearance", "dusk"}, {"reduce_motion", "yes"}, {"show_borders", true}}, {}};
    });
    const auto read = on.engine->settings();
    EXPECT_FALSE(read.appearance);
    EXPECT_FALSE(read.reduceMotion);
    EXPECT_EQ(read.showBorders, true);
    EXPECT_EQ(on.engine->supportedSettings().size(), 9u);
}

}  // namespace
}  // namespace tolvane
