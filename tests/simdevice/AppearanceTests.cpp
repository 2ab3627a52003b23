// Dark mode as the virtual device draws it: an app's screen goes dark and
// its text light, coloured parts keep their colour, the home screen keeps
// its look, and devicectl's appearance setting switches it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "HostedDevice.h"
#include "TestSupport.h"
#include "simdevice/Appearance.h"
#include "simdevice/SimulatorTies.h"

namespace tolvane::simdevice {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;

// The mean of R, G and B over every 16th pixel of every 16th row, 0 to 255.
double meanBrightness(const HostedDevice& d) {
    const auto samples = d.picture().samples();
    double sum = 0;
    for (std::uint32_t p : samples) sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum / (3.0 * static_cast<double>(samples.size()));
}

TEST(Appearance, NeutralPixelsTurnOverAndColouredOnesStay) {
    // B, G, R, A in memory.
    std::vector<std::uint8_t> pixels{
        242, 242, 242, 255,  // the screens' background
        18,  13,  13,  255,  // their ink
        255, 122, 0,   255,  // the tint: blue
        89,  199, 52,  255,  // a switch that is on: green
    };
    darkenNeutrals(PixelTarget{pixels.data(), 4, 1, 16});
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{13, 13, 13, 255, 237, 242, 242, 255, 255, 122, 0, 255, 89, 199, 52,
                                                 255}));

    Scene scene;
    scene.dark = true;
    scene.home = false;
    EXPECT_TRUE(darkModeRecolours(scene));
    scene.home = true;
    EXPECT_FALSE(darkModeRecolours(scene));
    scene.home = false;
    scene.window = Rect(0, 0, 10, 10);
    EXPECT_FALSE(darkModeRecolours(scene));
    scene.window.reset();
    scene.dark = false;
    EXPECT_FALSE(darkModeRecolours(scene));
}

TEST(Appearance, DarkModeDrawsAppsDarkAndLeavesTheHomeScreen) {
    HostedDevice phone;
    const auto home = phone.picture().samples();
    phone.device().setDarkMode(true);
    EXPECT_EQ(phone.picture().samples(), home);

    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    const double dark = meanBrightness(phone);
    phone.device().setDarkMode(false);
    const auto light = phone.picture().samples();
    EXPECT_GT(meanBrightness(phone), 160);
    EXPECT_LT(dark, 100);
    // And back again, the same picture as before.
    phone.device().setDarkMode(true);
    phone.device().setDarkMode(false);
    EXPECT_EQ(phone.picture().samples(), light);
}

TEST(Appearance, DevicectlsAppearanceSettingSwitchesIt) {
    HostedDevice phone;
    const fs::path data = phone.device().options().dataPath;
    const fs::path deviceFolder = data.parent_path();
    ASSERT_TRUE(phone.device().launchApp(testAppBundleID, 4242));
    SimulatorTies ties{phone.device(), {phone.device().options().udid, phone.runtime(), deviceFolder, data, {}}};
    const double light = meanBrightness(phone);
    writeFile(deviceFolder / "settings.json", R"({"userInterfaceStyle": "dark", "textSize": "large"})");
    EXPECT_TRUE(waitUntil([&] { return meanBrightness(phone) < light - 100; }));
    writeFile(deviceFolder / "settings.json", R"({"userInterfaceStyle": "light"})");
    EXPECT_TRUE(waitUntil([&] { return meanBrightness(phone) == light; }));
}

}  // namespace
}  // namespace tolvane::simdevice
