// The framed device picture's workings before anything is drawn: the key a
// render is kept under, what the frame lookup is asked, the render's pixel
// size (always for 900 points of height) and where shadow and screen go.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "sidebar/FramePictureLayout.h"

using namespace tolvane;

namespace {

// Either side may be left unknown, and everything else stays the same. The expected render keys
// begin with the avdName set here, so an emulator is known by it rather than by its display name.
DeviceRecord layoutEmulator(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    emulator.deviceName = "pixel_9";
    emulator.screenWidth = width;
    emulator.screenHeight = height;
    return DeviceRecord(emulator);
}

DeviceRecord layoutPhone(std::string udid, std::optional<std::string> productType) {
    DeviceRecord record(std::move(udid), "Desk iPhone");
    record.deviceClass = "iPhone";
    record.productType = std::move(productType);
    return record;
}

}  // namespace

// The key is the device's id, product type, screen shape, television flag and scale, joined by
// single spaces. An empty part keeps its separators: PHONE-2 has neither product type nor shape,
// so three spaces stand between its id and "false". A whole scale is written with one decimal, as
// 2.0.
TEST(FramePictureLayout, TheRenderKeyNamesDeviceShapeTelevisionAndScaleOnly) {
    auto round = layoutEmulator(384, 384);
    round.emulator->isWearOS = true;
    round.emulator->hasRoundScreen = true;
    round.productType = "wearos_large_round";
    // Copied once the watch is fully set up, so the two differ in hasRoundScreen alone and their
    // keys in one word.
    auto square = round;
    square.emulator->hasRoundScreen = false;
    auto tvEmulator = layoutEmulator(1920, 1080);
    tvEmulator.emulator->isAndroidTV = true;
    tvEmulator.productType = "tv_1080p";
    AndroidPhone phone("R5CT", {});
    phone.model = "SM-X";
    phone.tvBuild = true;
    const DeviceRecord tvPhone(phone);
    struct Case {
        const char* what;
        DeviceRecord device;
        double scale;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"an iPhone at 2x", layoutPhone("PHONE-1", "iPhone17,1"), 2, "PHONE-1 iPhone17,1  false 2.0"},
        {"the same at 1x", layoutPhone("PHONE-1", "iPhone17,1"), 1, "PHONE-1 iPhone17,1  false 1.0"},
        {"a fractional scale", layoutPhone("PHONE-1", "iPhone17,1"), 1.25, "PHONE-1 iPhone17,1  false 1.25"},
        {"an unknown product type", layoutPhone("PHONE-2", std::nullopt), 2, "PHONE-2   false 2.0"},
        {"a round Wear OS watch", round, 2, "Pixel_9 wearos_large_round round false 2.0"},
        {"a square Wear OS watch", square, 2, "Pixel_9 wearos_large_round square false 2.0"},
        {"an Android TV emulator", tvEmulator, 1, "Pixel_9 tv_1080p  true 1.0"},
        {"an Android phone of a TV build", tvPhone, 1, "R5CT SM-X  true 1.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FramePictureLayout::renderKey(c.device, c.scale), c.key) << c.what;
}

// A lone side is dropped rather than passed on, so the lookup never gets half a size.
TEST(FramePictureLayout, TheLookupGetsTheEmulatorsScreenOnlyWhenBothSidesAreKnown) {
    struct Case {
        std::optional<std::int64_t> width, height;
        std::optional<Size> screenPixels;
    };
    const std::vector<Case> cases = {
        {1080, 2424, Size{1080, 2424}},
        {1080, std::nullopt, std::nullopt},
        {std::nullopt, 2424, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto query = FramePictureLayout::frameQuery(layoutEmulator(c.width, c.height));
        EXPECT_EQ(query.screenPixels, c.screenPixels)
            << c.width.value_or(-1) << " by " << c.height.value_or(-1);
        EXPECT_TRUE(query.isAndroid);
        EXPECT_FALSE(query.codename);
    }

    // A phone's model goes in as the product type and its tablet build as isPad, next to the
    // codename that an emulator lacks.
    AndroidPhone phone("R5CT", {});
    phone.model = "Pixel 8";
    phone.codename = "shiba";
    phone.tabletBuild = true;
    const auto query = FramePictureLayout::frameQuery(DeviceRecord(phone));
    EXPECT_EQ(query.codename, std::optional<std::string>("shiba"));
    EXPECT_EQ(query.productType, std::optional<std::string>("Pixel 8"));
    EXPECT_FALSE(query.screenPixels);
    EXPECT_TRUE(query.isPad);
    EXPECT_FALSE(query.television);
}

// Height is 900 times the scale, and width follows from the pixels per millimetre: at 2x, 1800 /
// 150 is 12, and 70 mm at 12 gives 840. The origin stays in millimetres.
TEST(FramePictureLayout, TheRenderIsForNineHundredPointsAtTheDisplayScaleRoundedHalvesAway) {
    struct Case {
        Rect bounds;
        double scale;
        FramePictureLayout::RenderSize size;
    };
    const std::vector<Case> cases = {
        {Rect(-35, -75, 70, 150), 2, {840, 1800, 12, {-35, -75}}},
        {Rect(-35, -75, 70, 150), 1, {420, 900, 6, {-35, -75}}},
        // 10.5 mm at 9 px/mm is 94.5 px: a half goes up.
        {Rect(-5.25, -50, 10.5, 100), 1, {95, 900, 9, {-5.25, -50}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FramePictureLayout::renderSize(c.bounds, c.scale), c.size) << c.scale;
}

TEST(FramePictureLayout, ShadowAndScreenSitWhereTheFramePutsThemAtTheHeight) {
    DeviceFrame frame;
    frame.bodySize = {60, 120};
    frame.bodyCorners = {8, 8, 8, 8};
    frame.screen = Rect(-27, -55, 54, 110);
    frame.screenCorners = {10, 10, 10, 10};
    // A button on the left widens the bounds to x = -32.
    DeviceFrame::Part button;
    button.center = {-31, -20};
    button.half = {1, 5};
    frame.buttons.push_back(button);

    // The bounds run from x = -32 to 30, so 62 by 120 mm becomes 124 by 240 points. The body
    // starts 2 mm in, at 4 points, and the shadow is inset 2 more on each side: x is 6, width 120
    // - 4 = 116. The screen starts at (-27 + 32) * 2 = 10.
    const auto p = FramePictureLayout::placement(frame, 240);  // 2 points per mm
    EXPECT_EQ(p.area, (Size{124, 240}));
    EXPECT_EQ(p.shadowBody, Rect(6, 2, 116, 236));
    EXPECT_DOUBLE_EQ(p.shadowRadius, 2 * frame.approximateBodyRadius());
    EXPECT_EQ(p.screen, Rect(10, 10, 108, 220));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(p.screenRadii[i], 2 * frame.screenClipRadii()[i]) << i;

    // A body under 4 points across keeps no shadow shape, never a negative one.
    frame.bodySize = {1, 1};
    // A button 120 mm tall keeps the bounds' height, and so the 2 points per mm. The 1 mm body is
    // then 2 points across, less than the 4 that the insets take.
    frame.buttons.front().half = {1, 60};
    const auto tiny = FramePictureLayout::placement(frame, 240);
    EXPECT_EQ(tiny.shadowBody.size, (Size{0, 0}));
    // The radius is at most half the body's smaller side.
    frame.bodySize = {60, 120};
    // The button goes back to its first size so that the scale is 2 again: half of 60 mm is 30 mm,
    // or 60 points, although the corners ask for 80 mm.
    frame.buttons.front().half = {1, 5};
    frame.bodyCorners = {80, 80, 80, 80};
    EXPECT_DOUBLE_EQ(FramePictureLayout::placement(frame, 240).shadowRadius, 60);
}
