// Pictures of real frames, judged by their pixels against the geometry: the
// screen opening is clear, the body opaque, corners follow their radii and
// buttons stand out where they are. Each picture is kept as a PNG in the
// tests' output folder ($TEST_OUTPUT_DIR, else Testing/Artifacts/frames in
// the build folder) for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "TestSupport.h"
#include "catalog/DeviceCatalog.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameRenderer.h"
#include "frames/FrameResolution.h"
#include "media/ImageEncoding.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using Layer = DeviceFrameRenderer::Layer;
using Side = DeviceModel::Side;

fs::path artifactFolder() {
    if (const char* given = std::getenv("TEST_OUTPUT_DIR"); given && *given) return given;
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    const fs::path binDir = bin && *bin ? fs::path(bin) : fs::path(tolvane::testing::builtBinDir());
    return binDir.parent_path() / "Testing" / "Artifacts" / "frames";
}

// Kept with straight (not premultiplied) alpha, as PNG wants it.
void keep(const RGBAImage& picture, const std::string& name) {
    RGBAImage straight = picture;
    for (std::size_t i = 0; i < straight.pixels.size(); i += 4) {
        const unsigned alpha = straight.pixels[i + 3];
        if (alpha == 0 || alpha == 255) continue;
        for (std::size_t k = 0; k < 3; ++k)
            straight.pixels[i + k] = static_cast<std::uint8_t>(
                std::min(255u, (straight.pixels[i + k] * 255u + alpha / 2) / alpha));
    }
    const auto png = ImageEncoding::encode(straight, std::nullopt, std::nullopt, ImageType::png, 1);
    ASSERT_TRUE(png) << name;
    const fs::path folder = artifactFolder();
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

struct Pixel {
    int red = 0, green = 0, blue = 0, alpha = 0;
};

// A rendered picture of a frame's whole view bounds with 2 mm around them.
struct Picture {
    const DeviceFrame* frame = nullptr;
    double ppmm = 1;
    Point origin;
    std::shared_ptr<const RGBAImage> image;

    // The pixel under a point in view mm.
    Pixel atView(Point view) const {
        const int x = static_cast<int>(std::floor((view.x - origin.x) * ppmm));
        const int y = static_cast<int>(std::floor((view.y - origin.y) * ppmm));
        if (x < 0 || y < 0 || x >= image->width || y >= image->height) return {};
        const auto* p = &image->pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) +
                                        static_cast<std::size_t>(x)) *
                                       4];
        return {p[0], p[1], p[2], p[3]};
    }
    // The pixel under a point in frame mm.
    Pixel at(Point device) const { return atView(DeviceFrame::turn(device, frame->turns)); }
    // A distance of n pixels, in mm.
    double pixels(double n) const { return n / ppmm; }
};

Picture render(const DeviceFrame& frame, double ppmm, const Layer& layer = Layer::all()) {
    const Rect area = frame.viewBounds().insetBy(-2, -2);
    Picture picture{&frame, ppmm, area.origin, nullptr};
    picture.image = DeviceFrameRenderer::shared().render(
        frame, layer, static_cast<std::int64_t>(std::ceil(area.width() * ppmm)),
        static_cast<std::int64_t>(std::ceil(area.height() * ppmm)), ppmm, area.origin);
    return picture;
}

