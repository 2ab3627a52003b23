// What the engine makes of its session's reports, delivered through the
// event callback it gave the bridge: the status moving with the
// connection's progress and problems, the link with its quality switches,
// the stream's description in the status, pose readings, app states and
// the log lines the session sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "QuietSession.h"
#include "TestSupport.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using Phase = EngineStatus::Phase;
using tolvane::testing::QuietSession;

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string tagOf(const QuietSession& s) { return "[" + s.engine->device().logTag() + "] "; }

TEST(NativeEvents, ProgressMovesThePhaseMessageAndInput) {
    tolvane::testing::NoDeviceAround around;
    struct Step {
        std::int64_t code;
        const char* text;
        Phase phase;
        const char* message;
        bool inputReady;
    };
    // Each step starts where the one before left the engine.
    const Step steps[] = {
        {1, "connecting", Phase::connecting, "Opening CoreDevice tunnel\u2026", false},  // ignored
        {2, "tunnel ready", Phase::connecting, "Tunnel ready", false},
        {3, "starting screen stream", Phase::connecting, "Starting screen stream\u2026", false},
        {4, "streaming", Phase::streaming, "Live", false},
        {5, "input ready", Phase::streaming, "Live", true},
        {4, "streaming", Phase::streaming, "Live", true},  // input stays as it was
        {42, "something new", Phase::streaming, "Live", true},  // ignored
        {8, "the tunnel went down", Phase::connecting, "Reconnecting\u2026", false},
        {9, "installing", Phase::connecting, "Installing the developer disk image\u2026", false},
        {7, "no route to the device", Phase::failed, "no route to the device", false},
        {6, "stopped", Phase::stopped, "Stopped", false},
        {4, "streaming", Phase::stopped, "Stopped", false},  // a stopped engine stays stopped
    };
    QuietSession s;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.code) + " " + step.text);
        s.event(1, step.code, step.text);
        const auto status = s.engine->status();
        EXPECT_EQ(status.phase, step.phase);
        EXPECT_EQ(status.message, step.message);
        EXPECT_EQ(status.inputReady, step.inputReady);
        EXPECT_FALSE(status.issue);
    }
}

TEST(NativeEvents, AFailureBehindAProblemKeepsTheProblemOnShow) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    s.event(2, 8, "the device is locked");
    const auto locked = s.engine->status();
    ASSERT_EQ(locked.phase, Phase::needsAttention);
    s.event(1, 7, "lockdown refused the session");
    EXPECT_EQ(s.engine->status(), locked);
    // Steps the engine ignores leave the problem as it is.
    s.event(1, 1, "connecting");
    s.event(1, 42, "something new");
    EXPECT_EQ(s.engine->status(), locked);

    s.event(1, 3, "starting screen stream");
    EXPECT_FALSE(s.engine->status().issue);  // progress clears the issue
    s.event(1, 7, "lockdown refused the session");
    EXPECT_EQ(s.engine->status().phase, Phase::failed);
    EXPECT_EQ(s.engine->status().message, "lockdown refused the session");
}

