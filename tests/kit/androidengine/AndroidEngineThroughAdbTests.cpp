// The Android engine's session end to end: Debian's adb server, the virtual
// phone playing the mirroring server, the engine's own transport, decoder
// and surface; pictures compared with the phone's screencap, settings
// judged by the phone's own answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "AdbClient.h"
#include "AndroidEngineThroughAdb.h"
#include "LoggedErrors.h"
#include "MirrorPictures.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADBCommands.h"
#include "android/AndroidSettingsMemory.h"
#include "android/ScrcpyConnection.h"
#include "androidengine/AndroidEngine.h"
#include "foundation/UserDefaults.h"
#include "media/ImageEncoding.h"
#include "mirror/SampleBufferSurface.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineThroughAdb;
using tolvane::testing::meanDifference;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::VirtualAndroidPhone;
using tolvane::testing::waitUntil;
using Phase = EngineStatus::Phase;

namespace {

// This process's resident memory in bytes.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The mean difference per colour channel between a decoded BGRA picture and
// an RGBA one, over a grid of 32 x 32 of their pixels: the quick look of a
// test that follows many pictures.
double sampledDifference(const PixelBuffer& bgra, const RGBAImage& rgba) {
    if (bgra.width != rgba.width || bgra.height != rgba.height) return 255;
    double total = 0;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const int x = bgra.width * (2 * j + 1) / 64, y = bgra.height * (2 * i + 1) / 64;
            const auto* a = bgra.row(y) + 4 * x;
            const auto* b = rgba.pixels.data() + std::size_t(y) * rgba.bytesPerRow() + 4 * std::size_t(x);
            total += std::abs(a[2] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[0] - b[2]);
        }
    return total / (32 * 32 * 3);
}

TEST_F(AndroidEngineThroughAdb, MirrorsThePhoneLive) {
    // Automatic rotation off, so that the device's own turns are known.
    shell("settings put system accelerometer_rotation 0; settings put system user_rotation 0");
    const auto density = lastIntegerValue(shell("wm density"));
    ASSERT_TRUE(density);
    auto mirror = engine();
    mirror->start();

    auto status = mirror->status();
    ASSERT_EQ(status.phase, Phase::streaming) << status.message;
    EXPECT_EQ(status.message, "Live");
    EXPECT_TRUE(status.inputReady);
    EXPECT_EQ(status.mirrorPath, "scrcpy over Wi-Fi");
    EXPECT_EQ(status.codec, "H.264");
    // The quality comes with the video's first size, which may follow "Live".
    EXPECT_TRUE(waitUntil([&] { return mirror->status().mirrorQuality == "H.264 · 1080×2424"; }))
        << mirror->status().mirrorQuality;
    EXPECT_EQ(mirror->status().message, "Live");
    const auto first = seen().front();
    EXPECT_EQ(first.phase, Phase::connecting);
    EXPECT_EQ(first.message, "Connecting to Test Pixel…");

    // Decoded pictures reach the surface and show what the phone shows.
    const auto video = mirror->video();
    ASSERT_TRUE(waitUntil([&] { return video->latest() != nullptr; }, std::chrono::seconds(30)));
    auto png = ADBCommands().execOut("screencap -p", phone.serial(), 30);
    auto still = ImageEncoding::decodePNG(png);
    ASSERT_TRUE(still);
    EXPECT_LT(meanDifference(*video->latest(), *still), 4.0);

    // The display was read at the start: the video is the screen's own size.
    EXPECT_EQ(mirror->orientationTurns(), 0);
    EXPECT_EQ(mirror->deviceTurns(), 0);
    ASSERT_TRUE(mirror->pointScale());
    EXPECT_DOUBLE_EQ(*mirror->pointScale(), double(*density) / 160);

    mirror->stop();
    EXPECT_EQ(mirror->status().phase, Phase::stopped);
    EXPECT_EQ(mirror->status().message, "Stopped");
    EXPECT_TRUE(mirror->released(6));
}

TEST_F(AndroidEngineThroughAdb, APhoneThatGoesAwayFailsTheMirror) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    tolvane::testing::LoggedErrors errors;
    phone.end();
    ASSERT_TRUE(waitUntil([&] { return mirror->status().phase == Phase::failed; }, std::chrono::seconds(30)));
    const auto status = mirror->status();
    EXPECT_TRUE(status.message.starts_with("The mirror ended") ||
                status.message.starts_with("The mirror's control channel closed"))
        << status.message;
    EXPECT_FALSE(status.inputReady);
    // Nothing later brings it back.
    mirror->videoSizeChanged(1080, 2424);
    EXPECT_EQ(mirror->status().phase, Phase::failed);
    mirror->stop();
    EXPECT_EQ(mirror->status().message, "Stopped");
}

// The adb server killed under a live mirror: the mirror fails saying that
// adb's server went and is being started again, as the device list says,
// and the tools' "isn't ready" answer carries that, not the closed socket.
// The server that adb's later commands start (the clean-up's, the test's
// own check) is ended after the test.
class AndroidEngineLosingADB : public AndroidEngineThroughAdb {
protected:
    tolvane::testing::RestartedServerKiller restarted{sdk()};
};

