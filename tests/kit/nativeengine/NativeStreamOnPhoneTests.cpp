// The real-device engine streaming the virtual iPhone over its usbmuxd: the
// session's reports take the status to streaming with input ready, the
// session's pictures are decoded into the surface as the device shows its
// screen, and the device's display reports give the shown display's size
// and, once the device turns, its rotation.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "PhonePictures.h"
#include "EngineOnPhone.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devices/DeviceRecord.h"
#include "mirror/SampleBufferSurface.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using Phase = EngineStatus::Phase;
using tolvane::testing::EngineOnPhone;
using tolvane::testing::waitUntil;

TEST(NativeStreamOnPhone, TheSessionsReportsAndPicturesMakeALiveMirror) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;

    const auto status = on.engine->status();
    EXPECT_EQ(status.message, "Live");
    EXPECT_FALSE(status.issue);
    EXPECT_EQ(on.engine->currentLink(), "USB");
    const auto stream = on.engine->streamInfo();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->codec, VideoCodec::hevc);
    EXPECT_GT(stream->width, 0);
    EXPECT_EQ(status.mirrorPath, "CoreDevice " + status.codec + " \u00B7 USB");
    EXPECT_EQ(status.mirrorQuality, stream->summary());

    // The phases the session went through, in order, to streaming.
    std::vector<Phase> phases;
    for (const auto& told : on.published())
        if (phases.empty() || phases.back() != told.phase) phases.push_back(told.phase);
    EXPECT_EQ(phases.front(), Phase::connecting);
    EXPECT_EQ(phases.back(), Phase::streaming);

    // The decoded picture is the device's screen.
    ASSERT_TRUE(waitUntil([&] { return on.engine->video()->frameSerial() > 0; }, std::chrono::seconds(60)));
    const auto picture = on.engine->video()->snapshot();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, stream->width);
    EXPECT_EQ(picture->height, stream->height);
    tolvane::testing::TempDir folder;
    EXPECT_LT(tolvane::testing::blockDifference(*picture, tolvane::testing::phoneScreenshot(on.phone, folder)), 12.0);

    // A picture asked for again comes.
    const double asked = hostMediaTime();
    on.engine->refreshPicture();
    EXPECT_TRUE(on.engine->waitForPicture(asked, 30));
}

TEST(NativeStreamOnPhone, AStillScreenSendsNoFramesAndAChangeSendsOne) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    // Once the first pictures have come and the screen stands still, the
    // device sends nothing, as a real device does, so a still screen reads
    // as one.
    ASSERT_TRUE(waitUntil([&] { return on.engine->video()->frameSerial() > 0 && on.engine->pictureAge() >= 1; },
                          std::chrono::seconds(60)));
    const auto still = on.engine->video()->frameSerial();
    EXPECT_FALSE(waitUntil([&] { return on.engine->video()->frameSerial() > still; }, std::chrono::seconds(3)))
        << "a still screen sent frames";
    // What the screen shows changes: a picture comes.
    ASSERT_EQ(on.phone.control("launch com.vantorel.tolvane.testapp").rfind("ok", 0), 0u);
    EXPECT_TRUE(waitUntil([&] { return on.engine->video()->frameSerial() > still; }, std::chrono::seconds(30)));
}

TEST(NativeStreamOnPhone, DisplayReportsGiveTheShownDisplaysSizeAndRotation) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;

    const auto report = on.engine->request({{"op", "display_info"}}, 30).json;
    ASSERT_TRUE(report.contains("displays")) << report.dump();
    const auto& panel = report["displays"][0];
    const Size pixels{panel["nativeSize"][0].get<double>(), panel["nativeSize"][1].get<double>()};
    ASSERT_TRUE(waitUntil([&] { return on.engine->displayInfo().pixels == pixels; }, std::chrono::seconds(30)));
    const auto shown = on.engine->displayInfo();
    EXPECT_EQ(shown.rotation, "rot0");
    EXPECT_EQ(shown.id, panel["displayId"].get<std::int64_t>());
    EXPECT_EQ(on.engine->video()->displayPixels(), pixels);
    EXPECT_EQ(on.engine->orientationTurns(), 0);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 0);

    // The device turns: the display watch reads the new report.
    const auto keyFrames = on.bridge.calls("keyframe").size();
    on.engine->request({{"op", "set_orientation"}, {"orientation", "landscapeRight"}}, 30);
    ASSERT_TRUE(waitUntil([&] { return on.engine->displayInfo().rotation == "rot90"; }, std::chrono::seconds(30)));
    EXPECT_EQ(on.engine->orientationTurns(), 1);
    EXPECT_EQ(on.engine->video()->quarterTurns(), 1);
    EXPECT_GT(on.bridge.calls("keyframe").size(), keyFrames);
}

}  // namespace
}  // namespace tolvane