TEST(NativeEvents, ProblemsBecomeIssuesWithTheirHints) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        DeviceRecord record;
        std::int64_t code;
        std::string text;
        DeviceIssue issue;
    };
    const Case cases[] = {
        {"locked", tolvane::testing::nativePhone(), 8, "passcode", DeviceIssue(DeviceIssue::Case::locked)},
        {"not trusted", tolvane::testing::nativePhone(), 9, "pairing", DeviceIssue(DeviceIssue::Case::notTrusted)},
        {"developer mode", tolvane::testing::nativePhone(), 10, "dev", DeviceIssue(DeviceIssue::Case::developerModeOff)},
        {"no disk image", tolvane::testing::nativePhone(), 12, "ddi", DeviceIssue(DeviceIssue::Case::noDeveloperDiskImage)},
        {"busy on a call", tolvane::testing::nativePhone(), 11, R"({"activity":"call","reason":"FaceTime is on"})",
         DeviceIssue::busy(DeviceIssue::Activity::call, "FaceTime is on")},
        {"busy, unknown activity", tolvane::testing::nativePhone(), 11, R"({"activity":"karaoke","reason":"singing"})",
         DeviceIssue::busy(DeviceIssue::Activity::other, "singing")},
        {"busy, plain text", tolvane::testing::nativePhone(), 11, "the camera is in use",
         DeviceIssue::busy(DeviceIssue::Activity::other, "the camera is in use")},
        {"busy, no reason", tolvane::testing::nativePhone(), 11, R"({"activity":"call"})",
         DeviceIssue::busy(DeviceIssue::Activity::other, R"({"activity":"call"})")},
        {"TV out of reach", tolvane::testing::nativeTV(), 13, "gone", DeviceIssue(DeviceIssue::Case::tvNotReachable)},
        {"watch out of reach", tolvane::testing::nativeWatch(), 13, "gone", DeviceIssue(DeviceIssue::Case::watchNotNearby)},
        {"phone out of reach", tolvane::testing::nativePhone(), 13, "gone", DeviceIssue(DeviceIssue::Case::watchNotNearby)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuietSession s(c.record);
        s.event(1, 5, "input ready");
        s.event(2, c.code, c.text);
        const auto status = s.engine->status();
        EXPECT_EQ(status.phase, Phase::needsAttention);
        ASSERT_TRUE(status.issue);
        EXPECT_EQ(*status.issue, c.issue);
        EXPECT_EQ(status.message, c.issue.hint(c.record).localized);
        EXPECT_FALSE(status.inputReady);
        EXPECT_EQ(s.published().back(), status);
    }
}

TEST(NativeEvents, OtherProblemsAreToldOrLoggedWithoutAnIssue) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    {
        tolvane::testing::LoggedErrors errors;
        s.event(1, 4, "streaming");
        s.event(2, 6, "HID service isn't answering");
        s.event(2, 99, "the device said no");
        EXPECT_EQ(s.engine->status().phase, Phase::streaming);
        const auto lines = errors.lines();
        EXPECT_TRUE(hasLine(lines, "native input: HID service isn't answering")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(hasLine(lines, "native: the device said no")) << ::testing::PrintToString(lines);
    }
    const struct {
        std::int64_t code;
        std::string message;
    } messages[] = {
        {4, "Native control needs iOS/iPadOS 27 or later on Desk iPhone."},
        {7, "Another app (such as Xcode's Device Hub) is mirroring Desk iPhone. Click Reconnect to take it back."},
    };
    for (const auto& m : messages) {
        s.event(1, 5, "input ready");
        s.event(2, m.code, "whatever");
        const auto status = s.engine->status();
        EXPECT_EQ(status.phase, Phase::needsAttention);
        EXPECT_EQ(status.message, m.message);
        EXPECT_FALSE(status.issue);
        EXPECT_FALSE(status.inputReady);
    }
}

TEST(NativeEvents, LogLinesAndUnknownKindsAreLoggedWithTheTag) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    tolvane::testing::LoggedInfo info;
    s.event(3, 0, "tunnel up over usbmuxd");
    s.event(77, 5, "a report from a newer bridge");
    s.event(3, 0, nullptr);
    const auto lines = info.lines();
    const std::string tag = tagOf(s);
    for (const auto& expected : {tag + "native: tunnel up over usbmuxd", tag + "native: a report from a newer bridge",
                                 tag + "native: "})
        EXPECT_TRUE(hasLine(lines, expected)) << expected << "\n" << ::testing::PrintToString(lines);
}

const char* const appReport = R"({"pid":412,"name":"Test App","path":"/private/var/containers/Bundle/Application/A/TestApp.app/TestApp","state":"Running"})";

TEST(NativeEvents, TheLinkIsNamedAndForgetsTheRunningApps) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        std::int64_t code;
        const char* text;
        const char* link;
        const char* logged;  // the log keeps private addresses to itself
    };
    const Case cases[] = {{1, "usb", "USB", "usb"},
                          {2, "wifi 192.168.1.20", "Wi-Fi", "wifi [IPv4 private]"},
                          {0, "wifi", "Wi-Fi", "wifi"}};
    QuietSession s;
    tolvane::testing::LoggedInfo info;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        s.event(10, 0, appReport);
        ASSERT_TRUE(s.engine->runningApps());
        s.event(5, c.code, c.text);
        EXPECT_EQ(s.engine->currentLink(), c.link);
        EXPECT_FALSE(s.engine->runningApps());
        EXPECT_TRUE(hasLine(info.lines(), tagOf(s) + "native link: " + c.logged)) << ::testing::PrintToString(info.lines());
    }
    // The next status names the link in the mirror path.
    s.event(1, 4, "streaming");
    EXPECT_EQ(s.engine->status().mirrorPath, "CoreDevice HEVC \u00B7 Wi-Fi");
}

