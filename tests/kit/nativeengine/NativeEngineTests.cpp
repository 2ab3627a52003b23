// The real-device engine's own life over real bridge sessions that find no
// device: starting with the link and stream profile the device calls for,
// the guards of start and stop, and the operations that refuse on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "NativeRecords.h"
#include "RecordingBridge.h"
#include "TestSupport.h"
#include "devices/DeviceRecord.h"
#include "devices/TVStatus.h"
#include "devices/WatchStatus.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "nativeengine/NativeEngine.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using tolvane::testing::RecordingBridge;

using tolvane::testing::nativePhone;
using tolvane::testing::nativeTV;
using tolvane::testing::nativeWatch;

// One engine on the recording bridge, stopped and released at the end. The
// test sets up the surroundings once, before its first engine: the bridge's
// first session starts a thread that runs a program, and the environment
// must not change under it.
struct NoDeviceEngine {
    // Members are destroyed in reverse order, so the engine, whose parts hold this bridge's table,
    // gives up its reference before the bridge goes. Keep the bridge declared first.
    RecordingBridge bridge;
    std::shared_ptr<NativeEngine> engine;

    // Makes the engine but leaves it unstarted, so a test can set the bridge's answers or a status
    // callback first, or check how the engine behaves without a session.
    explicit NoDeviceEngine(const DeviceRecord& record, NativeTransport transport = NativeTransport::usb,
                            NativeQuality quality = NativeQuality::high, bool fullColour = true,
                            std::function<double(const std::string&)> pointScale = {}) {
        NativeEngine::Parts parts;
        parts.bridge = bridge.table();
        // A fixed answer keeps the chosen profile independent of the decoder in the computer that
        // runs the test.
        parts.decodesFullColour = [fullColour] { return fullColour; };
        // Left empty by default, which gives the engine no provider to ask for a scale.
        parts.pointScaleProvider = std::move(pointScale);
        engine = NativeEngine::make(record, transport, quality, std::move(parts));
    }
    // Runs after the test's own steps, which may have stopped the engine already, so stop has to
    // bear a second call. The release is checked with EXPECT because the ASSERT macros return from
    // the function, which a destructor can't compile.
    ~NoDeviceEngine() {
        engine->stop();
        EXPECT_TRUE(engine->released(30));
    }
};

