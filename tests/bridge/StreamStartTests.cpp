/*
 * Runs startWhenFree against scripted device services and checks its outcome together with the
 * events, replies and stops it leaves behind. StartBench holds the script: its steps read the
 * displays, start the media and connect the input path, and they note each call in the bench's own
 * fields. A test changes the script first and then calls start(), which runs one whole start to
 * its outcome on a test tunnel. The waits go through the session's real unready function, so
 * queued commands and the stop signal act as they do in a session. The last test stands apart and
 * checks how describeTv words a handshake.
 */
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "BridgeRecorder.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "SessionRunner.h"
#include "SessionTestTunnel.h"
#include "StreamStart.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using bridge::testing::BridgeRecorder;
using bridge::testing::endedTunnel;
using bridge::testing::handshakeWith;
using tolvane::testing::runAwaitable;

// The sentence inside String("...") is the part that later shows up in the log, the activity event
// and the refusal text; the wrapping around it is dropped.
constexpr const char* cameraInUse =
    R"(CoreDevice(ActionFailed { userInfo: {"NSLocalizedDescription": String("The device microphone or camera is currently in use.")} }))";
constexpr const char* callInProgress =
    R"(CoreDevice(ActionFailed { userInfo: {"NSLocalizedDescription": String("A phone or VoIP call is currently in progress on the device.")} }))";

// A Hid with an indigo client whose connection only records what is sent.
quellink::Awaitable<Hid> hidWithIndigo() {
    auto stream = tolvane::testing::ScriptedStream::make();
    auto inner = co_await quellink::xpc::RemoteXpcClient::create(std::move(stream.first));
    // With this client in place the start goes on to report "input ready"; a default Hid, as used
    // further down, gets no such event.
    co_return Hid(quellink::hid::IndigoHidClient(std::move(inner)), std::nullopt, displays::Shown{},
                  TouchRoute::surface(257), Callbacks(nullptr));
}

// A stream start with scripted services, on the session's own not-ready
// wait with a real command queue and stop signal.
struct StartBench {
    // Must stay declared ahead of callbacks, which is initialized from it.
    BridgeRecorder recorder;
    Callbacks callbacks = recorder.callbacks();
    std::pair<CommandSender, CommandReceiver> queue = commandQueue();
    std::pair<StopSender, StopReceiver> stop = stopSignal();
    StreamSteps steps;
    // One entry per try, added before the try can fail, so its size is the number of tries.
    std::vector<displays::Shown> startedToward;
    // Ids of streams stopped by id over the tunnel, which is the way when no Media came back. A
    // stream that did start is stopped through its Media and counted in mediaStops.
    std::vector<std::string> stoppedOnTunnel;
    int mediaStops = 0;
    std::vector<std::string> mediaFailures;  // one per try, "" for success
    // Runs inside each try, after the try is noted and before its scripted failure is thrown.
    std::function<void()> duringStart;

    StartBench() {
        // The deadline is far longer than a scripted start takes, and the two short delays keep
        // the tests quick. A test that is about timing sets its own values.
        steps.deadline = 15s;
        steps.inputDelay = 1ms;
        steps.busyRetry = 20ms;
        steps.readDisplays = [](const Tunnel&) -> quellink::Awaitable<nlohmann::json> {
            co_return nlohmann::json{{"displays", {{{"displayId", 1}, {"primary", true}}}}};
        };
        // This step and stopOnTunnel capture the bench's address, so a bench must stay where it
        // was built.
        steps.startMedia = [this](const displays::Shown& display, const Tunnel&, const Callbacks&, bool,
                                  std::string id) -> quellink::Awaitable<stream::Media> {
            startedToward.push_back(display);
            if (duringStart) duringStart();
            // The index of this try: the first has one entry noted and reads mediaFailures[0].
            // Tries past the end of the list succeed, so an empty list means success at once.
            std::size_t tried = startedToward.size() - 1;
            if (tried < mediaFailures.size() && !mediaFailures[tried].empty()) throw StepFailure(mediaFailures[tried]);
            co_return stream::Media(stream::Profile::High, display, id, std::make_shared<stream::Health>(), nullptr,
                                    [this]() -> quellink::Awaitable<void> {
                                        ++mediaStops;
                                        co_return;
                                    });
        };
        steps.stopOnTunnel = [this](const Tunnel&, const Callbacks&, const std::string& id) -> quellink::Awaitable<void> {
            stoppedOnTunnel.push_back(id);
            co_return;
        };
        steps.connectHid = [](const Tunnel&, const Callbacks&, const displays::Shown&) -> quellink::Awaitable<Hid> {
            co_return co_await hidWithIndigo();
        };
    }