std::string describe(Point p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// Outward from the body, by side.
Point outward(Side side) {
    switch (side) {
        case Side::left:
            return {-1, 0};
        case Side::right:
            return {1, 0};
        case Side::top:
            return {0, -1};
        case Side::bottom:
            return {0, 1};
    }
    return {};
}

// Where a button leaves the body: the body's edge on its side, at the
// middle of its length.
Point edgeUnder(const DeviceFrame::Part& button, const DeviceFrame& frame) {
    const double hw = frame.bodySize.width / 2, hh = frame.bodySize.height / 2;
    switch (button.side) {
        case Side::left:
            return {-hw, button.center.y};
        case Side::right:
            return {hw, button.center.y};
        case Side::top:
            return {button.center.x, -hh};
        case Side::bottom:
            return {button.center.x, hh};
    }
    return {};
}

void expectScreenOpeningClear(const Picture& picture, const std::string& what) {
    const DeviceFrame& frame = *picture.frame;
    // Every pixel of the opening, free of cutout and corners, half a
    // millimetre in from its edges, lets the mirror show through.
    const Rect clear = frame.clearRect(0.5);
    ASSERT_GT(clear.width(), 1) << what;
    int blocked = 0, seen = 0;
    for (double y = clear.minY() + picture.pixels(1); y < clear.maxY() - picture.pixels(1);
         y += picture.pixels(1))
        for (double x = clear.minX() + picture.pixels(1); x < clear.maxX() - picture.pixels(1);
             x += picture.pixels(1)) {
            const Pixel p = picture.atView({x, y});
            ++seen;
            if (p.alpha != 0 || p.red != 0 || p.green != 0 || p.blue != 0) ++blocked;
        }
    EXPECT_GT(seen, 100) << what;
    EXPECT_EQ(blocked, 0) << what << ": pixels covering the screen opening";
}

void expectBodyOpaqueAroundTheScreen(const Picture& picture, const std::string& what) {
    const DeviceFrame& frame = *picture.frame;
    const double hw = frame.bodySize.width / 2, hh = frame.bodySize.height / 2;
    const Rect& s = frame.screen;
    // The middle of the bezel on each side, and a point just inside each
    // side's outline.
    const Point bezels[] = {{(-hw + s.minX()) / 2, s.midY()},
                            {(hw + s.maxX()) / 2, s.midY()},
                            {s.midX(), (-hh + s.minY()) / 2},
                            {s.midX(), (hh + s.maxY()) / 2}};
    for (const Point p : bezels) EXPECT_EQ(picture.at(p).alpha, 255) << what << " bezel at " << describe(p);
    // Black glass reads black under the studio's dark centre: half way from
    // the band's inner edge (past the gap) to the screen, on the left.
    const double glassFrom = frame.band + 0.08, screenFrom = s.minX() + hw;
    if (screenFrom - glassFrom > picture.pixels(4)) {
        const Point glass{-hw + (glassFrom + screenFrom) / 2, s.midY()};
        const Pixel pixel = picture.at(glass);
        EXPECT_EQ(pixel.alpha, 255) << what;
        EXPECT_LT(std::max({pixel.red, pixel.green, pixel.blue}), 60)
            << what << " glass at " << describe(glass);
    }
    const double in = picture.pixels(1.5);
    const Point edges[] = {
        {-hw + in, s.midY()}, {hw - in, s.midY()}, {s.midX(), -hh + in}, {s.midX(), hh - in}};
    for (const Point p : edges) EXPECT_EQ(picture.at(p).alpha, 255) << what << " band at " << describe(p);
    // Far outside: nothing at all.
    const Pixel corner = picture.atView(picture.origin);
    EXPECT_EQ(corner.alpha + corner.red + corner.green + corner.blue, 0) << what;
}

void expectCornersFollowTheirRadii(const Picture& picture, const std::string& what) {
    const DeviceFrame& frame = *picture.frame;
    const double hw = frame.bodySize.width / 2, hh = frame.bodySize.height / 2;
    const Point signs[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const double n = frame.bodyExponent;
    const double step = picture.pixels(1.5);
    for (std::size_t i = 0; i < 4; ++i) {
        const Point s = signs[i];
        const double r = std::min({frame.bodyCorners[i], hw, hh});
        ASSERT_GT(r * (1 - std::pow(2.0, -1 / n)), picture.pixels(4))
            << what << ": corner " << i << " too tight to see";
        // The point of the corner's arc on its diagonal: |x|^n + |y|^n = r^n.
        const double d = r * std::pow(2.0, -1 / n);
        const Point arc{s.x * (hw - r + d), s.y * (hh - r + d)};
        const Point inside{arc.x - s.x * step, arc.y - s.y * step};
        const Point outside{arc.x + s.x * step, arc.y + s.y * step};
        EXPECT_EQ(picture.at(inside).alpha, 255)
            << what << " corner " << i << " inside at " << describe(inside);
        EXPECT_EQ(picture.at(outside).alpha, 0)
            << what << " corner " << i << " outside at " << describe(outside);
        // The square corner of the body's box is cut away.
        const Point box{s.x * (hw - step), s.y * (hh - step)};
        EXPECT_EQ(picture.at(box).alpha, 0) << what << " corner " << i << " box at " << describe(box);
    }
}

// The camera cutout is drawn over the screen: dark and opaque in its
// middle, with the screen clear again just below it.
void expectCutoutCovered(const Picture& picture, const std::string& what) {
    const DeviceFrame& frame = *picture.frame;
    const auto& shape = frame.cutout.shape;
    std::optional<Point> middle;
    double bottom = 0;
    if (auto island = std::get_if<DeviceFrame::Cutout::Island>(&shape)) {
        middle = island->rect.center();
        bottom = island->rect.maxY();
    } else if (auto hole = std::get_if<DeviceFrame::Cutout::Hole>(&shape)) {
        middle = hole->rect.center();
        bottom = hole->rect.maxY();
    } else if (auto notch = std::get_if<DeviceFrame::Cutout::Notch>(&shape)) {
        middle = Point{frame.screen.midX(), frame.screen.minY() + notch->depth / 2};
        bottom = frame.screen.minY() + notch->depth;
    }
    if (!middle) return;
    const Pixel pixel = picture.at(*middle);
    EXPECT_EQ(pixel.alpha, 255) << what << " cutout at " << describe(*middle);
    EXPECT_LT(std::max({pixel.red, pixel.green, pixel.blue}), 60)
        << what << " cutout at " << describe(*middle);
    const Point below{middle->x, bottom + picture.pixels(2.5)};
    EXPECT_EQ(picture.at(below).alpha, 0) << what << " below the cutout at " << describe(below);
}

// The middle of where a button stands out of the body, and a point just
// beyond its tip.
struct ButtonProbe {
    Point middle;
    Point beyond;
};

ButtonProbe probe(const DeviceFrame::Part& button, const DeviceFrame& frame, const Picture& picture) {
    const Point edge = edgeUnder(button, frame);
    const Point out = outward(button.side);
    const double beyond = button.depth + picture.pixels(1.5);
    return {{edge.x + out.x * button.depth / 2, edge.y + out.y * button.depth / 2},
            {edge.x + out.x * beyond, edge.y + out.y * beyond}};
}

bool insideGuard(const DeviceFrame& frame, Point p) {
    return frame.crownGuard && frame.crownGuard->insetBy(-0.5, -0.5).contains(p);
}

void expectButtonsStandOut(const Picture& picture, const std::string& what) {
    const DeviceFrame& frame = *picture.frame;
    ASSERT_FALSE(frame.buttons.empty()) << what;
    for (std::size_t i = 0; i < frame.buttons.size(); ++i) {
        const auto& button = frame.buttons[i];
        const ButtonProbe at = probe(button, frame, picture);
        // A button at least two pixels deep covers the middle pixel whole.
        const int middle = picture.at(at.middle).alpha;
        if (button.depth * picture.ppmm >= 2) {
            EXPECT_EQ(middle, 255) << what << " button " << i << " at " << describe(at.middle);
        } else {
            EXPECT_GT(middle, 0) << what << " button " << i << " at " << describe(at.middle);
        }
        if (!insideGuard(frame, at.beyond)) {
            EXPECT_EQ(picture.at(at.beyond).alpha, 0)
                << what << " beyond button " << i << " at " << describe(at.beyond);
        }
    }
}

// No channel exceeds its pixel's alpha: premultiplied, as the compositor
// blends it.
void expectPremultiplied(const RGBAImage& image, const std::string& what) {
    int over = 0, partial = 0;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const int alpha = image.pixels[i + 3];
        partial += alpha > 0 && alpha < 255;
        for (std::size_t k = 0; k < 3; ++k) over += image.pixels[i + k] > alpha;
    }
    EXPECT_GT(partial, 0) << what << ": no edge is smoothed";
    EXPECT_EQ(over, 0) << what << ": channels above their alpha";
}

struct Family {
    std::string name;
    DeviceFrame frame;
    double scales[2];
};

std::vector<Family> families() {
    const auto catalogued = [](const std::string& productType, std::int64_t turns = 0) {
        auto model = DeviceCatalog::model(productType);
        EXPECT_TRUE(model) << productType;
        return DeviceCatalog::frame(*model, model->colors.begin()->second, turns, false);
    };
    return {
        {"iPhone16Pro", catalogued("iPhone17,1"), {2.5, 5}},
        {"iPad10", catalogued("iPad13,18"), {1.25, 2.5}},
        {"Pixel9", catalogued("Pixel 9"), {2.5, 5}},
        {"iPhone11", catalogued("iPhone12,1"), {2.5, 4}},
        {"WatchUltra2", catalogued("Watch7,5"), {5, 8}},
        {"WatchSeries10", catalogued("Watch7,9", 2), {5, 8}},
        {"GenericPhone",
         DeviceCatalog::frame(std::nullopt, std::nullopt, false, Size{1080, 2340}, std::nullopt, false,
                              std::nullopt, std::nullopt, std::nullopt, false),
         {2.5, 5}},
        {"GenericAndroidLandscape",
         DeviceCatalog::frame(std::string("XQ-0000"), std::nullopt, false, Size{2400, 1080}, 1, true,
                              std::nullopt, std::nullopt, std::nullopt, false),
         {2.5, 4}},
    };
}

TEST(DeviceFramePictureTest, EachFamilyIsOpaqueWhereItsBodyIsAndClearInItsScreen) {
    for (const auto& family : families()) {
        for (double scale : family.scales) {
            const std::string what = fmt::format("{}@{}", family.name, scale);
            const Picture picture = render(family.frame, scale);
            ASSERT_TRUE(picture.image) << what;
            keep(*picture.image, what);
            expectPremultiplied(*picture.image, what);
            expectScreenOpeningClear(picture, what);
            expectBodyOpaqueAroundTheScreen(picture, what);
            expectCornersFollowTheirRadii(picture, what);
            expectCutoutCovered(picture, what);
            expectButtonsStandOut(picture, what);
        }
    }
}

TEST(DeviceFramePictureTest, AWatchsCrownGuardIsBodyAndItsCrownStandsBeyondIt) {
    const auto model = DeviceCatalog::model(std::string("Watch7,5"));
    ASSERT_TRUE(model && model->crownGuard);
    const auto frame = DeviceCatalog::frame(*model, std::nullopt, 0, false);
    ASSERT_TRUE(frame.crownGuard && frame.crownGuardNotch);
    const Picture picture = render(frame, 10);
    const Rect guard = *frame.crownGuard;
    const double hw = frame.bodySize.width / 2;
    // Along the guard, clear of the notch and of the buttons' rows.
    const double y = guard.maxY() - 1.5;
    for (const auto& button : frame.buttons)
        ASSERT_FALSE(button.rect().insetBy(0, -0.3).contains(Point{hw + 0.5, y}));
    EXPECT_EQ(picture.at({hw + 1.0, y}).alpha, 255);
    EXPECT_EQ(picture.at({guard.maxX() + picture.pixels(2), y}).alpha, 0);
    // The crown stands past the guard inside its notch.
    const auto crown = std::find_if(frame.buttons.begin(), frame.buttons.end(), [](const auto& part) {
        return part.kind == rawValue(DeviceFrame::ButtonStyle::crown);
    });
    ASSERT_NE(crown, frame.buttons.end());
    EXPECT_EQ(picture.at({guard.maxX() + 0.3, crown->center.y}).alpha, 255);
}

TEST(DeviceFramePictureTest, LayersSplitTheBodyFromItsButtons) {
    const auto model = DeviceCatalog::model(std::string("iPhone17,1"));
    ASSERT_TRUE(model);
    const auto frame = DeviceCatalog::frame(*model, std::nullopt, 0, false);
    const double ppmm = 5;
    const Picture all = render(frame, ppmm);
    const Picture body = render(frame, ppmm, Layer::body());
    const Picture first = render(frame, ppmm, Layer::button(0));
    keep(*body.image, "iPhone16Pro-body");
    keep(*first.image, "iPhone16Pro-button0");
    const Point bezel{(-frame.bodySize.width / 2 + frame.screen.minX()) / 2, frame.screen.midY()};
    EXPECT_EQ(body.at(bezel).alpha, 255);
    EXPECT_EQ(first.at(bezel).alpha, 0);
    EXPECT_EQ(first.at(Point{0, 0}).alpha, 0);
    // The body layer has no button; one button's layer no other one.
    ASSERT_GE(frame.buttons.size(), 2u);
    for (std::size_t i = 0; i < frame.buttons.size(); ++i) {
        const ButtonProbe at = probe(frame.buttons[i], frame, all);
        EXPECT_EQ(all.at(at.middle).alpha, 255) << i;
        EXPECT_EQ(body.at(at.middle).alpha, 0) << i;
        EXPECT_EQ(first.at(at.middle).alpha, i == 0 ? 255 : 0) << i;
    }

    // Each button alone, as the overlay renders it: a small picture around
    // it, drawn as in the whole picture, the body's area left transparent.
    std::vector<DeviceFrameRenderer::Job> jobs;
    std::vector<Rect> areas;
    for (std::size_t i = 0; i < frame.buttons.size(); ++i) {
        // On the whole picture's pixel grid, so that pixels compare one to one.
        const Rect around = frame.buttons[i].rect().insetBy(-2, -2);
        const Rect area(all.origin.x + std::floor((around.minX() - all.origin.x) * ppmm) / ppmm,
                        all.origin.y + std::floor((around.minY() - all.origin.y) * ppmm) / ppmm,
                        around.width(), around.height());
        areas.push_back(area);
        jobs.push_back({Layer::button(static_cast<std::int64_t>(i)),
                        static_cast<std::int64_t>(area.width() * ppmm),
                        static_cast<std::int64_t>(area.height() * ppmm), ppmm, area.origin});
    }
    const auto images = DeviceFrameRenderer::shared().render(frame, jobs);
    for (std::size_t i = 0; i < frame.buttons.size(); ++i) {
        ASSERT_TRUE(images[i]) << i;
        const Picture alone{&frame, ppmm, areas[i].origin, images[i]};
        const auto& button = frame.buttons[i];
        const ButtonProbe at = probe(button, frame, all);
        const Pixel a = all.at(at.middle), b = alone.at(at.middle);
        EXPECT_EQ(b.alpha, 255) << i;
        EXPECT_NEAR(a.red, b.red, 2) << i;
        EXPECT_NEAR(a.green, b.green, 2) << i;
        EXPECT_NEAR(a.blue, b.blue, 2) << i;
        // A millimetre into the body from where the button leaves it.
        const Point edge = edgeUnder(button, frame), out = outward(button.side);
        const Point inBody{edge.x - out.x, edge.y - out.y};
        EXPECT_EQ(all.at(inBody).alpha, 255) << i;
        EXPECT_EQ(alone.at(inBody).alpha, 0) << i;
    }
    // Away from the buttons, the body layer is the whole picture.
    const auto rows = static_cast<std::ptrdiff_t>(4 * body.image->width * 5 * ppmm);
    EXPECT_EQ(std::vector<std::uint8_t>(body.image->pixels.begin(), body.image->pixels.begin() + rows),
              std::vector<std::uint8_t>(all.image->pixels.begin(), all.image->pixels.begin() + rows));
}

TEST(DeviceFramePictureTest, AWallFacetIsOpaqueMetalInTheBandsColour) {
    const auto model = DeviceCatalog::model(std::string("iPhone17,1"));
    ASSERT_TRUE(model);
    const auto frame = DeviceCatalog::frame(*model, DeviceModel::Colorway{0xB02020, 0x000000}, 0, false);
    const double hw = frame.bodySize.width / 2;
    const auto wall = Layer::wall({hw, -20}, {hw, 20}, frame.depth);
    const auto image = DeviceFrameRenderer::shared().render(frame, wall, 40, 200, 5, {0, 0});
    keep(*image, "iPhone16Pro-wall");
    long red = 0, green = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        ASSERT_EQ(image->pixels[i + 3], 255) << "pixel " << i / 4;
        red += image->pixels[i];
        green += image->pixels[i + 1];
    }
    // A red band gives a red wall.
    EXPECT_GT(red, 2 * green);
}

