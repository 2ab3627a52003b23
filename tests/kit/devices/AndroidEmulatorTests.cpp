#include <gtest/gtest.h>

#include "devices/AndroidEmulator.h"

using namespace tolvane;

TEST(AndroidEmulator, TabletRule) {
    struct Row {
        std::optional<std::string> deviceName;
        std::optional<std::int64_t> width, height, density;
        bool tv;
        bool tablet;
    };
    const Row rows[] = {
        {"pixel_tablet", std::nullopt, std::nullopt, std::nullopt, false, true},
        {"pixel_tablet", 1080, 2400, 420, false, true},     // the name decides whatever the size
        {"pixel_tablet", 1600, 2560, 320, true, false},     // never a TV
        {"Pixel_Tablet", std::nullopt, std::nullopt, std::nullopt, false, false},
        {"Pixel_Tablet", 1600, 2560, 320, false, true},     // 800 density-independent pixels
        {"Pixel_Tablet", 2560, 1600, 320, false, true},
        {std::nullopt, 1080, 2400, 420, false, false},      // about 411
        {std::nullopt, 1200, 1920, 0, false, false},
        {std::nullopt, 1200, std::nullopt, 160, false, false},
        {std::nullopt, 600, 1024, 160, false, true},        // exactly 600
        {std::nullopt, 599, 1024, 160, false, false},
    };
    for (const auto& row : rows) {
        AndroidEmulator emu;
        emu.deviceName = row.deviceName;
        emu.screenWidth = row.width;
        emu.screenHeight = row.height;
        emu.density = row.density;
        emu.isAndroidTV = row.tv;
        SCOPED_TRACE(row.deviceName.value_or("-") + " " + std::to_string(row.width.value_or(-1)));
        EXPECT_EQ(emu.isTablet(), row.tablet);
    }
}

TEST(AndroidEmulator, StateRawValuesAndEquality) {
    using S = AndroidEmulator::State;
    EXPECT_EQ(fromRawValue<S>(std::int64_t{2}), S::booted);
    EXPECT_FALSE(fromRawValue<S>(std::int64_t{3}).has_value());
    EXPECT_FALSE(fromRawValue<S>(std::int64_t{-1}).has_value());

    AndroidEmulator a;
    a.avdName = "Pixel_9_API_35";
    auto b = a;
    b.notInADB = "adb lists no emulator on its console port";
    EXPECT_NE(a, b);
    b = a;
    b.lastUsedAt = Clock::WallTime(std::chrono::seconds(1));
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<AndroidEmulator>{}(a), std::hash<AndroidEmulator>{}(b));
}
