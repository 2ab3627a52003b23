// The session's reports as the event callback hands them to the engine:
// progress and problems become the status, the link, stream, pose and app
// reports become the engine's state, and the stream's health moves its
// quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "devices/TVStatus.h"
#include "devices/WatchStatus.h"
#include "foundation/Task.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::RecordingBridge;

// Makes a new, equal record on each call, so a test can build the expected log tag from it without
// keeping the one the engine got.
DeviceRecord eventPhone() {
    DeviceRecord record("00008140-000E1E2E3E4E5E6E", "Porch iPhone");
    record.productType = "iPhone18,1";
    return record;
}

// Matches whole lines, tag included; a line that merely contains the text doesn't count.
bool logged(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An engine that was never started: the reports are handed to it as the
// callback would.
std::shared_ptr<NativeEngine> unstarted(const DeviceRecord& record) {
    NativeEngine::Parts parts;
    parts.bridge = RecordingBridge().table();
    return NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
}

TEST(NativeEngineEvents, ProgressMovesTheStatus) {
    using Phase = EngineStatus::Phase;
    // Each row begins at "streaming, before" with an issue set. Input readiness is carried over by
    // some reports and set by others: a ready tunnel and "Live" keep it as it was, input ready
    // opens it, and starting the stream, reconnecting, installing, failing and stopping shut it.
    // "Connecting" and the unknown 77 leave the status untouched.
    struct Case {
        std::int64_t code;
        bool readyBefore;
        Phase phase;
        const char* message;
        bool ready;
    };
    const Case cases[] = {
        {TB_STATE_TUNNEL_READY, true, Phase::connecting, "Tunnel ready", true},
        {TB_STATE_STARTING_STREAM, true, Phase::connecting, "Starting screen stream\u2026", false},
        {TB_STATE_STREAMING, false, Phase::streaming, "Live", false},
        {TB_STATE_STREAMING, true, Phase::streaming, "Live", true},
        {TB_STATE_INPUT_READY, false, Phase::streaming, "Live", true},
        {TB_STATE_FAILED, true, Phase::failed, "the device went away", false},
        {TB_STATE_RECONNECTING, true, Phase::connecting, "Reconnecting\u2026", false},
        {TB_STATE_INSTALLING_DISK_IMAGE, true, Phase::connecting, "Installing the developer disk image\u2026", false},
        {TB_STATE_STOPPED, true, Phase::stopped, "Stopped", false},
        {TB_STATE_CONNECTING, true, Phase::streaming, "before", true},
        {77, true, Phase::streaming, "before", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto engine = unstarted(eventPhone());
        // The issue is there to be cleared: a status that is written anew drops it, so it may
        // remain only in the rows whose message is still "before".
        engine->setStatus(Phase::streaming, "before", c.readyBefore, DeviceIssue(DeviceIssue::Case::locked));
        // Every row gets the same text, but just the failure shows it; the others have words of
        // their own.
        engine->handleEvent(TB_EVENT_STATE, c.code, "the device went away");
        const auto status = engine->status();
        EXPECT_EQ(status.phase, c.phase);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.inputReady, c.ready);
        EXPECT_EQ(status.issue.has_value(), std::string(c.message) == "before");
    }

    // A failure doesn't cover up what the user has to do on the device.
    auto locked = unstarted(eventPhone());
    // The order matters: the problem comes first and names the issue, then the failure that
    // follows from it. Taking over "failed" would leave the user without the hint to unlock the
    // device.
    locked->handleEvent(TB_EVENT_ERROR, TB_FAILURE_LOCKED, "locked");
    locked->handleEvent(TB_EVENT_STATE, TB_STATE_FAILED, "the device is locked");
    EXPECT_EQ(locked->status().phase, Phase::needsAttention);
    EXPECT_EQ(locked->status().issue, DeviceIssue(DeviceIssue::Case::locked));
}

TEST(NativeEngineEvents, ProblemsBecomeIssuesOrLogLines) {
    DeviceRecord tv("6b3c1e0f2a9d4c7e8f1a2b3c4d5e6f70a1b2c3d4", "Den TV");
    tv.deviceClass = "AppleTV";
    tv.tv = TVStatus{};
    // Code 13 means a different thing for each device, which is why a row carries its own record:
    // on the TV it is the TV that can't be reached, on a phone it is the watch. Busy reads its
    // activity and reason from JSON; an unknown activity becomes "other" with the reason kept, and
    // text that isn't JSON becomes the reason as a whole.
    struct Case {
        const char* name;
        DeviceRecord record;
        std::int64_t code;
        std::string text;
        std::optional<DeviceIssue> issue;
    };
    const Case cases[] = {
        {"locked", eventPhone(), TB_FAILURE_LOCKED, "", DeviceIssue(DeviceIssue::Case::locked)},
        {"not trusted", eventPhone(), TB_FAILURE_NOT_TRUSTED, "", DeviceIssue(DeviceIssue::Case::notTrusted)},
        {"developer mode", eventPhone(), TB_FAILURE_DEVELOPER_MODE_OFF, "",
         DeviceIssue(DeviceIssue::Case::developerModeOff)},
        {"disk image", eventPhone(), TB_FAILURE_DISK_IMAGE, "", DeviceIssue(DeviceIssue::Case::noDeveloperDiskImage)},
        {"busy with a call", eventPhone(), TB_FAILURE_BUSY, R"({"activity":"call","reason":"On a call"})",
         DeviceIssue::busy(DeviceIssue::Activity::call, "On a call")},
        {"busy, unknown activity", eventPhone(), TB_FAILURE_BUSY, R"({"activity":"nap","reason":"Asleep"})",
         DeviceIssue::busy(DeviceIssue::Activity::other, "Asleep")},
        {"busy in plain words", eventPhone(), TB_FAILURE_BUSY, "the camera is in use",
         DeviceIssue::busy(DeviceIssue::Activity::other, "the camera is in use")},
        {"TV out of reach", tv, 13, "", DeviceIssue(DeviceIssue::Case::tvNotReachable)},
        {"phone's watch out of reach", eventPhone(), 13, "", DeviceIssue(DeviceIssue::Case::watchNotNearby)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = unstarted(c.record);
        // Starts live with input ready, so the checks below show that a problem takes away both.
        engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
        engine->handleEvent(TB_EVENT_ERROR, c.code, c.text);
        const auto status = engine->status();
        EXPECT_EQ(status.phase, EngineStatus::Phase::needsAttention);
        EXPECT_EQ(status.issue, c.issue);
        EXPECT_EQ(status.message, c.issue->hint(c.record).localized);
        EXPECT_FALSE(status.inputReady);
    }

    auto engine = unstarted(eventPhone());
    // These two have a message but no issue. The same engine gets both, so the second also shows
    // that a newer problem replaces the text of the one before.
    engine->handleEvent(TB_EVENT_ERROR, TB_FAILURE_SYSTEM_TOO_OLD, "");
    EXPECT_EQ(engine->status().message, "Native control needs iOS/iPadOS 27 or later on Porch iPhone.");
    engine->handleEvent(TB_EVENT_ERROR, TB_FAILURE_TAKEN_OVER, "");
    EXPECT_EQ(engine->status().message,
              "Another app (such as Xcode's Device Hub) is mirroring Porch iPhone. Click Reconnect to take it back.");
    EXPECT_EQ(engine->status().issue, std::nullopt);

    // Kept to compare with at the end: the four reports that follow are logged and must leave
    // every part of the status alone.
    const auto before = engine->status();
    {
        tolvane::testing::LoggedErrors errors;
        // A fault of the input services is logged as "native input", a lost link just as "native".
        // Both lines are errors and are matched here without the device's tag, which the info
        // lines further down do carry.
        engine->handleEvent(TB_EVENT_ERROR, TB_FAILURE_HID, "HID services don't answer");
        engine->handleEvent(TB_EVENT_ERROR, TB_FAILURE_LINK_LOST, "the link went away");
        EXPECT_TRUE(logged(errors.lines(), "native input: HID services don't answer"));
        EXPECT_TRUE(logged(errors.lines(), "native: the link went away"));
    }
    {
        tolvane::testing::LoggedInfo info;
        // An empty text still makes a line, and a kind of report the engine doesn't know is logged
        // with its text and not dropped.
        engine->handleEvent(TB_EVENT_LOG, 0, "");
        engine->handleEvent(99, 5, "an unknown report");
        const std::string tag = "[" + eventPhone().logTag() + "] ";
        EXPECT_TRUE(logged(info.lines(), tag + "native: "));
        EXPECT_TRUE(logged(info.lines(), tag + "native: an unknown report"));
    }
    EXPECT_EQ(engine->status(), before);
}

TEST(NativeEngineEvents, LinkStreamAndAppReports) {
    auto engine = unstarted(eventPhone());
    engine->handleEvent(TB_EVENT_FOREGROUND_APP, 0, R"({"pid":412,"path":"/Applications/Notes.app","state":"Running"})");
    // The pid is a string here and so unreadable. The report is passed over whole: it neither adds
    // an app nor clears the list with 412 in it.
    engine->handleEvent(TB_EVENT_FOREGROUND_APP, 0, R"({"pid":"412"})");
    ASSERT_TRUE(engine->runningApps());
    ASSERT_EQ(engine->runningApps()->size(), 1u);
    EXPECT_EQ(engine->runningApps()->front().pid, 412);

    struct LinkCase {
        std::int64_t code;
        const char* text;
        const char* link;
    };
    // Code 0 leaves the link open, and the text decides. Whatever follows "wifi" in the text stays
    // out of the name shown.
    for (const auto& c : {LinkCase{1, "usb", "USB"}, LinkCase{2, "wifi 192.168.7.20", "Wi-Fi"},
                          LinkCase{0, "wifi", "Wi-Fi"}}) {
        SCOPED_TRACE(c.text);
        // Puts an app on the list again before each link report, so the empty list afterwards
        // shows that the link report cleared it; apps known over the old link aren't carried to
        // the new one.
        engine->handleEvent(TB_EVENT_FOREGROUND_APP, 0, R"({"pid":9,"path":"/x","state":"Running"})");
        engine->handleEvent(TB_EVENT_LINK, c.code, c.text);
        EXPECT_EQ(engine->currentLink(), c.link);
        EXPECT_EQ(engine->runningApps(), std::nullopt);
    }

    // The loop ended on Wi-Fi. Going back to the cable and to "Live" sets the link that the mirror
    // path below has to name and the phase in which a stream's description is kept.
    engine->handleEvent(TB_EVENT_LINK, 1, "usb");
    engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    // Unreadable or incomplete descriptions change nothing.
    for (const char* text : {"", R"({"quality":"high"})", R"({"quality":"best","mode":3})", "[1]"}) {
        engine->handleEvent(TB_EVENT_STREAM_INFO, 0, text);
        EXPECT_EQ(engine->streamInfo(), std::nullopt) << text;
    }
    engine->handleEvent(TB_EVENT_STREAM_INFO, 0,
                        R"({"quality":"high","mode":2,"width":1179,"height":2556,"framerate":60,)"
                        R"("maxBitrate":50000000,"pixelFormat":"x444","codec":"H264","displayId":1})");
    // The mode outweighs the codec named in the text: mode 2 is HEVC though the report says
    // "H264". The highest bit rate, 50000000, is shown as 50 Mbps.
    const auto stream = engine->streamInfo();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->codec, VideoCodec::hevc);
    EXPECT_EQ(stream->displayID, 1);
    auto status = engine->status();
    EXPECT_EQ(status.codec, "HEVC 4:4:4");
    EXPECT_EQ(status.mirrorPath, "CoreDevice HEVC 4:4:4 \u00B7 USB");
    EXPECT_EQ(status.mirrorQuality, "High \u00B7 4:4:4 \u00B7 up to 50 Mbps");

    // Mode 1 with "h264" replaces the description before it, so the codec shown changes with no
    // new session.
    engine->handleEvent(TB_EVENT_STREAM_INFO, 0, R"({"quality":"standard","mode":1,"codec":"h264"})");
    EXPECT_EQ(engine->status().codec, "H.264");
    // Leaving the stream forgets it.
    engine->setStatus(EngineStatus::Phase::connecting, "Reconnecting\u2026", false);
    // The description and the quality line go with the stream, but the codec last shown stays in
    // the status.
    EXPECT_EQ(engine->streamInfo(), std::nullopt);
    EXPECT_EQ(engine->status().mirrorQuality, "");
    EXPECT_EQ(engine->status().codec, "H.264");
    // A stopped engine takes no stream.
    engine->stop();
    engine->handleEvent(TB_EVENT_STREAM_INFO, 0, R"({"quality":"high","mode":2})");
    EXPECT_EQ(engine->streamInfo(), std::nullopt);
}

// A started engine whose requests stay with the test.
struct EventSession {
    // Declared first so that it is destroyed last: the surroundings have to hold until the engine,
    // stopped in the destructor, has been let go.
    tolvane::testing::NoDeviceAround around;
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    explicit EventSession(const DeviceRecord& record) {
        // Accepts every request and sends no reply. A test that makes one has to hand over the
        // reply itself with handleReply(), under the request's number.
        bridge.answerRequests([](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(0); });
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        // A fixed answer, so the quality the engine asks for on start can't depend on the machine
        // the test runs on.
        parts.decodesFullColour = [] { return true; };
        engine = NativeEngine::make(record, NativeTransport::usb, NativeQuality::high, std::move(parts));
        engine->start();
    }
    ~EventSession() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }
};