// Each row gives what is asked for and what must reach the bridge. A watch asked for USB, for
// example, keeps Wi-Fi, sends transport code 2 and profile 1, and reports H.264.
TEST(NativeEngine, StartsWithTheLinkAndProfileTheDeviceCallsFor) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        DeviceRecord record;
        NativeTransport asked;
        NativeQuality quality;
        bool fullColour;
        NativeTransport kept;
        // The code is not a plain copy of the kept transport: the watch and the TV both keep
        // Wi-Fi, yet the watch sends 2 and the TV 3.
        int transportCode;
        // In these rows 0 needs an iPhone, high quality and a full-colour decoder together;
        // lacking one of the three gives 1.
        int profile;
        const char* codec;
    };
    const Case cases[] = {
        {"iPhone over USB", nativePhone(), NativeTransport::usb, NativeQuality::high, true, NativeTransport::usb, 1, 0,
         "HEVC"},
        {"iPhone, standard asked", nativePhone(), NativeTransport::automatic, NativeQuality::standard, true,
         NativeTransport::automatic, 0, 1, "HEVC"},
        {"iPhone, no full-colour decoder", nativePhone(), NativeTransport::wifi, NativeQuality::high, false,
         NativeTransport::wifi, 2, 1, "HEVC"},
        {"watch asked for USB", nativeWatch(), NativeTransport::usb, NativeQuality::high, true, NativeTransport::wifi, 2,
         1, "H.264"},
        {"TV", nativeTV(), NativeTransport::automatic, NativeQuality::high, true, NativeTransport::wifi, 3, 1, "HEVC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because the fallback lines are counted below: the line logged
        // by the third case must not count against the watch and the TV after it.
        tolvane::testing::LoggedInfo info;
        NoDeviceEngine under(c.record, c.asked, c.quality, c.fullColour);
        // The transport is settled when the engine is made, before any start.
        EXPECT_EQ(under.engine->transport(), c.kept);
        // The start's own status; the session's reports may follow at once.
        Waiter<EngineStatus> first;
        // Set before the start so that the first status can't be missed. The lambda holds a copy
        // of the waiter, and resolving the copy wakes the wait on the original below.
        under.engine->setOnStatusChange([first](const EngineStatus& status) { first.resolve(status); });
        under.engine->start();

        // The whole list is compared, order included: link and profile have to be set between
        // making the session and starting it.
        const std::vector<std::string> expected{"create " + c.record.udid.text(),
                                                "setTransport " + std::to_string(c.transportCode),
                                                "setQuality " + std::to_string(c.profile), "start"};
        EXPECT_EQ(under.bridge.calls(), expected);
        // The 30 seconds are an upper bound for a slow computer; the wait ends as soon as the
        // first status arrives.
        const auto told = first.waitFor(std::chrono::seconds(30));
        ASSERT_TRUE(told);
        const EngineStatus status = *told;
        EXPECT_EQ(status.phase, EngineStatus::Phase::connecting);
        EXPECT_EQ(status.message, "Opening CoreDevice tunnel\u2026");
        EXPECT_EQ(status.codec, c.codec);
        EXPECT_EQ(status.mirrorPath, std::string("CoreDevice ") + c.codec);
        EXPECT_EQ(status.mirrorQuality, "");

        std::size_t fallbacks = 0;
        for (const auto& line : info.lines())
            fallbacks += line.find("no hardware HEVC 4:4:4 decoder on this computer: streaming with the standard profile") !=
                                 std::string::npos
                             ? 1
                             : 0;
        // The line explains a forced change, not the profile as such: the case that asked for
        // standard quality also sends profile 1, but must log nothing.
        EXPECT_EQ(fallbacks, c.fullColour ? 0u : 1u);
    }
}