TEST(NativeEvents, AppStatesAreKeptByProcessAndDropWhenUnreadable) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    EXPECT_FALSE(s.engine->runningApps());
    s.event(10, 0, "not an app");
    s.event(10, 0, R"({"pid":7,"state":"Running"})");  // no path
    EXPECT_FALSE(s.engine->runningApps());
    s.event(10, 0, appReport);
    s.event(10, 0, R"({"pid":90,"path":"/Applications/MobileSafari.app/MobileSafari","state":"Running"})");
    s.event(10, 0, R"({"pid":412,"path":"/private/var/containers/Bundle/Application/A/TestApp.app/TestApp","state":"Suspended"})");
    const auto apps = s.engine->runningApps();
    ASSERT_TRUE(apps);
    ASSERT_EQ(apps->size(), 2u);
    EXPECT_EQ((*apps)[0].pid, 90);
    EXPECT_EQ((*apps)[1].pid, 412);
    EXPECT_EQ((*apps)[1].state, "Suspended");
    EXPECT_EQ((*apps)[1].name, "");  // the later report replaced the whole entry
}

const char* const wifiStream = R"({"quality":"high","mode":7,"width":1178,"height":2556,"framerate":60,"maxBitrate":50000000,"pixelFormat":"444v","codec":"hevc","displayId":1})";

TEST(NativeEvents, TheStreamDescriptionFillsTheStatusAndTheLog) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        std::string report;
        bool taken;
        const char* codec;
        const char* quality;
        const char* line;
    };
    const Case cases[] = {
        {"high HEVC 4:4:4", wifiStream, true, "HEVC 4:4:4", "High \u00B7 4:4:4 \u00B7 up to 50 Mbps",
         "stream: High \u00B7 4:4:4 \u00B7 up to 50 Mbps, HEVC, mode 7, 1178x2556 444v @ 60 fps, display 1"},
        {"standard H.264", R"({"quality":"standard","mode":3,"codec":"h264","pixelFormat":"420v"})", true,
         "H.264 4:2:0", "Standard \u00B7 4:2:0", "stream: Standard \u00B7 4:2:0, H.264, mode 3, 0x0 420v @ 0 fps, display ?"},
        {"a codec of another case", R"({"quality":"standard","mode":3,"codec":"H264"})", true, "HEVC", "Standard",
         "stream: Standard, HEVC, mode 3, 0x0  @ 0 fps, display ?"},
        {"no mode", R"({"quality":"high","codec":"h264"})", false, "", "", ""},
        {"an unknown quality", R"({"quality":"best","mode":3})", false, "", "", ""},
        {"no JSON", "{quality", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuietSession s;
        s.event(5, 1, "usb");
        s.event(1, 3, "starting screen stream");
        const auto before = s.engine->status();
        const auto toldBefore = s.published().size();
        tolvane::testing::LoggedInfo info;
        s.event(6, 0, c.report);
        const auto status = s.engine->status();
        if (!c.taken) {
            EXPECT_FALSE(s.engine->streamInfo());
            EXPECT_EQ(status, before);
            EXPECT_EQ(s.published().size(), toldBefore);
            continue;
        }
        ASSERT_TRUE(s.engine->streamInfo());
        EXPECT_EQ(status.codec, c.codec);
        EXPECT_EQ(status.mirrorQuality, c.quality);
        EXPECT_EQ(status.mirrorPath, std::string("CoreDevice ") + c.codec + " \u00B7 USB");
        EXPECT_EQ(status.phase, Phase::connecting);
        EXPECT_EQ(s.published().back(), status);
        EXPECT_TRUE(hasLine(info.lines(), tagOf(s) + c.line)) << ::testing::PrintToString(info.lines());
        // Going live keeps the stream's texts; reconnecting forgets the
        // stream, not the codec it came in.
        s.event(1, 4, "streaming");
        EXPECT_EQ(s.engine->status().mirrorQuality, c.quality);
        s.event(1, 8, "reconnecting");
        EXPECT_FALSE(s.engine->streamInfo());
        EXPECT_EQ(s.engine->status().mirrorQuality, "");
        EXPECT_EQ(s.engine->status().codec, std::string(c.codec).substr(0, std::string(c.codec).find(' ')));
    }
}