TEST(NativeEngineEvents, StreamHealthAndNetworkChangesMoveTheQuality) {
    EventSession on(eventPhone());
    tolvane::testing::LoggedInfo info;
    const std::string tag = "[" + eventPhone().logTag() + "] ";
    // In the recording 0 is high quality and 1 is standard. Starting has already asked for high
    // once, so the counts below include that call.
    EXPECT_EQ(on.bridge.calls("setQuality"), std::vector<std::string>{"setQuality 0"});

    on.engine->handleEvent(TB_EVENT_LINK, 2, "wifi 192.168.7.20");
    // Frames three seconds late over Wi-Fi: standard at once.
    on.engine->handleEvent(TB_EVENT_STREAM_STATS, 3000, R"({"lost":4,"packets":800})");
    // The report's number is the lateness in milliseconds, 3000 for 3.0 s. One such report is
    // enough over Wi-Fi to step down, with no second one needed to confirm it.
    EXPECT_EQ(on.bridge.calls("setQuality"), (std::vector<std::string>{"setQuality 0", "setQuality 1"}));
    EXPECT_TRUE(on.engine->status().slowWiFi);
    EXPECT_TRUE(logged(info.lines(), tag + R"(the stream falls behind over Wi-Fi: {"lost":4,"packets":800}, frozen 0.0 s)"));
    EXPECT_TRUE(logged(info.lines(), tag +
                                         "Wi-Fi too slow for the high-quality stream (frames 3.0 s behind, 4 packets "
                                         "lost and 800 came, frozen 0.0 s): streaming standard quality"));

    // A health report that isn't JSON counts nothing lost; held at standard
    // it changes nothing.
    on.engine->handleEvent(TB_EVENT_STREAM_STATS, 0, "not json");
    EXPECT_EQ(on.bridge.calls("setQuality").size(), 2u);

    // A new network is a new chance: high quality is asked for again and the slow mark goes. The
    // second call finds the stream at high already and asks for nothing, so the count stays at 3.
    on.engine->networkChanged();
    EXPECT_EQ(on.bridge.calls("setQuality").back(), "setQuality 0");
    EXPECT_FALSE(on.engine->status().slowWiFi);
    EXPECT_TRUE(logged(info.lines(), tag + "this Mac's network changed: trying the high-quality stream again"));
    on.engine->networkChanged();
    EXPECT_EQ(on.bridge.calls("setQuality").size(), 3u);

    // Back on the cable the stream keeps the best quality.
    on.engine->handleEvent(TB_EVENT_STREAM_STATS, 3000, "{}");
    on.engine->handleEvent(TB_EVENT_LINK, 1, "usb");
    EXPECT_EQ(on.bridge.calls("setQuality").back(), "setQuality 0");
    EXPECT_FALSE(on.engine->status().slowWiFi);
}

