// Pictures of views that the debugger can't draw: GPU-drawn views cut out of
// the screenshot behind the views in front of them, and _UIMultiLayer
// leaves shown from the screenshot in their own shape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/DebugHierarchyAnswers.h"
#include "viewhierarchy/ScreenCover.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane {
namespace {

namespace answers = testing::debughierarchy;
using nlohmann::json;

// 30 × 60 pixels, opaque, each pixel telling where it is: red 8 × x,
// green 4 × y. With a 10 × 20 point window that is 3 pixels a point.
std::shared_ptr<const RGBAImage> screenshot() {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = 30;
    picture->height = 60;
    picture->pixels.resize(30 * 60 * 4);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 30; ++x) {
            auto* p = &picture->pixels[static_cast<std::size_t>((y * 30 + x) * 4)];
            p[0] = static_cast<std::uint8_t>(8 * x);
            p[1] = static_cast<std::uint8_t>(4 * y);
            p[2] = 0;
            p[3] = 255;
        }
    return picture;
}

ViewHierarchySnapshot parsedOnScreen(std::vector<json> subviews, json groups = json::object(),
                                     std::shared_ptr<const RGBAImage> screen = screenshot(),
                                     std::set<std::string> undrawn = {}) {
    auto document = answers::answer({answers::view("0x1", "UIWindow", {0, 0, 10, 20}, {}, std::move(subviews))},
                                    std::move(groups));
    return ViewHierarchyParser::parse(answers::bytes(document), {}, std::move(screen), undrawn,
                                      {"Test Phone", "Tolvane Test", std::nullopt, std::nullopt});
}

const std::uint8_t* pixel(const ViewImage& image, int x, int y) {
    return &image.picture->pixels[static_cast<std::size_t>((y * image.picture->width + x) * 4)];
}

json opaqueView(const char* id, std::vector<double> frame) {
    return answers::view(id, "UIView", std::move(frame),
                         {answers::property("snapshotImage", {{"imageData", answers::pictureOf(4, 4)}})});
}

TEST(DebugHierarchyPictures, AFullyVisibleGPUViewShowsTheScreenshotUnderIt) {
    auto snapshot = parsedOnScreen({answers::view("0x10", "MTKView", {2, 2, 4, 4})});
    const auto& image = snapshot.nodes[1].image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelSize(), Size(12, 12));
    const auto* corner = pixel(*image, 0, 0);
    EXPECT_EQ(corner[0], 8 * 6);
    EXPECT_EQ(corner[1], 4 * 6);
    EXPECT_EQ(corner[3], 255);
    const auto* last = pixel(*image, 11, 11);
    EXPECT_EQ(last[0], 8 * 17);
    EXPECT_EQ(last[1], 4 * 17);
}

TEST(DebugHierarchyPictures, ViewsInFrontHideWhatTheyCover) {
    // A later sibling is in front.
    auto hidden = parsedOnScreen({answers::view("0x10", "MTKView", {2, 2, 4, 4}), opaqueView("0x11", {0, 0, 10, 20})});
    EXPECT_EQ(hidden.nodes[1].image, nullptr);

    auto half = parsedOnScreen({answers::view("0x10", "MTKView", {2, 2, 4, 4}), opaqueView("0x11", {2, 2, 2, 4})});
    const auto& image = half.nodes[1].image;
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(pixel(*image, 2, 5)[3], 0);    // under the view in front
    EXPECT_EQ(pixel(*image, 9, 5)[3], 255);  // beside it
    EXPECT_EQ(pixel(*image, 9, 5)[0], 8 * 15);
}

TEST(DebugHierarchyPictures, LargeViewsAreCutAtAScaleThatKeepsFourScreenshots) {
    auto snapshot = parsedOnScreen({answers::view("0x10", "MTKView", {0, 0, 400, 400})});
    const auto& image = snapshot.nodes[1].image;
    ASSERT_NE(image, nullptr);
    // k = √(4 × 30 × 60 ÷ 160000) ≈ 0.212
    EXPECT_EQ(image->pixelSize(), Size(85, 85));

    // A frame 9,000,000 points wide and 0.02 high is cut at k = 0.2, so
    // 1,800,000 pixels across: far more than four screenshots once its
    // height is rounded up to one pixel.
    auto sliver = parsedOnScreen({answers::view("0x10", "MTKView", {0, 5, 9'000'000, 0.02})});
    EXPECT_EQ(sliver.nodes[1].image, nullptr);
}