TEST(NativeEvents, AStoppedEngineTakesNoStream) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    s.engine->stop();
    s.event(6, 0, wifiStream);
    EXPECT_FALSE(s.engine->streamInfo());
    EXPECT_EQ(s.engine->status().mirrorQuality, "");
}

TEST(NativeEvents, ASlowWiFiStreamDropsToStandardAndAnotherLinkTriesHighAgain) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s(tolvane::testing::nativePhone(), NativeTransport::wifi);
    tolvane::testing::LoggedInfo info;
    s.event(5, 2, "wifi 192.168.1.20");
    EXPECT_FALSE(s.engine->status().slowWiFi);
    EXPECT_TRUE(s.bridge.calls("setQuality").size() == 1u);  // the start's own

    // Frames three seconds behind: the stream can't keep up at high quality.
    const std::string stats = R"({"lost":40,"packets":100})";
    s.event(7, 3000, stats);
    const std::string tag = tagOf(s);
    EXPECT_TRUE(hasLine(info.lines(), tag + "the stream falls behind over Wi-Fi: " + stats + ", frozen 0.0 s"));
    EXPECT_TRUE(hasLine(info.lines(), tag + "Wi-Fi too slow for the high-quality stream (frames 3.0 s behind, 40 "
                                            "packets lost and 100 came, frozen 0.0 s): streaming standard quality"))
        << ::testing::PrintToString(info.lines());
    EXPECT_EQ(s.bridge.calls("setQuality"), (std::vector<std::string>{"setQuality 0", "setQuality 1"}));
    EXPECT_TRUE(s.engine->status().slowWiFi);
    EXPECT_TRUE(s.published().back().slowWiFi);

    // Unreadable statistics count as nothing lost; at standard nothing more
    // happens, nor when the same Wi-Fi link is reported again.
    s.event(7, 0, "not json");
    s.event(5, 2, "wifi 192.168.1.20");
    EXPECT_EQ(s.bridge.calls("setQuality").size(), 2u);
    EXPECT_TRUE(s.engine->status().slowWiFi);

    // This computer's network changing tries high again, once.
    s.engine->networkChanged();
    EXPECT_TRUE(hasLine(info.lines(), tag + "this computer's network changed: trying the high-quality stream again"));
    EXPECT_EQ(s.bridge.calls("setQuality"), (std::vector<std::string>{"setQuality 0", "setQuality 1", "setQuality 0"}));
    EXPECT_FALSE(s.engine->status().slowWiFi);
    s.engine->networkChanged();
    EXPECT_EQ(s.bridge.calls("setQuality").size(), 3u);
    s.event(7, 3000, stats);
    EXPECT_EQ(s.bridge.calls("setQuality").back(), "setQuality 1");

    // Another Wi-Fi network tries high again.
    s.event(5, 2, "wifi 10.0.0.7");
    EXPECT_TRUE(hasLine(info.lines(), tag + "Wi-Fi: streaming high quality"));
    EXPECT_EQ(s.bridge.calls("setQuality").back(), "setQuality 0");
    EXPECT_FALSE(s.engine->status().slowWiFi);
    s.event(7, 3000, stats);
    EXPECT_EQ(s.bridge.calls("setQuality").back(), "setQuality 1");

    s.event(5, 1, "usb");
    EXPECT_TRUE(hasLine(info.lines(), tag + "USB: streaming high quality"));
    EXPECT_EQ(s.bridge.calls("setQuality").back(), "setQuality 0");
    EXPECT_FALSE(s.engine->status().slowWiFi);
    EXPECT_FALSE(s.published().back().slowWiFi);
}

