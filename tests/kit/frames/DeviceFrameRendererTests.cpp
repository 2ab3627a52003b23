/*
 * Checks how a frame built from a device model is packed into the vectors of four floats that a
 * kernel paints from, and how the renderer turns jobs into pictures. Models pass through
 * DeviceCatalog::frame and then DeviceFrameRenderer::parameters, and the packing tests compare the
 * resulting block slot by slot. The job tests call the shared renderer, also from several threads
 * at once, and compare its bytes with a plain pixel loop over DeviceFrameKernel. The layout is
 * shared by packer and kernel, so moving a slot means changing both and these indices together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "catalog/DeviceCatalog.h"
#include "foundation/TolvaneError.h"
#include "frames/DeviceFrame.h"
#include "frames/DeviceFrameKernel.h"
#include "frames/DeviceFrameRenderer.h"
#include "Deadlines.h"

using namespace tolvane;

namespace {

using M = DeviceModel;
using Layer = DeviceFrameRenderer::Layer;
using Job = DeviceFrameRenderer::Job;
using Pose = DeviceFrameRenderer::Pose;

// The four body corner radii differ, so a swapped pair shows in the packed block. The screen is
// centred, as 4 + 62 / 2 is half of 70 and 5 + 140 / 2 half of 150.
M phoneModel() {
    M model;
    model.name = "Test phone";
    model.finish = M::Finish::steel;
    model.edge = M::Edge::rounded;
    model.body = {70, 150, 8};
    model.bodyCorners = {10, 11, 12, 13};
    model.bodyExponent = 2.5;
    model.band = 0.8;
    model.screen = {4, 5, 62, 140};
    model.screenCorners = {8};
    model.screenExponent = 2.2;
    model.cutout = M::Cutout::hole({33, 8, 4, 5});
    model.accent = 0xFF0000;
    return model;
}

DeviceFrameParameters blockOf(const DeviceFrame& frame, const Layer& layer,
                              const std::optional<Pose>& pose = std::nullopt) {
    return DeviceFrameRenderer::parameters(frame, layer, 300, 200, pose, 4, {-40, -80});
}

// Rounds the expected doubles to float just as the block stores them, so that whole vectors can be
// compared exactly. An unrounded 0.1 would differ from the stored 0.1f.
std::array<float, 4> f4(double x, double y, double z, double w) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

TEST(DeviceFrameRendererColorTest, ColoursBecomeLinearLightPerChannel) {
    struct Case {
        std::uint32_t rgb;
        std::array<float, 3> linear;
    };
    const Case cases[] = {
        {0x808080, {0.21586f, 0.21586f, 0.21586f}},
        {0x000000, {0, 0, 0}},
        {0xFFFFFF, {1, 1, 1}},
        {0xFF0000, {1, 0, 0}},
        {0x00FF0A, {0, 1, 0.0030353f}},  // 10 / 255 lies on the straight part
        {0x0B0000, {0.0033465f, 0, 0}},  // 11 / 255 just past it
    };
    for (const auto& c : cases) {
        const auto got = DeviceFrameRenderer::linear(c.rgb);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], c.linear[k], 2e-5) << std::hex << c.rgb << " " << k;
        EXPECT_EQ(got[3], 0);
    }
}

TEST(DeviceFrameRendererParametersTest, TheBlockCarriesTheFrameVectorByVector) {
    M model = phoneModel();
    model.bezel = {{M::BezelFeature::Kind::speaker, M::Side::top, 0, 0.5, {10, 1}}};
    model.buttons = {{M::Side::right, 40, 20, 0.6, M::ButtonRole::side},
                     {M::Side::top, 10, 8, 0.4, M::ButtonRole::action}};
    const auto frame = DeviceCatalog::frame(model, M::Colorway{0xFFFFFF, 0x000000}, -1, false);
    const auto P = blockOf(frame, Layer::all());
    EXPECT_EQ(P[0], f4(300, 200, 4, 3));  // −1 turns are 3
    EXPECT_EQ(P[1], f4(-40, -80, 35, 75));
    EXPECT_EQ(P[2], f4(10, 11, 12, 13));
    EXPECT_EQ(P[3], f4(2.5, 0.8, 2, 450));     // rounded edge; 3 × the larger side
    EXPECT_EQ(P[4], f4(0.08, 0.10, 1.15, 0));  // steel
    EXPECT_EQ(P[5], f4(0, 0, 31, 70));
    EXPECT_EQ(P[6], f4(8, 8, 8, 8));
    EXPECT_EQ(P[7], f4(2.2, 3, 1, 2));
    // A hole: its centre and half its smaller side.
    EXPECT_EQ(P[8], f4(0, -64.5, 2, 0));
    EXPECT_EQ(P[9], f4(0, 0, 0, 0));
    EXPECT_EQ(P[10], f4(1, 1, 1, 0));
    EXPECT_EQ(P[11], f4(0, 0, 0, 0));
    const auto& speaker = frame.features[0];
    EXPECT_EQ(P[12], f4(1, speaker.center.x, speaker.center.y, 0));
    EXPECT_EQ(P[13], f4(speaker.half.width, speaker.half.height, speaker.radius, 0));
    const auto& side = frame.buttons[0];
    // Marks take two vectors each from 12 on, buttons two each from 28 on, in the frame's order.
    // Slot 1 of a button's second vector tells the side: 1 for the right here, 2 for the top
    // below.
    EXPECT_EQ(P[28], f4(side.center.x, side.center.y, side.half.width, side.half.height));
    // The thickness is the button's depth again; the kind its style.
    EXPECT_EQ(P[29], f4(side.radius, 1, 0.6, 0));
    const auto& action = frame.buttons[1];
    EXPECT_EQ(P[30], f4(action.center.x, action.center.y, action.half.width, action.half.height));
    EXPECT_EQ(P[31][1], 2);
    EXPECT_NEAR(P[31][2], 0.4, 1e-6);
    EXPECT_EQ(P[31][3], 2);  // accent-coloured
    EXPECT_EQ(P[50], f4(1, 0, 0, 0));
    // No guard, no pose, no wall.
    for (int k : {48, 49, 51, 52, 53, 54, 55, 56, 57}) EXPECT_EQ(P[k], f4(0, 0, 0, 0)) << k;
}

TEST(DeviceFrameRendererParametersTest, CutoutsAndFinishesHaveTheirCodes) {
    M model = phoneModel();
    // The island's centre in the body is (25 + 10, 6 + 3) = (35, 9). Less half the body, (35, 75),
    // that gives (0, −66), with half sizes 10 and 3.
    model.cutout = M::Cutout::island({25, 6, 20, 6});
    auto P = blockOf(DeviceCatalog::frame(model, std::nullopt, 0, false), Layer::all());
    EXPECT_EQ(P[7][1], 1);
    EXPECT_EQ(P[8], f4(0, -66, 10, 3));
    // A notch has no rectangle: its three numbers go to vector 9 while vector 8 stays zero, so the
    // code in vector 7 tells which of the two is filled.
    model.cutout = M::Cutout::notch(30, 26, 5);
    P = blockOf(DeviceCatalog::frame(model, std::nullopt, 0, false), Layer::all());
    EXPECT_EQ(P[7][1], 2);
    EXPECT_EQ(P[8], f4(0, 0, 0, 0));
    EXPECT_EQ(P[9], f4(30, 26, 5, 0));
    model.cutout = std::nullopt;
    P = blockOf(DeviceCatalog::frame(model, std::nullopt, 0, false), Layer::all());
    EXPECT_EQ(P[7][1], 0);

    struct Finish {
        M::Finish finish;
        std::array<float, 4> material;
    };
    const Finish finishes[] = {{M::Finish::aluminum, f4(0.32, 0.35, 1.0, 0)},
                               {M::Finish::steel, f4(0.08, 0.10, 1.15, 0)},
                               {M::Finish::titanium, f4(0.26, 0.30, 1.0, 0)},
                               {M::Finish::polishedTitanium, f4(0.12, 0.20, 1.10, 0)}};
    for (const auto& f : finishes) {
        model.finish = f.finish;
        EXPECT_EQ(blockOf(DeviceCatalog::frame(model, std::nullopt, 0, false), Layer::all())[4], f.material)
            << static_cast<int>(f.finish);
    }
}

TEST(DeviceFrameRendererParametersTest, LayersChooseTheButtonsThatAreSent) {
    M model = phoneModel();
    // Twelve buttons and nine marks are more than the block holds: vectors 12 to 27 have room for
    // eight marks and 28 to 47 for ten buttons, and the guard starts at 48.
    for (int i = 0; i < 12; ++i)
        model.buttons.push_back({M::Side::left, 10.0 + 10 * i, 6, 0.5, M::ButtonRole::volumeUp});
    for (int i = 0; i < 9; ++i)
        model.bezel.push_back({M::BezelFeature::Kind::camera, M::Side::top, -20.0 + 5 * i, 0.5, {1, 1}});
    const auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);

    // At most 8 marks and 10 buttons go; the counts say how many went.
    auto P = blockOf(frame, Layer::all());
    EXPECT_EQ(P[7][2], 8);
    EXPECT_EQ(P[7][3], 10);
    // Index 28 + 2 × 9 = 46 belongs to the last button sent. Button 9 starts at 100 mm and is 6
    // long, so its centre is 103 − 75 = 28, a whole number that float and double hold alike.
    EXPECT_EQ(P[46][1], frame.buttons[9].center.y);
    EXPECT_EQ(P[28 + 2 * 8][1], frame.buttons[8].center.y);
    EXPECT_EQ(P[12 + 2 * 7][1], frame.features[7].center.x);

    P = blockOf(frame, Layer::body());
    EXPECT_EQ(P[7][3], 0);
    EXPECT_EQ(P[10][3], 0);
    EXPECT_EQ(P[11][3], 0);

    P = blockOf(frame, Layer::button(3));
    // A layer of one button still sends all ten, so its number keeps its meaning as a place in
    // that list.
    EXPECT_EQ(P[7][3], 10);
    EXPECT_EQ(P[10][3], 3);
    EXPECT_EQ(P[11][3], 1);
}

TEST(DeviceFrameRendererParametersTest, APoseOfNineValuesTurnsTheJobAndAWallIsAlwaysPosed) {
    const auto frame = DeviceCatalog::frame(phoneModel(), std::nullopt, 0, false);
    // The nine values fill vectors 52 to 54 row by row with a 0 behind each three, the two points
    // share vector 55, and vector 56 starts with the eye's distance and a 1 that marks the block
    // as posed.
    const Pose pose{{0.9, 0, 0.1, 0, 1, 0, -0.1, 0, 0.9}, {1, 2}, {3, 4}, 500};
    auto P = blockOf(frame, Layer::all(), pose);
    EXPECT_EQ(P[52], f4(0.9, 0, 0.1, 0));
    EXPECT_EQ(P[53], f4(0, 1, 0, 0));
    EXPECT_EQ(P[54], f4(-0.1, 0, 0.9, 0));
    EXPECT_EQ(P[55], f4(1, 2, 3, 4));
    EXPECT_EQ(P[56], f4(500, 1, 0, 0));
    EXPECT_EQ(P[57], f4(0, 0, 0, 0));

    // Eight values: flat.
    Pose short8 = pose;
    short8.rotation.pop_back();
    P = blockOf(frame, Layer::all(), short8);
    for (int k = 52; k <= 56; ++k) EXPECT_EQ(P[k], f4(0, 0, 0, 0)) << k;

    // A wall without a pose: face on, the eye at the camera's distance.
    const auto wall = Layer::wall({-35, 10}, {-35, 40}, 8);
    P = blockOf(frame, wall);
    EXPECT_EQ(P[52], f4(1, 0, 0, 0));
    EXPECT_EQ(P[53], f4(0, 1, 0, 0));
    EXPECT_EQ(P[54], f4(0, 0, 1, 0));
    EXPECT_EQ(P[55], f4(0, 0, 0, 0));
    // With no pose given, the eye's distance is 3 × 150 = 450. The wall adds its own 1 and its
    // depth of 8 behind the mark for the pose, and its two ends fill vector 57.
    EXPECT_EQ(P[56], f4(450, 1, 1, 8));
    EXPECT_EQ(P[57], f4(-35, 10, -35, 40));
    P = blockOf(frame, wall, pose);
    EXPECT_EQ(P[56], f4(500, 1, 1, 8));
    EXPECT_EQ(P[52], f4(0.9, 0, 0.1, 0));
}

TEST(DeviceFrameRendererParametersTest, AGuardedWatchSendsItsGuardAndNotch) {
    M model = phoneModel();
    model.kind = M::Kind::watch;
    model.body = {40, 48, 12};
    model.screen = {4, 4, 32, 40};
    model.cutout = std::nullopt;
    // Half the body is (20, 24), so x 40 … 42 becomes 20 … 22, and the guard reaches 1 mm further
    // in: centre 20.5, half width 1.5. The crown runs from −12 to −4; the notch adds 0.35 at both
    // ends, hence 4.35 for half its height.
    model.crownGuard = M::Rect{40, 10, 2, 30};
    model.buttons = {{M::Side::right, 12, 8, 2.5, M::ButtonRole::digitalCrown}};
    auto frame = DeviceCatalog::frame(model, std::nullopt, 0, false);
    auto P = blockOf(frame, Layer::all());
    // Guard (19, −14, 3, 30); notch (19.95, −12.35, 3, 8.7).
    EXPECT_EQ(P[48], f4(20.5, 1, 1.5, 15));
    EXPECT_EQ(P[49], f4(0.9, 1, 1.05, 1));
    EXPECT_EQ(P[51], f4(21.45, -8, 1.5, 4.35));
    EXPECT_EQ(P[29][3], 1);  // a crown

    // Without a crown the notch goes too: its flag in vector 49 and its rectangle in vector 51
    // drop to zero although the model still has its guard.
    model.buttons.clear();
    P = blockOf(DeviceCatalog::frame(model, std::nullopt, 0, false), Layer::all());
    EXPECT_EQ(P[49][3], 0);
    EXPECT_EQ(P[51], f4(0, 0, 0, 0));
}

TEST(DeviceFrameRendererJobTest, JobsWithoutAPictureLeaveTheOthersAlone) {
    auto& renderer = DeviceFrameRenderer::shared();
    EXPECT_TRUE(renderer.isAvailable());
    EXPECT_EQ(&renderer, &DeviceFrameRenderer::shared());
    const auto frame = DeviceCatalog::frame(phoneModel(), std::nullopt, 0, false);
    const Job good{Layer::all(), 40, 60, 0.5, {-40, -60}};
    // The largest 64-bit integer times 2 overflows, so a check on the plain product of width and
    // height can't be relied on to refuse that job.
    const std::vector<Job> jobs{
        {Layer::all(), 0, 100, 1, {}},
        good,
        {Layer::all(), 100, -1, 1, {}},
        {Layer::all(), 8000, 8000, 1, {}},  // 64,000,000 pixels
        {Layer::all(), std::numeric_limits<std::int64_t>::max(), 2, 1, {}},
        good,
    };
    const auto images = renderer.render(frame, jobs);
    // Results keep the order and number of the jobs, and a refused job leaves a null pointer in
    // its place. The assertions on 1 and 5 end the test before a null picture is followed.
    ASSERT_EQ(images.size(), jobs.size());
    EXPECT_FALSE(images[0]);
    ASSERT_TRUE(images[1]);
    EXPECT_FALSE(images[2]);
    EXPECT_FALSE(images[3]);
    EXPECT_FALSE(images[4]);
    ASSERT_TRUE(images[5]);
    EXPECT_EQ(images[1]->width, 40);
    EXPECT_EQ(images[1]->height, 60);
    EXPECT_TRUE(images[1]->isValid());
    EXPECT_EQ(images[1]->pixels, images[5]->pixels);

    try {
        // For one picture the same refusal is an exception instead of a null result.
        renderer.render(frame, Layer::all(), 0, 100, 1, {});
        FAIL() << "rendered a picture without pixels";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "bad frame size");
        EXPECT_EQ(error.localizedMessage(), "bad frame size");
        EXPECT_FALSE(error.code());
    }
    const auto one = renderer.render(frame, Layer::all(), 40, 60, 0.5, {-40, -60});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pixels, images[1]->pixels);
}

TEST(DeviceFrameRendererJobTest, EveryRowOfEveryJobIsPaintedOnceWhateverThreadPaintsIt) {
    // One quarter turn lays the 70 × 150 body on its side, so its left edge is at x = −75. The
    // one-pixel job covers 1 / 2 = 0.5 mm, from −75.2 to −74.7, and so straddles that edge.
    const auto frame = DeviceCatalog::frame(phoneModel(), std::nullopt, 1, false);
    // Sizes that don't divide into the rows a thread takes, a lone pixel,
    // and jobs of several layers in one call.
    const std::vector<Job> jobs{
        {Layer::all(), 37, 29, 0.4, {-78, -38}},
        {Layer::body(), 1, 1, 2, {-75.2, 0}},
        {Layer::all(), 3, 61, 1.5, {-76, -20}},
        {Layer::all(), 45, 5, 0.6, {-78, -36}},
        {Layer::wall({-75, -10}, {-75, 10}, 8), 7, 9, 1, {}},
    };
    // The reference paints pixel by pixel on one thread. The 0xAB fill makes a byte that
    // renderPixel leaves unwritten stand out instead of passing for black or transparent.
    const auto expected = [&](const Job& job) {
        const DeviceFrameKernel kernel(DeviceFrameRenderer::parameters(
            frame, job.layer, job.pixelWidth, job.pixelHeight, job.pose, job.pixelsPerMM, job.origin));
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(job.pixelWidth * job.pixelHeight) * 4,
                                         0xAB);
        for (int y = 0; y < kernel.height(); ++y)
            for (int x = 0; x < kernel.width(); ++x)
                kernel.renderPixel(x, y, &pixels[(static_cast<std::size_t>(y) * kernel.width() + x) * 4]);
        return pixels;
    };
    // Several callers at once share nothing but the frame.
    std::vector<std::vector<std::shared_ptr<const RGBAImage>>> results(4);
    std::vector<tolvane::testing::EndingThread> callers;
    // Each thread writes its own element of results, which already has its final size; growing it
    // meanwhile would move the elements. The captured result names the element itself, so it stays
    // valid after the loop step ends.
    for (auto& result : results)
        callers.emplace_back([&] { result = DeviceFrameRenderer::shared().render(frame, jobs); });
    for (auto& caller : callers) caller.join();
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const auto want = expected(jobs[k]);
        for (const auto& result : results) {
            ASSERT_TRUE(result.at(k)) << k;
            EXPECT_EQ(result[k]->pixels, want) << k;
        }
    }
    // Something of the frame shows in each of the larger pictures.
    for (std::size_t k : {0u, 2u, 3u, 4u}) {
        int opaque = 0;
        for (std::size_t i = 3; i < results[0][k]->pixels.size(); i += 4)
            opaque += results[0][k]->pixels[i] == 255;
        EXPECT_GT(opaque, 0) << k;
    }
}

TEST(DeviceFrameRendererJobTest, LayersPoseAndJobsCompareByValue) {
    EXPECT_EQ(Layer::button(2), Layer::button(2));
    EXPECT_NE(Layer::button(2), Layer::button(3));
    EXPECT_NE(Layer::all(), Layer::body());
    EXPECT_EQ(Layer::wall({1, 2}, {3, 4}, 5), Layer::wall({1, 2}, {3, 4}, 5));
    EXPECT_NE(Layer::wall({1, 2}, {3, 4}, 5), Layer::wall({1, 2}, {3, 4}, 6));
    EXPECT_EQ(Layer::button(2).hashValue(), Layer::button(2).hashValue());
    EXPECT_NE(Layer::button(2).hashValue(), Layer::button(3).hashValue());
    const Job a{Layer::all(), 10, 20, 2, {1, 1}, Pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {}, {}, 300}};
    Job b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashValue(), b.hashValue());
    b.pose->eyeDistance = 301;
    EXPECT_NE(a, b);
    b = a;
    b.pose = std::nullopt;
    EXPECT_NE(a, b);
}

}  // namespace
