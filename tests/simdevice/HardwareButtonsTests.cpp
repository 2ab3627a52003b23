/*
 * Presses hardware buttons on a hosted device and checks the effects in the JSON files the device
 * keeps and in the pixels it draws. The volume is in settings.json, beside the runtime folder; the
 * ringer, playback and Siri states are in buttons.json, inside it. Files are parsed again at each
 * check, so a check sees the state left by the press before it. Time passes by moving the manual
 * clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/Scene.h"
#include "screens/Screens.h"

namespace tolvane::simdevice {
namespace {

using tolvane::testing::readFile;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

constexpr std::uint32_t volumeUp = 0xE9, volumeDown = 0xEA, mute = 0xE2, siri = 0xCF, playPause = 0xCD,
                        home = 0x40;

struct ButtonPhone : HostedDevice {
    // EXPECT, because a constructor cannot use the ASSERT macros, which return from the function.
    ButtonPhone() { EXPECT_TRUE(device().launchApp(testAppBundleID, 4242)); }

    void press(std::uint32_t usage) {
        device().button(0x0C, usage, true);
        device().button(0x0C, usage, false);
    }
    std::filesystem::path settingsFile() const { return runtime().parent_path() / "settings.json"; }
    nlohmann::json settings() const { return nlohmann::json::parse(readFile(settingsFile())); }
    nlohmann::json buttons() const { return nlohmann::json::parse(readFile(runtime() / "buttons.json")); }
    // Below the status bar, where the volume and ringer indicators show.
    Rect indicatorBand() const { return Rect(0, statusBarHeight, interfacePoints().width, 60); }
    // The foot of the screen, where Siri shows.
    Rect foot() const {
        const auto size = interfacePoints();
        return Rect(0, size.height - 220, size.width, 220);
    }
};

TEST(HardwareButtons, VolumeStepsTheKeptVolumeAndItsIndicatorShowsForAMoment) {
    ButtonPhone phone;
    // The appearance is there to show that storing a volume keeps the file's other settings.
    writeFile(phone.settingsFile(), R"({"appearance": "dark", "volume": 50})");
    const auto plain = phone.pixelsOf(phone.indicatorBand());
    struct Case {
        std::uint32_t usage;
        int volume;
    };
    // Sixteen steps from silent to full; 50 lies on the eighth.
    for (const auto& c : {Case{volumeUp, 56}, Case{volumeUp, 63}, Case{volumeDown, 56}, Case{volumeDown, 50}}) {
        SCOPED_TRACE(c.volume);
        // A step is 100 / 16 = 6.25. From 50, the eighth, up gives 56.25, kept as 56, then 62.5,
        // kept as 63; down returns to 56 and 50. The rounding must not build up: 56 still counts
        // as the ninth step.
        phone.press(c.usage);
        EXPECT_EQ(phone.settings().at("volume"), c.volume);
        EXPECT_EQ(phone.settings().at("appearance"), "dark");
        EXPECT_NE(phone.pixelsOf(phone.indicatorBand()), plain);
    }
    phone.clock().advance(std::chrono::seconds(3));
    // Polled, since the redraw need not be finished when the clock has moved.
    EXPECT_TRUE(waitUntil([&] { return phone.pixelsOf(phone.indicatorBand()) == plain; }));

    // Full stays full; a device without a kept volume starts from the middle.
    writeFile(phone.settingsFile(), R"({"volume": 100})");
    phone.press(volumeUp);
    EXPECT_EQ(phone.settings().at("volume"), 100);
    std::filesystem::remove(phone.settingsFile());
    phone.press(volumeDown);
    // One step below the middle is the seventh: 7 × 6.25 = 43.75, kept as 44.
    EXPECT_EQ(phone.settings().at("volume"), 44);
}

TEST(HardwareButtons, MuteSiriAndPlayPauseShowOnTheDeviceAndHomeDismissesSiri) {
    ButtonPhone phone;
    // Both pictures are taken before any press, so they show the screen without indicators or
    // Siri.
    const auto band = phone.pixelsOf(phone.indicatorBand());
    const auto foot = phone.pixelsOf(phone.foot());

    phone.press(mute);
    EXPECT_EQ(phone.buttons().at("ringerSilent"), true);
    EXPECT_NE(phone.pixelsOf(phone.indicatorBand()), band);
    phone.press(mute);
    EXPECT_EQ(phone.buttons().at("ringerSilent"), false);

    phone.press(playPause);
    EXPECT_EQ(phone.buttons().at("nowPlaying"), true);
    phone.press(playPause);
    EXPECT_EQ(phone.buttons().at("nowPlaying"), false);

    phone.press(siri);
    EXPECT_EQ(phone.buttons().at("siri"), true);
    EXPECT_NE(phone.pixelsOf(phone.foot()), foot);
    // Siri stays until Home, which dismisses it and leaves the app in front.
    phone.clock().advance(std::chrono::seconds(10));
    EXPECT_EQ(phone.buttons().at("siri"), true);
    phone.press(home);
    EXPECT_EQ(phone.buttons().at("siri"), false);
    EXPECT_EQ(phone.pixelsOf(phone.foot()), foot);
    // The counter belongs to the test app, so finding it shows that Home did not leave the app.
    EXPECT_TRUE(phone.has("counter"));
}

}  // namespace
}  // namespace tolvane::simdevice