TEST(NativeEvents, PoseReadingsAreMergedToldAndLogged) {
    tolvane::testing::NoDeviceAround around;
    QuietSession s;
    std::mutex seen;
    std::vector<DevicePose> told;
    s.engine->setOnPoseChange([&](const DevicePose& pose) {
        std::lock_guard guard(seen);
        told.push_back(pose);
    });
    tolvane::testing::LoggedInfo info;
    s.event(8, 0, "[1, 2]");  // no object: dropped
    EXPECT_FALSE(s.engine->pose());
    s.event(8, 0, R"({"hinge":93})");
    s.event(8, 0, R"({"hinge":93})");  // the same again: nobody told
    s.event(8, 0, R"({"standby":true})");
    const auto pose = s.engine->pose();
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->hingeAngle, 93.0);
    EXPECT_TRUE(pose->standBy);
    EXPECT_EQ(s.engine->foldPosture(), FoldPosture::book);
    {
        std::lock_guard guard(seen);
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told.back(), *pose);
    }
    std::size_t poseLines = 0;
    for (const auto& line : info.lines()) poseLines += line.starts_with(tagOf(s) + "pose: ") ? 1 : 0;
    EXPECT_EQ(poseLines, 2u) << ::testing::PrintToString(info.lines());
    EXPECT_TRUE(hasLine(info.lines(), tagOf(s) + "pose: " + pose->summary()));
}

TEST(NativeEvents, AHingeAskedForIsHeldToItsRangeAndReachedWhenThePoseShowsIt) {
    tolvane::testing::NoDeviceAround around;
    // The requests stay with the test, which answers them.
    QuietSession s(tolvane::testing::nativePhone(), NativeTransport::usb,
                   [](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(0); });
    std::mutex seen;
    std::vector<DevicePose> told;
    s.engine->setOnPoseChange([&](const DevicePose& pose) {
        std::lock_guard guard(seen);
        told.push_back(pose);
    });
    s.event(8, 0, R"({"hinge":92,"valid":true})");
    EXPECT_TRUE(s.engine->knownToFold());
    struct Case {
        double asked;
        double sent;
    };
    std::uint64_t id = 0;
    for (const auto& c : {Case{200, 180}, Case{-5, 0}}) {
        SCOPED_TRACE(c.asked);
        auto moving = Task<>::spawn([&] { s.engine->setHinge(c.asked); });
        ASSERT_TRUE(s.bridge.waitFor("request ", ++id));
        s.engine->handleReply(id, true, "{}", {});
        s.event(8, 0, nlohmann::json{{"hinge", c.sent}, {"valid", true}}.dump());
        tolvane::testing::within(moving);
        const auto sent = s.bridge.calls("request").back();
        EXPECT_EQ(nlohmann::json::parse(sent.substr(sent.find('{'))),
                  (nlohmann::json{{"op", "set_pose"}, {"hinge", c.sent}}));
    }
    EXPECT_EQ(s.engine->foldPosture(), FoldPosture::closed);
    std::lock_guard guard(seen);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back().hingeAngle, 0.0);
}

TEST(NativeEvents, ReleasedWaitsForTheBridgeToLetGo) {
    tolvane::testing::NoDeviceAround around;
    tolvane::testing::RecordingBridge recording;
    recording.answerStart(0);
    auto letGo = std::make_shared<Waiter<bool>>();
    NativeBridge table = recording.table();
    table.free = [letGo, free = table.free](NativeBridge::Handle handle) {
        letGo->waitThroughCancellation();
        free(handle);
    };
    NativeEngine::Parts parts;
    parts.bridge = std::move(table);
    parts.decodesFullColour = [] { return true; };
    auto engine = NativeEngine::make(tolvane::testing::nativePhone(), NativeTransport::usb, NativeQuality::high,
                                     std::move(parts));
    EXPECT_TRUE(engine->released(0));  // nothing was ever closed
    engine->start();
    engine->stop();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine->released(0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
    letGo->resolve(true);
    EXPECT_TRUE(engine->released(30));
}

}  // namespace
}  // namespace tolvane