TEST(NativeEngineEvents, APoseMakesTheHingeMove) {
    DeviceRecord fold("00008150-000F0F1F2F3F4F5F", "Fold iPhone");
    // The poses and their mutex are declared before the session and so outlive it; the engine may
    // still call the function that uses them while it stops.
    std::vector<DevicePose> poses;
    std::mutex seen;
    EventSession on(fold);
    on.engine->setOnPoseChange([&](const DevicePose& pose) {
        std::lock_guard guard(seen);
        poses.push_back(pose);
    });
    EXPECT_EQ(on.engine->foldPosture(), std::nullopt);
    // An unreadable pose is passed over without calling the function set above, so the three poses
    // counted at the end are 92, 180 and 0.
    on.engine->handleEvent(TB_EVENT_POSE, 0, "not a pose");
    EXPECT_EQ(on.engine->pose(), std::nullopt);
    // 92 degrees is neither open nor closed and reads as "book". Having a pose at all is also what
    // makes the engine know that the device folds.
    on.engine->handleEvent(TB_EVENT_POSE, 0, R"({"hinge":92,"valid":true})");
    EXPECT_EQ(on.engine->foldPosture(), FoldPosture::book);
    EXPECT_TRUE(on.engine->knownToFold());

    struct Case {
        double asked;
        double sent;
    };
    // Serves as the request's number and as the count to wait for, which agree because numbers
    // start at 1 and the engine has made no request before the first move.
    std::uint64_t id = 0;
    // The angle asked for is held between 0 and 180 before it is sent: 200 becomes 180 and -5
    // becomes 0.
    for (const auto& c : {Case{200, 180}, Case{-5, 0}}) {
        SCOPED_TRACE(c.asked);
        // Runs on a task because setHinge() waits for an answer that this very thread has to give.
        auto moving = Task<>::spawn([&] { on.engine->setHinge(c.asked); });
        ASSERT_TRUE(on.bridge.waitFor("request ", ++id));
        // The reply says that the request was taken, and the pose after it that the hinge has got
        // there. Both come before value(), which waits for the task to end.
        on.engine->handleReply(id, true, "{}", {});
        on.engine->handleEvent(TB_EVENT_POSE, 0, nlohmann::json{{"hinge", c.sent}, {"valid", true}}.dump());
        moving.value();
        // Cuts the request out of the recorded line at its first brace and compares it parsed, so
        // the order of the keys doesn't matter.
        const auto sent = on.bridge.calls("request").back();
        EXPECT_EQ(nlohmann::json::parse(sent.substr(sent.find('{'))),
                  (nlohmann::json{{"op", "set_pose"}, {"hinge", c.sent}}));
    }
    EXPECT_EQ(on.engine->foldPosture(), FoldPosture::closed);
    // Held to the end of the test, but declared after the session and so let go before it: a pose
    // that comes in while the engine stops doesn't find the mutex taken.
    std::lock_guard guard(seen);
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses.back().hingeAngle, 0.0);
}

}  // namespace
}  // namespace tolvane
