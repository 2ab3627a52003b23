// The real-device engine's device state on the virtual iPhone through the
// real bridge, judged by what the device itself keeps: its lockdown values,
// its volume steps, its simulated location and its settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "EngineOnPhone.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceSettings.h"
#include "engine/HIDStroke.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using nlohmann::json;
using tolvane::testing::EngineOnPhone;

json phoneLocation(const EngineOnPhone& on) { return on.controlJson("location")["location"]; }

TEST(NativeDeviceStateOnPhone, AssistiveTouchVolumeScreenshotAndLanguageReachTheDevice) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";

    on.engine->setAssistiveTouch(true);
    EXPECT_EQ(on.controlJson("lockdown-get com.apple.Accessibility AssistiveTouchEnabledByiTunes"), json(1));
    on.engine->setAssistiveTouch(false);
    EXPECT_EQ(on.controlJson("lockdown-get com.apple.Accessibility AssistiveTouchEnabledByiTunes"), json(0));

    // The presses travel the live input stream and the phone is asked over
    // its control channel, so the read waits for the last press to land.
    auto volumeReaches = [&](int level, int presses) {
        json volume;
        const bool reached = tolvane::testing::waitUntil([&] {
            volume = on.controlJson("volume");
            return volume.value("level", -1) == level && volume.value("presses", -1) == presses;
        }, std::chrono::seconds(20));
        EXPECT_TRUE(reached) << "wanted level " << level << " after " << presses << " presses: " << volume;
    };
    // Silent first, then up by the level's share of 16 steps.
    EXPECT_EQ(on.engine->setVolume(50),
              "pressed Volume Down 16 times (silent), then Volume Up 8 times: 8 of iOS's 16 volume steps");
    volumeReaches(8, 24);
    // Above 100 counts as 100; round(3 / 100 × 16) is 0.
    on.engine->setVolume(250);
    volumeReaches(16, 24 + 32);
    EXPECT_EQ(on.engine->setVolume(3),
              "pressed Volume Down 16 times (silent), then Volume Up 0 times: 0 of iOS's 16 volume steps");
    volumeReaches(0, 24 + 32 + 16);
    // Below 0 counts as 0.
    on.engine->setVolume(50);
    EXPECT_EQ(on.engine->setVolume(-5),
              "pressed Volume Down 16 times (silent), then Volume Up 0 times: 0 of iOS's 16 volume steps");
    volumeReaches(0, 24 + 32 + 16 + 24 + 16);

    const auto png = on.engine->screenshotPNG();
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));

    const auto language = on.engine->language();
    ASSERT_TRUE(language);
    EXPECT_FALSE(language->empty());
}

TEST(NativeDeviceStateOnPhone, LocationsAndRoutesAreSimulatedOnTheDevice) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";

    on.engine->setLocation(48.8584, 2.2945);
    EXPECT_EQ(phoneLocation(on), (json{{"latitude", 48.8584}, {"longitude", 2.2945}}));
    ASSERT_TRUE(on.engine->simulatedLocation());
    ASSERT_TRUE(on.engine->simulatedLocation()->asCoordinate());
    EXPECT_EQ(on.engine->simulatedLocation()->asCoordinate()->latitude, 48.8584);

    // A route puts its first place on the device before it returns, and
    // reports itself while it plays.
    const LocationRoute route("Walk", {{51.5007, -0.1246}, {51.5033, -0.1196}}, 1);
    on.engine->startLocationRoute(route);
    // At a metre a second the route has barely moved by now.
    const auto walked = phoneLocation(on);
    ASSERT_TRUE(walked.is_object()) << walked;
    EXPECT_NEAR(walked["latitude"].get<double>(), 51.5007, 1e-3);
    EXPECT_NEAR(walked["longitude"].get<double>(), -0.1246, 1e-3);
    ASSERT_TRUE(on.engine->simulatedLocation());
    ASSERT_TRUE(on.engine->simulatedLocation()->asRoute());
    EXPECT_EQ(*on.engine->simulatedLocation()->asRoute(), route);

    // A place set while the route plays stops the route first.
    on.engine->setLocation(35.6586, 139.7454);
    ASSERT_TRUE(on.engine->simulatedLocation());
    ASSERT_TRUE(on.engine->simulatedLocation()->asCoordinate());
    EXPECT_EQ(on.engine->simulatedLocation()->asCoordinate()->longitude, 139.7454);
    EXPECT_EQ(phoneLocation(on), (json{{"latitude", 35.6586}, {"longitude", 139.7454}}));

    on.engine->clearLocation();
    EXPECT_TRUE(phoneLocation(on).is_null());
    EXPECT_FALSE(on.engine->simulatedLocation());
}

TEST(NativeDeviceStateOnPhone, SettingsAreAppliedAndReadBack) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";

    const auto before = on.engine->settings();
    EXPECT_EQ(before.appearance, DeviceSettings::Appearance::light);
    EXPECT_EQ(before.reduceMotion, false);
    EXPECT_FALSE(before.volume);

    DeviceSettings wanted;
    wanted.appearance = DeviceSettings::Appearance::dark;
    wanted.reduceMotion = true;
    wanted.colorFilter = DeviceSettings::ColorFilter::grayscale;
    const auto got = on.engine->apply(wanted);
    EXPECT_EQ(got.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(got.reduceMotion, true);
    EXPECT_EQ(got.colorFilter, DeviceSettings::ColorFilter::grayscale);

    // The device keeps them: a fresh read shows the same.
    const auto after = on.engine->settings();
    EXPECT_EQ(after.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(after.reduceMotion, true);
    EXPECT_EQ(after.colorFilter, DeviceSettings::ColorFilter::grayscale);
}

// The name field of the test app, as the phone's screen describes it.
json stateNameField(const EngineOnPhone& on) {
    for (const auto& element : on.controlJson("screen").value("elements", json::array()))
        if (element.value("id", "") == "name") return element;
    return nullptr;
}

TEST(NativeDeviceStateOnPhone, TheSelectionIsCopiedAndTheMacsTextPastedAndLeftOnTheClipboard) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << "input never became ready";
    on.controlJson("launch com.vantorel.tolvane.testapp");
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return stateNameField(on).is_object(); }, std::chrono::seconds(30)));
    const auto frame = stateNameField(on)["frame"];
    on.controlJson("tap " + std::to_string(frame[0][0].get<double>() + frame[1][0].get<double>() / 2) + " " +
                   std::to_string(frame[0][1].get<double>() + frame[1][1].get<double>() / 2));
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return on.controlJson("screen").value("focused", json()) == "name"; },
                                            std::chrono::seconds(30)));

    on.engine->pasteFromMac("copy me");
    // Its keys reach the phone on the live input stream, apart from the
    // control channel that reads the field.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return stateNameField(on).value("value", "") == "copy me"; },
                                            std::chrono::seconds(20)))
        << stateNameField(on);
    EXPECT_EQ(on.controlJson("pasteboard").value("text", json()), "copy me");

    // Select all, then copy: the field's text is what the device's clipboard holds.
    on.engine->setPasteboard("something else");
    on.engine->typeStroke(*on.engine->readySession(), HIDStroke{4, false, false}, true);
    EXPECT_EQ(on.engine->copySelection(), "copy me");
    EXPECT_EQ(on.controlJson("pasteboard").value("text", json()), "copy me");
}

}  // namespace
}  // namespace tolvane
