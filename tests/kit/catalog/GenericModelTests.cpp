// The generic models for devices the catalogue lacks, and the fitting of an
// Android model to the display its device reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "catalog/AndroidDisplay.h"
#include "catalog/DeviceCatalog.h"

using namespace tolvane;

namespace {

using Cutout = DeviceModel::Cutout;

double round3(double value) {
    return std::round(value * 1000) / 1000;
}

// The cutout's kind and its numbers, to a millionth of a millimetre.
std::string described(const std::optional<Cutout>& cutout) {
    if (!cutout) return "none";
    auto six = [](double v) { return std::to_string(std::round(v * 1e6) / 1e6); };
    auto rect = [&](const DeviceModel::Rect& r) {
        return six(r.x) + " " + six(r.y) + " " + six(r.width) + " " + six(r.height);
    };
    if (auto island = std::get_if<Cutout::Island>(&cutout->shape)) return "island " + rect(island->rect);
    if (auto hole = std::get_if<Cutout::Hole>(&cutout->shape)) return "hole " + rect(hole->rect);
    const auto& notch = std::get<Cutout::Notch>(cutout->shape);
    return "notch " + six(notch.top) + " " + six(notch.width) + " " + six(notch.depth);
}

AndroidDisplay display(double width, double height, std::optional<Rect> cutout = std::nullopt) {
    AndroidDisplay panel;
    panel.pixels = {width, height};
    panel.density = 560;
    panel.xdpi = 500;
    panel.ydpi = 500;
    panel.cutout = cutout;
    return panel;
}

}  // namespace

TEST(GenericModels, SizesFollowTheScreensPixelsInTheModelsOrientation) {
    struct Case {
        const char* what;
        DeviceModel model;
        DeviceModel::PixelSize pixels;
        double screenWidth, screenHeight;  // mm, to three places
    };
    namespace Catalog = DeviceCatalog;
    const std::vector<Case> cases{
        {"phone by default", Catalog::generic(false), {1206, 2622}, 66.592, 144.78},
        {"tablet turned upright", Catalog::generic(true, Size{2732, 2048}), {2048, 2732}, 197.042, 262.852},
        {"tablet given upright", Catalog::generic(true, Size{2048, 2732}), {2048, 2732}, 197.042, 262.852},
        {"Android phone", Catalog::genericAndroid(false), {1080, 2400}, 57.15, 127},
        {"Android tablet", Catalog::genericAndroid(true, Size{2560, 1600}), {1600, 2560}, 147.246, 235.594},
        {"watch", Catalog::genericWatch(), {416, 496}, 32.412, 38.645},
        {"square Wear OS", Catalog::genericWearOS(Catalog::WearOSShape::square), {402, 476}, 30.942, 36.638},
        {"round Wear OS", Catalog::genericWearOS(Catalog::WearOSShape::round), {454, 454}, 34.944, 34.944},
        {"TV turned on its side", Catalog::genericTV(Size{1080, 1920}), {1920, 1080}, 200, 112.5},
        {"headset by default", Catalog::genericVision(), {3840, 2160}, 200, 112.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.model.screenPixels, c.pixels);
        EXPECT_EQ(round3(c.model.screen.width), c.screenWidth);
        EXPECT_EQ(round3(c.model.screen.height), c.screenHeight);
        EXPECT_TRUE(c.model.identifiers.empty());
        EXPECT_FALSE(c.model.secondScreen || c.model.crownGuard || c.model.accent || c.model.foldsInHalf);
        // The screen sits in the middle of the body.
        EXPECT_NEAR(c.model.screen.x * 2 + c.model.screen.width, c.model.body.width, 1e-9);
        EXPECT_NEAR(c.model.screen.y * 2 + c.model.screen.height, c.model.body.height, 1e-9);
    }

    // A size no screen has stands for none.
    EXPECT_EQ(DeviceCatalog::generic(false, Size{NAN, 2622}), DeviceCatalog::generic(false));
    EXPECT_EQ(DeviceCatalog::genericTV(Size{INFINITY, 1080}), DeviceCatalog::genericTV());

    const auto phone = DeviceCatalog::generic(false);
    EXPECT_EQ(phone.name, "iPhone");
    EXPECT_EQ(phone.screen.x, 2.5);
    ASSERT_EQ(phone.bodyCorners.size(), 1u);
    EXPECT_EQ(round3(phone.bodyCorners[0]), 15.818);
    EXPECT_EQ(round3(phone.buttons[3].start), round3(0.31 * phone.body.height));

    const auto round = DeviceCatalog::genericWearOS(DeviceCatalog::WearOSShape::round);
    EXPECT_EQ(round.screenCorners, (std::vector<double>{round.screen.width / 2}));
    EXPECT_EQ(round.buttons.at(0).role, DeviceModel::ButtonRole::crown);
    EXPECT_EQ(round.buttons.at(0).length, std::min(5.8, 0.15 * round.body.height));

    const auto tv = DeviceCatalog::genericTV();
    EXPECT_EQ(tv.kind, DeviceModel::Kind::tv);
    EXPECT_EQ(tv.body.width, 201.66666666666666);
    EXPECT_EQ(tv.body.height, tv.screen.height + 1.6666666666666667);
    EXPECT_EQ(tv.buttons.at(0).role, DeviceModel::ButtonRole::stand);
    EXPECT_EQ(DeviceCatalog::genericVision().buttons.size(), 0u);

    const auto android = DeviceCatalog::genericAndroid(false);
    EXPECT_EQ(android.cutout, Cutout::hole({3.1 + 57.15 / 2 - 2.3, 6.2, 4.6, 4.6}));
}