TEST(NativeEngine, StartsOnceAndNeverAfterStop) {
    tolvane::testing::NoDeviceAround around;
    tolvane::testing::LoggedInfo info;
    NoDeviceEngine under(nativePhone());
    std::vector<EngineStatus::Phase> phases;
    // The session's reports can reach the callback on another thread while the test runs, so the
    // list is written and read under this mutex.
    std::mutex seen;
    under.engine->setOnStatusChange([&](const EngineStatus& status) {
        std::lock_guard guard(seen);
        phases.push_back(status.phase);
    });
    EXPECT_EQ(under.engine->status().phase, EngineStatus::Phase::idle);

    under.engine->start();
    // The second start must find the first one's session and return without asking the bridge for
    // another.
    under.engine->start();
    EXPECT_EQ(under.bridge.calls("create").size(), 1u);

    under.engine->stop();
    const auto stopped = under.engine->status();
    EXPECT_EQ(stopped.phase, EngineStatus::Phase::stopped);
    EXPECT_EQ(stopped.message, "Stopped");
    EXPECT_FALSE(stopped.inputReady);
    EXPECT_EQ(under.bridge.calls("stop").size(), 1u);

    // A late report of the session and a new start leave it stopped.
    under.engine->setStatus(EngineStatus::Phase::streaming, "Live", true);
    // Stopped is final: this start neither changes the phase nor adds to the one create call.
    under.engine->start();
    EXPECT_EQ(under.engine->status().phase, EngineStatus::Phase::stopped);
    EXPECT_EQ(under.bridge.calls("create").size(), 1u);

    // Waiting for the release first means that the free call is on record when it is counted, and
    // that the reports a session sends while it ends are in the list checked below.
    EXPECT_TRUE(under.engine->released(30));
    EXPECT_EQ(under.bridge.calls("free").size(), 1u);
    std::lock_guard guard(seen);
    // The session's own reports (it finds no device, then stops) may come
    // in between; once stopped, only stopped statuses follow.
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), EngineStatus::Phase::connecting);
    // Splits the list at the first stopped status. With connecting, failed, stopped, stopped, the
    // check covers the last two; a connecting or streaming after the split would fail it.
    const auto firstStop = std::find(phases.begin(), phases.end(), EngineStatus::Phase::stopped);
    ASSERT_NE(firstStop, phases.end());
    EXPECT_TRUE(std::all_of(firstStop, phases.end(), [](auto phase) { return phase == EngineStatus::Phase::stopped; }));
    const std::string tag = "[" + nativePhone().logTag() + "] ";
    const auto lines = info.lines();
    for (const auto& expected : {tag + "native connecting: Opening CoreDevice tunnel\u2026", tag + "native stopped: Stopped"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    // The fixture's own stop at the end tells no one: the phases are gone by then.
    under.engine->setOnStatusChange({});
}

// Holds start() inside the point-scale provider, stops the engine there, then lets the provider
// answer. The start must notice the stop when it carries on, before it reaches the bridge.
TEST(NativeEngine, StopDuringTheScaleQuestionMakesNoSession) {
    tolvane::testing::NoDeviceAround around;
    // Both waiters are captured by reference in the provider, so they are declared before the
    // engine that holds it and outlive it.
    Waiter<bool> asked;
    Waiter<bool> answer;
    NoDeviceEngine under(nativePhone(), NativeTransport::usb, NativeQuality::high, true, [&](const std::string&) {
        asked.resolve(true);
        // Keeps the starting task inside the provider until the test has called stop.
        answer.waitThroughCancellation();
        return 3.0;
    });
    auto starting = Task<>::spawn([&] { under.engine->start(); });
    // Without this wait the stop could come before the start had begun, and the test would pass
    // without touching the case it is about.
    ASSERT_TRUE(asked.waitFor(std::chrono::seconds(30)));
    under.engine->stop();
    answer.resolve(true);
    // The start has to have returned before the calls are checked, as a create could still come
    // until then.
    tolvane::testing::within(starting);

    EXPECT_TRUE(under.bridge.calls("create").empty());
    EXPECT_EQ(under.engine->status().phase, EngineStatus::Phase::stopped);
    // With no session made there is nothing to wait for, so a wait of zero seconds must already
    // succeed.
    EXPECT_TRUE(under.engine->released(0));
}

// The bridge makes the session without the engine's lock held (the engine
// answers meanwhile), and a start its caller gave up on meanwhile lets the
// session go unstarted; released() waits for that session too.
TEST(NativeEngine, AStartCutWhileTheBridgeMakesTheSessionLetsItGoUnstarted) {
    tolvane::testing::NoDeviceAround around;
    // Used without the fixture because the create entry has to be wrapped before the parts go to
    // the engine.
    RecordingBridge bridge;
    Waiter<bool> creating;
    Waiter<bool> made;
    NativeEngine::Parts parts;
    parts.bridge = bridge.table();
    // The capture copies the recording bridge's own create before the assignment replaces it, so
    // the wrapper can call on to it. Reading the entry from the parts inside the body would find
    // the wrapper itself.
    parts.bridge->create = [&, create = parts.bridge->create](
                               const std::string& udid, void* context, tb_event_callback event,
                               tb_video_callback video, tb_reply_callback reply) {
        creating.resolve(true);
        made.waitThroughCancellation();
        return create(udid, context, event, video, reply);
    };
    parts.decodesFullColour = [] { return true; };
    const auto engine =
        NativeEngine::make(nativePhone(), NativeTransport::usb, NativeQuality::high, std::move(parts));
    auto starting = Task<>::spawn([&] { engine->start(); });
    ASSERT_TRUE(creating.waitFor(std::chrono::seconds(30)));
    // Asked on a task of its own, so that a lock held during create shows as a failed ten-second
    // wait instead of blocking the test at this point.
    auto asking = Task<>::spawn([&] { EXPECT_EQ(engine->status().phase, EngineStatus::Phase::connecting); });
    EXPECT_TRUE(tolvane::testing::waitReady(asking, "the status while the bridge makes the session",
                                            std::chrono::seconds(10)));
    // Cancelled while create is still held, so the start finds itself given up on as soon as it
    // has the session in hand.
    starting.cancel();
    made.resolve(true);
    tolvane::testing::within(starting);
    tolvane::testing::within(asking);

    EXPECT_TRUE(engine->released(30));
    // No setTransport, setQuality or start may appear between create and free: the session is let
    // go before it is set up.
    EXPECT_EQ(bridge.calls(),
              (std::vector<std::string>{"create " + nativePhone().udid.text(), "stop", "free"}));
    // The engine still has to become stopped, but its session is already gone, so the bridge's
    // count of stops stays at one.
    engine->stop();
    EXPECT_EQ(engine->status().phase, EngineStatus::Phase::stopped);
    EXPECT_EQ(bridge.calls("stop").size(), 1u);
}

// Covers both places where the bridge can refuse, each with its own message: no session comes back
// from create, or the session's start answers with a negative code.
TEST(NativeEngine, ASessionTheBridgeWontMakeOrStartFailsTheEngine) {
    tolvane::testing::NoDeviceAround around;
    struct Case {
        const char* name;
        bool refuseCreate;
        std::optional<std::int32_t> startAnswer;
        const char* message;
    };
    const Case cases[] = {
        {"no session", true, std::nullopt, "Could not create a native session"},
        {"no thread", false, -2, "Could not start the native session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoDeviceEngine under(nativePhone());
        if (c.refuseCreate) under.bridge.refuseCreate();
        if (c.startAnswer) under.bridge.answerStart(*c.startAnswer);
        under.engine->start();
        EXPECT_EQ(under.engine->status().phase, EngineStatus::Phase::failed);
        EXPECT_EQ(under.engine->status().message, c.message);
        // A failed engine doesn't try again on a second start. The refused create was recorded
        // too, so the count is one in both cases.
        under.engine->start();
        EXPECT_EQ(under.bridge.calls("create").size(), 1u);
    }
}

// The same message covers two paths. Before the start the engine refuses by itself and the bridge
// sees no request; after a start that failed the request does reach the bridge, which turns it
// down.
TEST(NativeEngine, RequestsNeedASessionThatTakesThem) {
    tolvane::testing::NoDeviceAround around;
    NoDeviceEngine under(nativePhone());
    try {
        under.engine->request({{"op", "processes"}}, 5);
        ADD_FAILURE() << "a request went out without a session";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Desk iPhone is not connected");
    }
    EXPECT_TRUE(under.bridge.calls("request").empty());

    // A session that was never started takes nothing; each refused request
    // still used up its id.
    under.bridge.answerStart(-2);
    under.engine->start();
    for (const char* op : {"processes", "lock_state"}) {
        try {
            under.engine->request({{"op", op}}, 30);
            ADD_FAILURE() << op << " was taken";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "Desk iPhone is not connected");
        }
    }
    // The numbering begins at 1, which shows that the request made before the start used up no id.
    EXPECT_EQ(under.bridge.calls("request"), (std::vector<std::string>{R"(request 1 {"op":"processes"})",
                                                                          R"(request 2 {"op":"lock_state"})"}));
}

TEST(NativeEngine, ARunningSessionWithoutItsDeviceAnswersNotLiveYet) {
    tolvane::testing::NoDeviceAround around;
    NoDeviceEngine under(nativePhone());
    under.engine->start();
    try {
        under.engine->request({{"op", "lock_state"}}, 60);
        ADD_FAILURE() << "answered without a device";
    } catch (const NotLiveYetError& error) {
        EXPECT_TRUE(error.message().starts_with("not connected yet")) << error.message();
    }
    EXPECT_EQ(under.bridge.calls("request"), std::vector<std::string>{R"(request 1 {"op":"lock_state"})"});
}

TEST(NativeEngine, TheCrownTurnsOnlyOnAWatchAndOnlyForARealDelta) {
    tolvane::testing::NoDeviceAround around;
    NoDeviceEngine watch(nativeWatch());
    // The watch isn't there: its requests stay with the test, which answers them.
    watch.bridge.answerRequests([](std::uint64_t, const std::string&) { return std::optional<std::int32_t>(0); });
    watch.engine->start();
    // These three deltas are passed over without an error. They can be called directly because
    // nothing is sent and so no reply is awaited.
    watch.engine->turnCrown(0);
    watch.engine->turnCrown(std::numeric_limits<double>::infinity());
    watch.engine->turnCrown(std::nan(""));
    EXPECT_TRUE(watch.bridge.calls("request").empty());
    // A real turn blocks until its request is answered, so it runs on a task while the test plays
    // the device.
    auto turning = Task<>::spawn([&] { watch.engine->turnCrown(5000); });
    ASSERT_TRUE(watch.bridge.waitFor("request ", 1));
    // The id is 1 because the three skipped turns made no request.
    watch.engine->handleReply(1, true, "{}", {});
    tolvane::testing::within(turning);
    // What went out is the tripled delta, held at its limit.
    const auto sent = watch.bridge.calls("request");
    ASSERT_EQ(sent.size(), 1u);
    // Cuts off the "request 1 " in front of the JSON. The delta of 5000 tripled would be 15000,
    // and the limit brings it to 10000.
    const auto body = nlohmann::json::parse(sent[0].substr(sent[0].find('{')));
    EXPECT_EQ(body, (nlohmann::json{{"op", "crown"}, {"delta", 10000.0}}));

    NoDeviceEngine phone(nativePhone());
    phone.engine->start();
    try {
        phone.engine->turnCrown(1);
        ADD_FAILURE() << "an iPhone turned a crown";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Desk iPhone has no Digital Crown");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        // Tells the caller that nothing reached the device, so the refused turn had no effect
        // there.
        EXPECT_EQ(error.inputSent(), false);
    }
    phone.engine->setFoldReadingWait(0.2);
    try {
        phone.engine->setHinge(90);
        ADD_FAILURE() << "a phone that never showed a fold moved a hinge";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Desk iPhone doesn't fold");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
    }
    EXPECT_TRUE(phone.bridge.calls("request").empty());
}

TEST(NativeEngine, SettleWaitsOutAQuietScreenAfterInput) {
    tolvane::testing::NoDeviceAround around;
    NoDeviceEngine under(nativePhone());
    under.engine->settle();  // no input yet: nothing to wait for

    under.engine->markInput();
    // Read after the input is marked, so the measured time can be slightly shorter than the quiet
    // time itself. Only a lower bound is checked, which a slow computer can't break.
    const double began = hostMediaTime();
    under.engine->settle();
    EXPECT_GE(hostMediaTime() - began, 0.55);
}

TEST(NativeEngine, PointScaleFromTheDisplayReportAndThePicture) {
    tolvane::testing::NoDeviceAround around;
    using Display = NativeEngine::DisplayInfo;
    auto display = [](Size pixels, double scale, std::optional<Size> zoomed = std::nullopt) {
        Display info;
        info.pixels = pixels;
        info.pointScale = scale;
        info.zoomedPoints = zoomed;
        return info;
    };
    struct Case {
        const char* name;
        Display display;
        Size picture;
        bool isTV;
        // Empty means that no scale can be told, which differs from a fallback value.
        std::optional<double> scale;
    };
    // The report's scale is multiplied by picture size over reported size: 1278 / 2556 is 0.5, so
    // 3 becomes 1.5. Doubling 2.6 would give 5.2, but 3.0 is expected. A matching zoom replaces
    // the report's scale, 2556 / 693.75 being about 3.68, while a picture or zoom of another shape
    // is ignored. A TV goes by its picture: 3840 pixels at 2 are 1920 points, and without a
    // picture its report doesn't help.
    const Case cases[] = {
        {"nothing known", Display{}, {0, 0}, false, std::nullopt},
        {"picture without a report", Display{}, {1179, 2556}, false, std::nullopt},
        {"native picture", display({1179, 2556}, 3), {1179, 2556}, false, 3.0},
        {"picture turned", display({1179, 2556}, 3), {2556, 1179}, false, 3.0},
        {"smaller picture", display({1179, 2556}, 3), {589.5, 1278}, false, 1.5},
        {"larger picture", display({1179, 2556}, 2.6), {2358, 5112}, false, 3.0},
        {"picture of another shape", display({1179, 2556}, 3), {1000, 1000}, false, 3.0},
        {"report without a picture", display({1179, 2556}, 3), {0, 0}, false, 3.0},
        {"zoomed display", display({1179, 2556}, 3, Size{320, 693.75}), {1179, 2556}, false, 2556 / 693.75},
        {"zoom of another shape", display({1179, 2556}, 3, Size{500, 500}), {1179, 2556}, false, 3.0},
        {"TV in 4K", Display{}, {3840, 2160}, true, 2.0},
        {"TV without a picture", display({1920, 1080}, 1), {0, 0}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scale = NativeEngine::pointScaleFor(c.display, c.picture, c.isTV);
        // Has to stop the test on a mismatch, since the comparison below reads the expected value
        // whenever the engine gave one.
        ASSERT_EQ(scale.has_value(), c.scale.has_value());
        if (scale) {
            EXPECT_NEAR(*scale, *c.scale, 1e-9);
        }
    }

    NoDeviceEngine fresh(nativePhone());
    // The engine admits that it knows no scale yet, while the static default below still gives one
    // from the record alone.
    EXPECT_EQ(fresh.engine->pointScale(), std::nullopt);
    EXPECT_EQ(NativeEngine::defaultPointScale(nativePhone()), 3.0);
    EXPECT_EQ(NativeEngine::defaultPointScale(nativeWatch()), 2.0);
    DeviceRecord pad("00008103-000A1B2C3D4E5F60", "Studio iPad");
    pad.productType = "iPad16,3";
    EXPECT_EQ(NativeEngine::defaultPointScale(pad), 2.0);
}

TEST(NativeEngine, TheProviderScaleIsTheDisplaysUntilAReportSaysMore) {
    tolvane::testing::NoDeviceAround around;
    // Answers 2.5 for this phone's identifier and 1.0 for others, so seeing 2.5 also proves that
    // the engine passed on the right one.
    NoDeviceEngine under(
        nativePhone(), NativeTransport::usb, NativeQuality::high, true,
        [](const std::string& udid) { return udid == nativePhone().udid.text() ? 2.5 : 1.0; });
    // The provider isn't asked when the engine is made; until the start the display shows the
    // phone's default.
    EXPECT_EQ(under.engine->displayInfo().pointScale, 3.0);
    under.engine->start();
    EXPECT_EQ(under.engine->displayInfo().pointScale, 2.5);

    // The return type is spelled out because a body that only throws would be deduced as void and
    // wouldn't fit the provider's type.
    NoDeviceEngine failing(nativePhone(), NativeTransport::usb, NativeQuality::high, true,
                           [](const std::string&) -> double { throw TolvaneError("no scale"); });
    failing.engine->start();
    // The provider's error stays inside start(): the default scale is kept and the session is
    // opened all the same.
    EXPECT_EQ(failing.engine->displayInfo().pointScale, 3.0);
    EXPECT_EQ(failing.engine->status().phase, EngineStatus::Phase::connecting);
}

// The session runs but finds no device, so input never becomes ready. The refusal must cover the
// whole text at once, leaving no first part of it typed.
TEST(NativeEngine, TypingBeforeInputIsReadyIsRefusedBeforeAnythingIsSent) {
    tolvane::testing::NoDeviceAround around;
    NoDeviceEngine under(nativePhone());
    under.engine->start();
    try {
        under.engine->type("hello \U0001F600");
        ADD_FAILURE() << "typed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Input isn't ready on Desk iPhone yet");
    }
    // Both ways out are checked, requests and single keys, so neither may carry a part of the
    // text.
    EXPECT_TRUE(under.bridge.calls("request").empty());
    EXPECT_TRUE(under.bridge.calls("key").empty());
}

}  // namespace
}  // namespace tolvane