TEST(DeviceFramePictureTest, APoseLightsTheFrameAnewWithoutMovingItsOutline) {
    const auto model = DeviceCatalog::model(std::string("Pixel 9"));
    ASSERT_TRUE(model);
    const auto frame = DeviceCatalog::frame(*model, std::nullopt, 0, false);
    // Turned 20° about the vertical axis.
    const double c = std::cos(0.35), s = std::sin(0.35);
    const DeviceFrameRenderer::Pose pose{{c, 0, s, 0, 1, 0, -s, 0, c}, {0, 0}, {0, 0}, 400};
    const Rect area = frame.viewBounds().insetBy(-2, -2);
    const double ppmm = 5;
    const DeviceFrameRenderer::Job flat{Layer::all(), static_cast<std::int64_t>(area.width() * ppmm),
                                        static_cast<std::int64_t>(area.height() * ppmm), ppmm, area.origin};
    auto posed = flat;
    posed.pose = pose;
    // Not turned, with the eye where the flat picture's camera is: the flat
    // picture again.
    auto still = flat;
    still.pose = DeviceFrameRenderer::Pose{{1, 0, 0, 0, 1, 0, 0, 0, 1},
                                           {0, 0},
                                           {0, 0},
                                           3 * std::max(frame.bodySize.width, frame.bodySize.height)};
    const auto images = DeviceFrameRenderer::shared().render(frame, {flat, posed, still});
    ASSERT_TRUE(images[0] && images[1] && images[2]);
    int largest = 0;
    for (std::size_t i = 0; i < images[0]->pixels.size(); ++i)
        largest = std::max(largest, std::abs(images[0]->pixels[i] - images[2]->pixels[i]));
    EXPECT_LE(largest, 1);
    keep(*images[1], "Pixel9-posed");
    // The same outline (the pose lights, it does not move), other light.
    const Picture b{&frame, ppmm, area.origin, images[1]};
    EXPECT_EQ(b.at({0, 0}).alpha, 0);
    EXPECT_EQ(b.at(Point{-frame.bodySize.width / 2 + 0.5, 0}).alpha, 255);
    EXPECT_NE(images[0]->pixels, images[1]->pixels);
    int alphaDiffers = 0;
    for (std::size_t i = 3; i < images[0]->pixels.size(); i += 4)
        alphaDiffers += images[0]->pixels[i] != images[1]->pixels[i];
    EXPECT_EQ(alphaDiffers, 0);
}

}  // namespace