TEST(GenericModels, AnAndroidModelIsFittedToTheDisplayItsDeviceReports) {
    // 1440 × 3120 at 500 dots per inch, no cutout reported: no cutout at all.
    const auto fitted = DeviceCatalog::genericAndroid(false, std::nullopt, display(1440, 3120));
    EXPECT_EQ(fitted.screenPixels, (DeviceModel::PixelSize{1440, 3120}));
    EXPECT_EQ(round3(fitted.screen.width), 73.152);
    EXPECT_EQ(round3(fitted.screen.height), 158.496);
    EXPECT_EQ(fitted.cutout, std::nullopt);
    EXPECT_EQ(fitted.name, "Android phone");
    // Side buttons follow the taller body.
    const auto base = DeviceCatalog::genericAndroid(false, Size{1440, 3120});
    EXPECT_NEAR(fitted.buttons[0].start, base.buttons[0].start * fitted.body.height / base.body.height, 1e-9);

    // Implausible dots per inch: the base model's size (1440 × 3120 at 480).
    auto vague = display(1440, 3120);
    vague.xdpi = 90;
    const auto fallback = DeviceCatalog::genericAndroid(false, std::nullopt, vague);
    EXPECT_EQ(round3(fallback.screen.width), 76.2);
    EXPECT_EQ(round3(fallback.screen.height), 165.1);

    // A reported corner radius scales with the screen.
    auto rounded = display(1440, 3120);
    rounded.cornerRadius = 144;
    EXPECT_EQ(round3(DeviceCatalog::genericAndroid(false, std::nullopt, rounded).screenCorners.at(0)), 7.315);

    // A reported cutout the catalogue can't place keeps the base hole.
    const auto low =
        DeviceCatalog::genericAndroid(false, std::nullopt, display(1440, 3120, Rect(680, 2000, 80, 80)));
    EXPECT_TRUE(low.cutout && std::holds_alternative<Cutout::Hole>(low.cutout->shape));
}

TEST(GenericModels, AReportedCutoutBecomesAHoleANotchOrAnIsland) {
    const DeviceModel::Rect screen{3, 3, 60, 130};
    const DeviceModel::PixelSize pixels{1080, 2340};
    const double sx = 60.0 / 1080, sy = 130.0 / 2340;
    auto cutout = [&](Rect rect, double width = 1080, double height = 2340) {
        return described(DeviceCatalog::panelCutout(display(width, height, rect), screen, pixels));
    };
    const double side = 0.76 * 80 * sx;
    EXPECT_EQ(cutout(Rect(500, 40, 80, 80)),
              described(Cutout::hole({3 + 540 * sx - side / 2, 3 + 80 * sy - side / 2, side, side})));
    EXPECT_EQ(cutout(Rect(500, 0, 80, 80)), described(Cutout::notch(1.35 * 80 * sx, 80 * sx, 80 * sy)));
    EXPECT_EQ(cutout(Rect(390, 40, 300, 80)),
              described(Cutout::island({3 + 390 * sx, 3 + 40 * sy, 300 * sx, 80 * sy})));
    EXPECT_EQ(cutout(Rect(500, 1000, 80, 80)), "none");  // in the lower two thirds
    EXPECT_EQ(cutout(Rect(500, 740, 80, 80)), "none");   // its middle at a third exactly
    // Reported on its side: turned upright first, so the same hole.
    EXPECT_EQ(cutout(Rect(2220, 500, 80, 80), 2340, 1080), cutout(Rect(500, 40, 80, 80)));
    EXPECT_EQ(described(DeviceCatalog::panelCutout(display(1080, 2340), screen, pixels)), "none");

    // A catalogue model takes the device's cutout only when the proportions agree.
    auto model = *DeviceCatalog::model("pixel_6");
    model.cutout = std::nullopt;
    const auto holeAt = Rect(500, 40, 80, 80);
    EXPECT_EQ(DeviceCatalog::withPanelCutout(model, display(1080, 2340, holeAt)), model);  // 2.6 % apart
    const auto taken = DeviceCatalog::withPanelCutout(model, display(1080, 2400, holeAt));
    EXPECT_TRUE(taken.cutout && std::holds_alternative<Cutout::Hole>(taken.cutout->shape));
    EXPECT_EQ(DeviceCatalog::withPanelCutout(model, display(1080, 2400, Rect(500, 2000, 80, 80))), model);
}