TEST(DebugHierarchyPictures, ViewsThatShowNothingGetNoCutPicture) {
    struct Case {
        const char* what;
        std::vector<json> subviews;
        std::int64_t node;
    };
    const Case cases[] = {
        {"hidden", {answers::view("0x10", "MTKView", {2, 2, 4, 4}, {answers::property("hidden", true)})}, 1},
        {"in a nearly transparent parent",
         {answers::view("0x10", "UIView", {0, 0, 10, 20}, {answers::property("alpha", 0.005)},
                        {answers::view("0x11", "MTKView", {2, 2, 4, 4})})},
         2},
        {"outside its clipping parent",
         {answers::view("0x10", "UIView", {0, 0, 5, 5}, {answers::property("clipsToBounds", true)},
                        {answers::view("0x11", "MTKView", {6, 6, 2, 2})})},
         2},
        {"a plain view", {answers::view("0x10", "UIView", {2, 2, 4, 4})}, 1},
    };
    for (const auto& c : cases) {
        auto snapshot = parsedOnScreen(c.subviews);
        EXPECT_EQ(snapshot.nodes[static_cast<std::size_t>(c.node)].image, nullptr) << c.what;
    }
    auto noScreen = parsedOnScreen({answers::view("0x10", "MTKView", {2, 2, 4, 4})}, json::object(), nullptr);
    EXPECT_EQ(noScreen.nodes[1].image, nullptr);
}

TEST(DebugHierarchyPictures, UndrawnDeclarativeViewsAreCutOutToo) {
    auto drawn = answers::view("0x10", "SwiftUI._UIGraphicsView", {2, 2, 4, 4});
    EXPECT_NE(parsedOnScreen({drawn}, json::object(), screenshot(), {"0x10"}).nodes[1].image, nullptr);
    EXPECT_EQ(parsedOnScreen({drawn}).nodes[1].image, nullptr);
}

// A leaf whose layer is a _UIMultiLayer, with a 2 × 2 picture that is
// opaque on its diagonal only.
std::pair<json, json> multiLayerLeaf(std::vector<double> frame) {
    std::vector<std::uint8_t> rgba(2 * 2 * 4, 255);
    rgba[1 * 4 + 3] = 0;
    rgba[2 * 4 + 3] = 0;
    auto leaf = answers::view("0x10", "UIView", std::move(frame),
                              {answers::property("snapshotImage", {{"imageData", answers::pictureData(rgba, 2, 2)}})}, {},
                              {{"com.apple.QuartzCore.CALayer", {"0xL"}}});
    json layers = {{"com.apple.QuartzCore.CALayer", answers::group({answers::view("0xL", "_UIMultiLayer", {})})}};
    return {leaf, layers};
}

TEST(DebugHierarchyPictures, MultiLayerLeavesShowTheScreenshotInTheirOwnShape) {
    auto [leaf, layers] = multiLayerLeaf({1, 1, 2, 2});
    auto snapshot = parsedOnScreen({leaf}, layers);
    const auto& image = snapshot.nodes[1].image;
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelSize(), Size(2, 2));
    // Pixels 3…8 of the screenshot, sampled at the picture's two columns.
    EXPECT_EQ(pixel(*image, 0, 0)[0], 8 * 4);
    EXPECT_EQ(pixel(*image, 0, 0)[3], 255);
    EXPECT_EQ(pixel(*image, 1, 0)[3], 0);
    EXPECT_EQ(pixel(*image, 1, 1)[1], 4 * 7);

    // The own picture's first pixel is white; the screenshot's there isn't.
    auto firstRed = [](const ViewHierarchySnapshot& s) {
        return s.nodes[1].image ? int{pixel(*s.nodes[1].image, 0, 0)[0]} : -1;
    };
    auto [within, layersWithin] = multiLayerLeaf({8.1, 0, 2, 2});  // ends 0.3 pixels beyond the edge
    auto masked = parsedOnScreen({within}, layersWithin);
    EXPECT_EQ(firstRed(masked), 8 * 25);
    auto [beyond, layersBeyond] = multiLayerLeaf({8.34, 0, 2, 2});  // ends 1 pixel beyond
    EXPECT_EQ(firstRed(parsedOnScreen({beyond}, layersBeyond)), 255);
    EXPECT_EQ(firstRed(parsedOnScreen({leaf}, layers, nullptr)), 255);
}

TEST(ScreenCover, CountsWhatIsLeftUncovered) {
    EXPECT_FALSE(ViewHierarchyParser::ScreenCover::make(0, 10, 1));
    EXPECT_FALSE(ViewHierarchyParser::ScreenCover::make(10, 10, 0));
    auto cover = ViewHierarchyParser::ScreenCover::make(30, 60, 3);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->uncoveredPixels({0, 0, 30, 60}), 1800u);
    cover->fill({0, 0, 5, 20});
    EXPECT_EQ(cover->uncoveredPixels({0, 0, 30, 60}), 900u);
    EXPECT_EQ(cover->uncoveredPixels({15.7, 0, 5.9, 1}), 6u);  // columns 15 to 20, cut toward zero
    EXPECT_EQ(cover->uncoveredPixels(Rect::null()), 0u);

    // A half-transparent picture covers nothing until drawn twice over.
    RGBAImage faint{1, 1, {0, 0, 0, 255}};
    cover->draw(faint, {5, 0, 5, 20}, {0, 0, 10, 20}, 0.4);
    EXPECT_EQ(cover->uncoveredPixels({15, 0, 15, 60}), 900u);
    cover->draw(faint, {5, 0, 5, 20}, {0, 0, 10, 20}, 0.4);
    EXPECT_EQ(cover->uncoveredPixels({15, 0, 15, 60}), 0u);
}

}  // namespace
}  // namespace tolvane