    // Binds the session's wait to this bench's queue and stop signal. The label says what is being
    // waited for and ends up in the refusals sent to requests.
    Unready unready() {
        return [this](quellink::Awaitable<void> wait, const std::string& label) {
            return session::unready(std::move(wait), label, callbacks, queue.second, stop.second);
        };
    }

    StreamOutcome start(quellink::rsd::RsdHandshake rsd = {}) {
        // The captures live in the lambda object, not in the coroutine. That holds here because
        // the temporary lasts until runAwaitable has returned the outcome.
        return runAwaitable([this, rsd]() -> quellink::Awaitable<StreamOutcome> {
            Tunnel tunnel = co_await endedTunnel(rsd);
            std::function<bool()> high = [] { return false; };
            Unready waits = unready();
            co_return co_await startWhenFree(tunnel, callbacks, high, true, waits, steps);
        }());
    }
};

TEST(StreamStart, StartsTowardTheDisplayThatShowsTheInterface) {
    StartBench bench;
    // The primary display is listed second, so taking the first entry would fail the test.
    nlohmann::json answer{{"displays",
                           {{{"displayId", 1}, {"primary", false}}, {{"displayId", 2}, {"name", "Cover"}, {"primary", true}}}}};
    bench.steps.readDisplays = [answer](const Tunnel&) -> quellink::Awaitable<nlohmann::json> { co_return answer; };
    StreamOutcome outcome = bench.start();
    ASSERT_TRUE(std::holds_alternative<StreamStarted>(outcome));
    EXPECT_EQ(std::get<StreamStarted>(outcome).media.display().displayId, 2);
    ASSERT_EQ(bench.startedToward.size(), 1u);
    EXPECT_EQ(bench.startedToward[0].name, "Cover");

    EXPECT_EQ(bench.recorder.events(1), (std::vector<std::string>{"3 starting screen stream", "4 streaming", "5 input ready"}));
    // The display answer is passed on whole, exactly as the service gave it.
    EXPECT_EQ(bench.recorder.events(4), std::vector<std::string>{"0 " + answer.dump()});
    auto logs = bench.recorder.events(3);
    ASSERT_EQ(logs.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(logs[0].rfind("0 displays: ", 0), 0u);
    EXPECT_NE(logs[0].find("; streaming display 2 (Cover)"), std::string::npos) << logs[0];
}

TEST(StreamStart, OneDisplayIsNotLoggedAndAnUnreadListStreamsDisplayOne) {
    StartBench single;
    ASSERT_TRUE(std::holds_alternative<StreamStarted>(single.start()));
    EXPECT_TRUE(single.recorder.events(3).empty());

    StartBench unread;
    unread.steps.readDisplays = [](const Tunnel&) -> quellink::Awaitable<nlohmann::json> {
        // A failed display read doesn't fail the start: it is logged, and display 1 is used.
        throw StepFailure("no display service");
        co_return nlohmann::json();
    };
    unread.steps.connectHid = [](const Tunnel&, const Callbacks&, const displays::Shown&) -> quellink::Awaitable<Hid> {
        co_return Hid();
    };
    ASSERT_TRUE(std::holds_alternative<StreamStarted>(unread.start()));
    EXPECT_EQ(unread.recorder.events(3), std::vector<std::string>{"0 display info: no display service; streaming display 1"});
    EXPECT_EQ(unread.startedToward.at(0).displayId, 1);
    // Without an input channel there is no "input ready".
    EXPECT_EQ(unread.recorder.events(1), (std::vector<std::string>{"3 starting screen stream", "4 streaming"}));
    EXPECT_TRUE(unread.recorder.events(4).empty());
}

TEST(StreamStart, AFailedStartAsksTheDeviceToStopThatStream) {
    struct Case {
        const char* text;
        std::int64_t code;
    };
    // The code depends on the text: one that names DeviceLocked gives 8, the other gives 5.
    for (const Case& c : {Case{"lockdown said DeviceLocked", 8}, Case{"the service went away", 5}}) {
        StartBench bench;
        // Neither text is a busy one, so a single scripted failure ends the start without another
        // try.
        bench.mediaFailures = {c.text};
        StreamOutcome outcome = bench.start();
        auto* failure = std::get_if<StepFailure>(&outcome);
        ASSERT_TRUE(failure) << c.text;
        EXPECT_EQ(failure->code(), c.code);
        EXPECT_EQ(failure->text(), c.text);
        ASSERT_EQ(bench.stoppedOnTunnel.size(), 1u);
        // The id is a lower-case version 4 UUID: the third group starts with 4 and the fourth with
        // 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(bench.stoppedOnTunnel[0],
                                     std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << bench.stoppedOnTunnel[0];
        EXPECT_EQ(bench.recorder.events(1), std::vector<std::string>{"3 starting screen stream"});
    }
}

TEST(StreamStart, TheDeadlineCoversTheStreamAndTheInputPath) {
    StartBench bench;
    bench.steps.deadline = 1s;
    // inner copies the bench's own step before the assignment replaces it, so the delayed version
    // still notes the try and returns a Media.
    bench.steps.startMedia = [&bench, inner = bench.steps.startMedia](const displays::Shown& display, const Tunnel& tunnel,
                                                                     const Callbacks& callbacks, bool standard,
                                                                     std::string id) -> quellink::Awaitable<stream::Media> {
        // 600 ms fits within the 1 s deadline, so the stream is up when the 5 s wait for the input
        // path overruns it.
        co_await quellink::sleepFor(600ms);
        co_return co_await inner(display, tunnel, callbacks, standard, std::move(id));
    };
    bench.steps.connectHid = [](const Tunnel&, const Callbacks&, const displays::Shown&) -> quellink::Awaitable<Hid> {
        co_await quellink::sleepFor(5s);
        co_return Hid();
    };
    auto started = std::chrono::steady_clock::now();
    StreamOutcome outcome = bench.start();
    // Well below the 5.6 s both sleeps would take, so the input wait must have been cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    auto* failure = std::get_if<StepFailure>(&outcome);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), 5);
    EXPECT_EQ(failure->text(), "the device didn't start the screen stream within 1 s");
    // The stream had started, so it is stopped through its Media, once, and not by id over the
    // tunnel.
    EXPECT_EQ(bench.mediaStops, 1);
    EXPECT_TRUE(bench.stoppedOnTunnel.empty());
}

TEST(StreamStart, ABusyDeviceIsReportedOncePerTextAndTriedAgain) {
    StartBench bench;
    // Five tries: the camera text three times gives one report, the call text gives a second, and
    // the empty text lets the fifth try succeed.
    bench.mediaFailures = {cameraInUse, cameraInUse, cameraInUse, callInProgress, ""};
    StreamOutcome outcome = bench.start();
    ASSERT_TRUE(std::holds_alternative<StreamStarted>(outcome));
    EXPECT_EQ(bench.startedToward.size(), 5u);
    EXPECT_EQ(bench.recorder.events(3),
              (std::vector<std::string>{
                  "0 the device won't share its screen yet: The device microphone or camera is currently in use.",
                  "0 the device won't share its screen yet: A phone or VoIP call is currently in progress on the device."}));
    // The activity is told from the device's sentence, and the reason carries that sentence
    // unchanged.
    EXPECT_EQ(bench.recorder.events(2),
              (std::vector<std::string>{
                  R"(11 {"activity":"camera_or_microphone","reason":"The device microphone or camera is currently in use."})",
                  R"(11 {"activity":"call","reason":"A phone or VoIP call is currently in progress on the device."})"}));
    // Only the first try announces itself.
    EXPECT_EQ(bench.recorder.events(1), (std::vector<std::string>{"3 starting screen stream", "4 streaming", "5 input ready"}));
}

TEST(StreamStart, RequestsAreRefusedWithWhatTheSessionWaitsFor) {
    StartBench bench;
    // Longer than the bench's 20 ms, to leave time for the second request to be answered before
    // the next try begins.
    bench.steps.busyRetry = 200ms;
    bench.mediaFailures = {cameraInUse, ""};
    auto& sender = bench.queue.first;
    bench.duringStart = [&] {
        // The hook runs again on the second try, so without this check request 1 would be sent
        // twice.
        if (bench.startedToward.size() != 1) return;
        EXPECT_EQ(sender.trySend(command::Request{1, R"({"op":"screenshot"})"}), SendResult::Queued);
        // A touch has no request number and gets no reply, so the list below holds only the two
        // requests.
        EXPECT_EQ(sender.trySend(command::Touch{{Contact{0, 1, 100, 100}}}), SendResult::Queued);
    };
    // During the busy wait, whose label is the busy text.
    bench.recorder.onReport([&](const testing::Report& report) {
        // Kind 2 is the busy report, sent once per text, so request 2 goes out once. Its text
        // isn't JSON and it still gets the usual refusal, so the refusal doesn't depend on what
        // was asked.
        if (!report.isReply && report.kind == 2) sender.trySend(command::Request{2, "not even JSON"});
    });
    ASSERT_TRUE(std::holds_alternative<StreamStarted>(bench.start()));
    std::vector<std::string> replies;
    for (const auto& report : bench.recorder.reports())
        if (report.isReply) replies.push_back(std::to_string(report.code) + (report.ok ? " ok " : " failed ") + report.text);
    EXPECT_EQ(replies,
              (std::vector<std::string>{
                  R"(1 failed {"error":"not connected yet (starting the screen stream): try again once the mirror is live"})",
                  R"(2 failed {"error":"not connected yet (The device microphone or camera is currently in use.): try again once the mirror is live"})"}));
}

TEST(StreamStart, TheStopSignalEndsTheStartAndStopsTheDevicesStream) {
    StartBench bench;
    bench.steps.startMedia = [&bench](const displays::Shown&, const Tunnel&, const Callbacks&, bool,
                                      std::string) -> quellink::Awaitable<stream::Media> {
        // Fired from inside the start, which then sleeps for 10 s, so the start has to be ended
        // from outside. The throw after the sleep is reached only if that doesn't happen.
        bench.stop.first.fire();
        co_await quellink::sleepFor(10s);
        throw StepFailure("never");
    };
    StreamOutcome outcome = bench.start();
    EXPECT_TRUE(std::holds_alternative<StreamStopped>(outcome));
    // The start was cut off before it returned a Media, so the device is asked to stop the stream
    // by its id.
    EXPECT_EQ(bench.stoppedOnTunnel.size(), 1u);
}

TEST(DescribeTv, NamesTheServicesASessionNeedsThatAnAppleTvOffers) {
    std::vector<std::string> forty{"com.apple.coredevice.displayservice", "com.apple.coredevice.appservice"};
    // 38 services no session uses, plus the two above, make 40. They raise the count but are not
    // named in the text.
    for (int i = 0; i < 38; ++i) forty.push_back("com.example.service" + std::to_string(i));
    EXPECT_EQ(describeTv(handshakeWith(forty, {{"DeviceClass", "AppleTV"}, {"ProductType", "AppleTV14,1"}, {"OSVersion", "27.0"}})),
              "Apple TV (AppleTV14,1, tvOS 27.0): 40 services; has screen, apps; no screenshots, buttons, HID, device "
              "info, accessibility");
    // The device class matches in any letter case, and a missing model or version gets a
    // placeholder instead of making the result empty.
    EXPECT_EQ(describeTv(handshakeWith({}, {{"DeviceClass", "appletv"}})),
              "Apple TV (model unknown, tvOS ?): 0 services; has none of the ones a session uses; no screen, "
              "screenshots, buttons, HID, apps, device info, accessibility");
    std::vector<std::string> all{"com.apple.coredevice.displayservice",        "com.apple.coredevice.screencaptureservice",
                                 "com.apple.coredevice.hid.indigo",            "com.apple.coredevice.hid.universalhidservice",
                                 "com.apple.coredevice.appservice",            "com.apple.coredevice.deviceinfo",
                                 "com.apple.accessibility.axAuditDaemon.remoteAXService"};
    // Without a device class, the product type is enough to tell an Apple TV. With nothing
    // missing, the "no ..." part is left out.
    EXPECT_EQ(describeTv(handshakeWith(all, {{"ProductType", "AppleTV11,1"}, {"OSVersion", "27.1"}})),
              "Apple TV (AppleTV11,1, tvOS 27.1): 7 services; has screen, screenshots, buttons, HID, apps, device info, "
              "accessibility");
    // A device class that is present wins over the product type, so this one is not described as a
    // TV.
    EXPECT_FALSE(describeTv(handshakeWith(all, {{"DeviceClass", "iPhone"}, {"ProductType", "AppleTV11,1"}})));
    EXPECT_FALSE(describeTv(handshakeWith({}, {{"ProductType", "iPhone18,3"}})));
}

}  // namespace
}  // namespace tolvane::bridge::session
