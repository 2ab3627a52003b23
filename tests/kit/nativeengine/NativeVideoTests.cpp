// The engine's side of the screen stream, fed through the video callback it
// gave the bridge: pictures in a codec it can't decode are counted and
// dropped with one log line, a picture that fails to decode asks for a key
// frame, and the picture's freshness follows the last shown frame and the
// last failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "GrayBuffers.h"
#include "LoggedErrors.h"
#include "QuietSession.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "mirror/SampleBufferSurface.h"
#include "screens/VideoEncoder.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::QuietSession;

// An H.264 picture (an IDR slice) without the parameter sets it needs.
const std::vector<std::uint8_t> sliceWithoutParameterSets{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

void showFrame(const QuietSession& s) {
    const auto shown = s.engine->video()->frameSerial();
    s.engine->video()->enqueue(tolvane::testing::grayBuffer(64, 128, 100), std::nullopt);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return s.engine->video()->frameSerial() > shown; },
                                            std::chrono::seconds(30)));
}

TEST(NativeVideo, PicturesInAnUnknownCodecAreCountedAndDroppedWithOneLine) {
    tolvane::testing::NoDeviceAround around;
    tolvane::testing::ScopedManualClock clock;  // the last second stays the last second
    QuietSession s;
    tolvane::testing::LoggedErrors errors;
    const std::vector<std::uint8_t> unit(300, 0x42);
    s.video(unit, 1000, 3);
    s.video(unit, 4000, 3);
    s.video(std::vector<std::uint8_t>(100, 0x42), 7000, 7);
    EXPECT_EQ(s.engine->bytesPerSecond(), 700);
    std::size_t dropped = 0;
    for (const auto& line : errors.lines()) dropped += line.find("which this build doesn't decode") != std::string::npos;
    EXPECT_EQ(dropped, 1u) << ::testing::PrintToString(errors.lines());
    EXPECT_EQ(errors.lines().front(), "[" + s.engine->device().logTag() +
                                          "] native: video in codec 3, which this build doesn't decode: dropped");
    EXPECT_TRUE(s.bridge.calls("keyframe").empty());
    EXPECT_EQ(s.engine->video()->frameSerial(), 0u);
    // A second later the bytes no longer count.
    clock->advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(s.engine->bytesPerSecond(), 0);
}

TEST(NativeVideo, AFailedDecodeAsksForAKeyFrameAndHoldsThePictureFreshForFourSeconds) {
    tolvane::testing::NoDeviceAround around;
    tolvane::testing::ScopedManualClock clock;
    QuietSession s;
    EXPECT_TRUE(std::isinf(s.engine->pictureAge()));
    EXPECT_EQ(s.engine->frozenSeconds(), 0);
    showFrame(s);
    clock->advance(std::chrono::seconds(1));
    EXPECT_NEAR(s.engine->pictureAge(), 1.0, 1e-6);

    s.video(sliceWithoutParameterSets, 0, 2);
    ASSERT_TRUE(s.bridge.waitFor("keyframe", 1));
    struct Moment {
        double advance;
        double age;
        double frozen;
    };
    // Seconds after the failure: the picture counts as new for 4 s, while
    // the time it has stood still grows.
    const Moment moments[] = {{0, 0, 0}, {2, 0, 2}, {1.5, 0, 3.5}, {1, 5.5, 4.5}};
    double since = 0;
    for (const auto& m : moments) {
        clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(m.advance)));
        since += m.advance;
        SCOPED_TRACE(since);
        EXPECT_NEAR(s.engine->pictureAge(), m.age, 1e-6);
        EXPECT_NEAR(s.engine->frozenSeconds(), m.frozen, 1e-6);
    }
    // A frame after the failure ends the freeze.
    showFrame(s);
    EXPECT_EQ(s.engine->frozenSeconds(), 0);
    EXPECT_NEAR(s.engine->pictureAge(), 0, 1e-6);

    s.engine->refreshPicture();
    EXPECT_EQ(s.bridge.calls("keyframe").size(), 2u);
}

TEST(NativeVideo, WaitingForAPictureSeesOnlyAFrameAfterTheMoment) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    showFrame(s);
    // No newer frame: false once the wait has run out.
    const double began = hostMediaTime();
    EXPECT_FALSE(s.engine->waitForPicture(began, 0.3));
    EXPECT_GE(hostMediaTime() - began, 0.3);

    const double since = hostMediaTime();
    auto waiting = Task<bool>::spawn([&] { return s.engine->waitForPicture(since, 60); });
    showFrame(s);
    EXPECT_TRUE(tolvane::testing::within(waiting));
    EXPECT_GE(hostMediaTime() - since, 0.3);  // the frame stood for 0.3 s first
}

// One key frame of a picture painted in one gray, in that codec.
std::vector<std::uint8_t> grayKeyFrame(screens::VideoEncoder::Codec codec, int width, int height, std::uint8_t gray) {
    screens::VideoEncoder encoder({.codec = codec, .width = width, .height = height});
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, gray);
    std::vector<std::uint8_t> unit;
    for (const auto& packet : encoder.encode(width, height, pixels, 0, true))
        unit.insert(unit.end(), packet.bytes.begin(), packet.bytes.end());
    return unit;
}

TEST(NativeVideo, PicturesAreDecodedIntoTheSurfaceAcrossACodecSwitch) {
    tolvane::testing::NoDeviceAround around;
    using Codec = screens::VideoEncoder::Codec;
    struct Step {
        const char* name;
        Codec codec;
        std::uint32_t code;
        int width;
        int height;
        std::uint8_t gray;
    };
    const Step steps[] = {
        {"HEVC", Codec::Hevc, 1, 96, 160, 40},
        {"then H.264", Codec::H264, 2, 128, 192, 220},
        {"HEVC again", Codec::Hevc, 1, 96, 160, 130},
    };
    QuietSession s;
    s.event(9, 90000, "");
    std::uint32_t rtp = 1000;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto shown = s.engine->video()->frameSerial();
        s.video(grayKeyFrame(step.codec, step.width, step.height, step.gray), rtp, step.code);
        rtp += 3000;
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return s.engine->video()->frameSerial() > shown; },
                                                std::chrono::seconds(30)));
        const auto picture = s.engine->video()->snapshot();
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, step.width);
        EXPECT_EQ(picture->height, step.height);
        const std::size_t middle = (static_cast<std::size_t>(step.height / 2) * step.width + step.width / 2) * 4;
        // Within what the streams' colour ranges move a gray.
        EXPECT_NEAR(picture->pixels[middle], step.gray, 20);
    }
    EXPECT_TRUE(s.bridge.calls("keyframe").empty());  // nothing failed to decode
}

}  // namespace
}  // namespace tolvane
