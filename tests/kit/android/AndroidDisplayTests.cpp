#include <gtest/gtest.h>

#include "catalog/AndroidDisplay.h"

using namespace tolvane;

namespace {

// A Pixel's built-in display as "dumpsys display" prints it (shortened).
const std::string pixelLine =
    "  DisplayDeviceInfo{\"Built-in Screen\": uniqueId=\"local:4619827259835644672\", 1080 x 2400, modeId 1, "
    "renderFrameRate 120.00001, defaultModeId 1, supportedModes [{id=1, width=1080, height=2400, fps=120.00001}, "
    "{id=2, width=1080, height=2400, fps=60.000004}], density 420, 409.432 x 411.891 dpi, appVsyncOff 1000000, "
    "presDeadline 11333333, cutout DisplayCutout{insets=Rect(0, 118 - 0, 0) waterfall=Insets{left=0, top=0, "
    "right=0, bottom=0} boundingRect={Bounds=[Rect(0, 0 - 0, 0), Rect(508, 0 - 572, 83), Rect(0, 0 - 0, 0), "
    "Rect(0, 0 - 0, 0)]} cutoutPathParserInfo={CutoutPathParserInfo{displayWidth=1080}}}, touch INTERNAL, "
    "rotation 0, type INTERNAL, address {port=0, model=0x401cecae7d6e8a}, deviceProductInfo "
    "DeviceProductInfo{name=, manufacturerPnpId=GGL}, state ON, committedState ON, frameRateOverride , "
    "brightnessMinimum 0.0, brightnessMaximum 1.0, brightnessDefault 0.39763778, FLAG_ALLOWED_TO_BE_DEFAULT, "
    "FLAG_ROTATES_WITH_CONTENT, FLAG_SECURE, FLAG_SUPPORTS_PROTECTED_BUFFERS, installOrientation 0, "
    "roundedCorners RoundedCorners{[RoundedCorner{position=TopLeft, radius=136, center=Point(136, 136)}, "
    "RoundedCorner{position=TopRight, radius=136, center=Point(944, 136)}]}}";

}  // namespace

TEST(AndroidDisplay, ReadsAPhonesBuiltInScreen) {
    auto display = AndroidDisplay::parse("Display Devices: size=1\n" + pixelLine + "\n");
    ASSERT_TRUE(display);
    EXPECT_EQ(display->pixels, (Size{1080, 2400}));
    EXPECT_EQ(display->density, 420);
    EXPECT_EQ(display->xdpi, 409.432);
    EXPECT_EQ(display->ydpi, 411.891);
    EXPECT_EQ(display->cornerRadius, 136);
    EXPECT_EQ(display->cutout, (Rect{508, 0, 64, 83}));
    EXPECT_FALSE(display->cutoutIsHole());  // it hangs from the top edge
    EXPECT_FALSE(display->isRound);
    // No supported-rates list: the render frame rate.
    EXPECT_EQ(display->refreshRate, 120.00001);
    auto size = display->physicalSize();
    ASSERT_TRUE(size);
    EXPECT_NEAR(size->width, 67.0, 0.1);
    EXPECT_NEAR(size->height, 148.0, 0.1);

    EXPECT_EQ(AndroidDisplay::parse(pixelLine, 480)->density, 480);
}

TEST(AndroidDisplay, ChoosesTheInternalScreenThatIsOn) {
    auto line = [](const std::string& size, const std::string& type, const std::string& state) {
        return "DisplayDeviceInfo{\"x\": " + size + ", density 320, type " + type + ", state " + state + "}\n";
    };
    EXPECT_EQ(AndroidDisplay::parse(line("1920 x 1080", "EXTERNAL", "ON") + line("1080 x 2340", "INTERNAL", "ON"))
                  ->pixels,
              (Size{1080, 2340}));
    EXPECT_EQ(AndroidDisplay::parse(line("800 x 600", "INTERNAL", "OFF") + line("1080 x 2340", "INTERNAL", "ON"))
                  ->pixels,
              (Size{1080, 2340}));
    EXPECT_EQ(AndroidDisplay::parse(line("800 x 600", "INTERNAL", "OFF") + line("1080 x 2340", "INTERNAL", "OFF"))
                  ->pixels,
              (Size{800, 600}));
    EXPECT_EQ(AndroidDisplay::parse(line("800 x 600", "VIRTUAL", "ON"))->pixels, (Size{800, 600}));
}

TEST(AndroidDisplay, WhatIsLeftOutOrAbsent) {
    EXPECT_EQ(AndroidDisplay::parse(""), std::nullopt);
    EXPECT_EQ(AndroidDisplay::parse("Display Devices: size=0\n"), std::nullopt);
    EXPECT_EQ(AndroidDisplay::parse("DisplayDeviceInfo{\"x\": 1080x2400, density 420}"), std::nullopt);
    EXPECT_EQ(AndroidDisplay::parse("DisplayDeviceInfo{\"x\": 0 x 2400}"), std::nullopt);

    auto bare = AndroidDisplay::parse("DisplayDeviceInfo{\"x\": 450 x 450, FLAG_ROUND, "
                                      "supportedRefreshRates [60.000004, 90.0, 120.00001], renderFrameRate 30}");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->density, 0);
    EXPECT_EQ(bare->xdpi, std::nullopt);
    EXPECT_TRUE(bare->isRound);
    EXPECT_EQ(bare->refreshRate, 120.00001);
    EXPECT_EQ(bare->physicalSize(), std::nullopt);

    auto firstCornerFlat = AndroidDisplay::parse(
        "DisplayDeviceInfo{1080 x 2400, RoundedCorner{position=TopLeft, radius=0}, "
        "RoundedCorner{position=TopRight, radius=50}}");
    EXPECT_EQ(firstCornerFlat->cornerRadius, std::nullopt);
}

TEST(AndroidDisplay, HolesAndPhysicalSizes) {
    AndroidDisplay hole{{1080, 2400}, 420};
    hole.cutout = Rect{500, 30, 80, 80};
    EXPECT_TRUE(hole.cutoutIsHole());
    hole.cutout = Rect{0, 30, 80, 80};
    EXPECT_FALSE(hole.cutoutIsHole());
    hole.cutout = Rect{1000, 30, 80, 80};
    EXPECT_FALSE(hole.cutoutIsHole());

    AndroidDisplay lowDPI{{1080, 2400}, 420};
    lowDPI.xdpi = 96;
    lowDPI.ydpi = 411.891;
    EXPECT_EQ(lowDPI.physicalSize(), std::nullopt);
    // Dots per inch that disagree with the density by more than 60 %.
    AndroidDisplay disagreeing{{1080, 2400}, 160};
    disagreeing.xdpi = 500;
    disagreeing.ydpi = 500;
    EXPECT_EQ(disagreeing.physicalSize(), std::nullopt);
    disagreeing.density = 0;
    EXPECT_TRUE(disagreeing.physicalSize());
}
