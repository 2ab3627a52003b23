/*
 * Composes device pictures into one image and checks its size, the rectangle reported for each
 * screen and a few pixels. The sources are single-colour images, which makes it easy to tell
 * screen from background. Layout follows a shot's size in points and not its pixel count, so the
 * pictures can have any resolution.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "canvas/CanvasSnapshot.h"

using namespace tolvane;
namespace cs = tolvane::CanvasSnapshot;

namespace {

std::shared_ptr<const RGBAImage> filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    // Four bytes a pixel; the cast comes first so that the product is computed as std::size_t and
    // not as int.
    image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        image->pixels[i] = r;
        image->pixels[i + 1] = g;
        image->pixels[i + 2] = b;
        image->pixels[i + 3] = 255;
    }
    return image;
}

// Truncates x and y to whole pixels and points at the red byte. The position has to lie inside the
// image, and the pointer is good only while the image's pixels live.
const std::uint8_t* pixel(const RGBAImage& image, double x, double y) {
    return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
}

TEST(CanvasSnapshot, OnePhoneAtItsOwnSizeSitsBelowItsLabelBand) {
    EXPECT_EQ(cs::compose({}, 1600), std::nullopt);
    // The picture has three pixels per point, yet 402 × 874 points decide the layout. A margin of
    // 48 on each side gives 498 × 970.
    const auto composed = cs::compose({{"Phone", filled(1206, 2622, 255, 0, 0), {402, 874}}}, 1600);
    ASSERT_TRUE(composed);
    EXPECT_EQ(composed->image.width, 498);
    EXPECT_EQ(composed->image.height, 970);
    ASSERT_EQ(composed->placements.size(), 1u);
    EXPECT_EQ(composed->placements[0], (cs::Placement{"Phone", Rect(48, 48, 402, 874), 1.0}));
    // The screen is drawn inside its rectangle, the background around it.
    const auto* inside = pixel(composed->image, 250, 500);
    EXPECT_GT(inside[0], 240);
    EXPECT_LT(inside[1], 15);
    const auto* outside = pixel(composed->image, 10, 500);
    EXPECT_NEAR(outside[0], 0.11 * 255, 2);
    EXPECT_NEAR(outside[2], 0.12 * 255, 2);
}

TEST(CanvasSnapshot, ScalesDownToTheMaximumWidthAndKeepsShotOrder) {
    struct Case {
        std::string what;
        std::vector<Size> points;
        double maxWidth;
        int width;
    };
    // Widths follow from margins of 48 and gaps of 64: two phones need 48 + 402 + 64 + 402 + 48 =
    // 964 and fit in 1600. One phone is 498 × 970, so a height limit of 250 scales it by 0.258 to
    // 128 wide. Four in a row would need 1896, more than the 800 allowed. The zero side gives 96 +
    // 1 = 97.
    const std::vector<Case> cases = {
        {"a maximum below 200 counts as 200, the height limit 250", {{402, 874}}, 50, 128},
        {"a wide screen in 50 is 200 wide", {{2000, 100}}, 50, 200},
        {"two phones side by side in 1600", {{402, 874}, {402, 874}}, 1600, 964},
        {"four phones in 800", {{402, 874}, {402, 874}, {402, 874}, {402, 874}}, 800, 800},
        {"a zero side is laid out as 1", {{0, 874}}, 1600, 97},
    };
    for (const auto& c : cases) {
        std::vector<cs::Shot> shots;
        for (std::size_t i = 0; i < c.points.size(); ++i)
            shots.push_back({"Device " + std::to_string(i), filled(40, 80, 0, 0, 255), c.points[i]});
        const auto composed = cs::compose(shots, c.maxWidth);
        ASSERT_TRUE(composed) << c.what;
        EXPECT_EQ(composed->image.width, c.width) << c.what;
        ASSERT_EQ(composed->placements.size(), shots.size()) << c.what;
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const auto& placed = composed->placements[i];
            EXPECT_EQ(placed.name, shots[i].name) << c.what;
            EXPECT_LE(placed.rect.maxX(), composed->image.width) << c.what;
            EXPECT_LE(placed.rect.maxY(), composed->image.height) << c.what;
            // Uses the same minimum of 1 as the layout, which also keeps the zero-width case from
            // dividing by zero.
            EXPECT_NEAR(placed.pixelsPerPoint, placed.rect.width() / std::max(shots[i].points.width, 1.0), 1e-12);
        }
    }
}

}  // namespace