TEST_F(AndroidEngineLosingADB, AnADBServerThatGoesFailsTheMirrorNamingIt) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    tolvane::testing::LoggedErrors errors;
    adb.kill();
    ASSERT_TRUE(waitUntil([&] { return mirror->status().phase == Phase::failed; }, std::chrono::seconds(30)));
    EXPECT_EQ(mirror->status().message, "adb stopped: no adb server answers on 127.0.0.1:" +
                                            std::to_string(adb.port()) +
                                            ", so its Android devices are missing from the list; Tolvane is "
                                            "starting it again.");
    EXPECT_FALSE(mirror->status().inputReady);
    mirror->stop();
    EXPECT_TRUE(mirror->released(6));
}

TEST_F(AndroidEngineThroughAdb, StopPutsBackWhatTheSessionChanged) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    EXPECT_FALSE(mirror->slowAnimations());
    EXPECT_TRUE(mirror->setSlowAnimations(true));
    EXPECT_EQ(shell("settings get global window_animation_scale"), "5");
    // A rotation the session made, remembered as the rotate operation does.
    AndroidRotationMemory::withShared(
        [](AndroidRotationMemory& memory) { memory.remember(1, 0, "VIRTUAL9"); });
    shell("settings put system accelerometer_rotation 0; settings put system user_rotation 1");

    mirror->stop();
    ASSERT_TRUE(mirror->released(6));
    EXPECT_EQ(std::stod(shell("settings get global window_animation_scale")), 1.0);
    EXPECT_EQ(std::stod(shell("settings get global transition_animation_scale")), 1.0);
    EXPECT_EQ(std::stod(shell("settings get global animator_duration_scale")), 1.0);
    EXPECT_EQ(shell("settings get system accelerometer_rotation"), "1");
    EXPECT_EQ(shell("settings get system user_rotation"), "0");
    std::optional<AnimationScales> scales;
    AndroidAnimationScaleMemory::withShared(
        [&](AndroidAnimationScaleMemory& memory) { scales = memory.recall("VIRTUAL9"); });
    EXPECT_EQ(scales, std::nullopt);
}

TEST_F(AndroidEngineThroughAdb, AHandedOverSessionStaysSlowed) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    ASSERT_TRUE(mirror->setSlowAnimations(true));
    mirror->handOver();
    mirror->stop();
    EXPECT_TRUE(mirror->released(6));
    EXPECT_EQ(shell("settings get global window_animation_scale"), "5");
    // The successor finds the slowing it can put back.
    auto successor = engine();
    EXPECT_TRUE(successor->slowAnimations());
    EXPECT_FALSE(successor->setSlowAnimations(false));
    EXPECT_EQ(std::stod(shell("settings get global window_animation_scale")), 1.0);
}

// A phone that sends key frames faster than this machine decodes them (one
// once grew the app by gigabytes in a minute): what the decoder cannot take
// is dropped, so the app's memory grows by far less than came; pictures
// keep coming through the flood, and the phone's screen shows, and follows
// the phone, once it ends.
TEST_F(AndroidEngineThroughAdb, AFloodOfKeyFramesLeavesTheAppsMemoryBounded) {
    auto mirror = engine();
    mirror->start();
    ASSERT_EQ(mirror->status().phase, Phase::streaming) << mirror->status().message;
    const auto video = mirror->video();
    // Pictures show as they decode: the pacer, which holds those that came
    // early for a moment, would add what it holds to what the decoder does.
    video->setPacesFrames(false);
    const auto screencap = [&] {
        return ImageEncoding::decodePNG(ADBCommands().execOut("screencap -p", phone.serial(), 30));
    };
    const auto shows = [&](const RGBAImage& still) {
        const auto latest = video->latest();
        return latest && meanDifference(*latest, still) < 4;
    };
    const auto home = screencap();
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitUntil([&] { return shows(*home); }, std::chrono::seconds(30)));

    // Hundreds of megabytes, which a queue that held them would show; with
    // the decoder's bound it grows by a few tens.
    constexpr std::int64_t flooded = std::int64_t(400) << 20;
    const auto before = residentBytes();
    auto most = before;
    shell(fmt::format("setprop debug.tolvane.mirror.flood {}", flooded));
    std::uint64_t serial = video->frameSerial();
    int floodPictures = 0;
    // Until a picture of the screen follows the flood's.
    const bool screenAgain = waitUntil(
        [&] {
            most = std::max(most, residentBytes());
            if (video->frameSerial() == serial) return false;
            serial = video->frameSerial();
            if (sampledDifference(*video->latest(), *home) > 30) return ++floodPictures, false;
            return floodPictures > 0;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(screenAgain) << floodPictures << " pictures of the flood shown";
    EXPECT_EQ(shell("getprop debug.tolvane.mirror.flood"), "0") << "the phone sent the whole flood";
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' allocators keep what is freed for a while.
    EXPECT_LT(most - before, flooded / 4) << "resident memory grew by " << ((most - before) >> 20) << " MB of "
                                          << (flooded >> 20) << " MB flooded";
#endif
    EXPECT_GE(floodPictures, 10) << "pictures stopped during the flood";
    EXPECT_TRUE(shows(*home));

    // The stream goes on from there: what the phone shows next is shown.
    shell("am start -n com.vantorel.tolvane.testapp/.MainActivity");
    const auto app = screencap();
    ASSERT_TRUE(app);
    EXPECT_TRUE(waitUntil([&] { return shows(*app); }, std::chrono::seconds(30)));
    EXPECT_FALSE(shows(*home)) << "the screen did not change";
    mirror->stop();
    EXPECT_TRUE(mirror->released(6));
}

}  // namespace
