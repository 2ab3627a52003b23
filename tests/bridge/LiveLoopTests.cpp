#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include <nlohmann/json.hpp>

#include "AttemptContext.h"
#include "BridgeRecorder.h"
#include "ConnectionAttempt.h"
#include "RunAwaitable.h"
#include "SessionTestTunnel.h"
#include "StreamStart.h"
#include "TestSupport.h"
#include "protocols/quellink/QuellinkError.h"
#include "Deadlines.h"

namespace tolvane::bridge::session {
namespace {

using namespace std::chrono_literals;
using bridge::testing::BridgeRecorder;
using bridge::testing::endedTunnel;
using bridge::testing::displayServiceOnly;
using bridge::testing::handshakeWith;
using bridge::testing::Report;
using bridge::testing::silentTunnel;
using tolvane::testing::runAwaitable;

// A display watch that has given all its reports and ended.
struct ListedReports : displays::Reports {
    explicit ListedReports(std::vector<nlohmann::json> listed) : left(listed.begin(), listed.end()) {}
    quellink::Awaitable<void> ready() override { co_return; }
    std::optional<nlohmann::json> tryTake() override {
        if (left.empty()) return std::nullopt;
        nlohmann::json next = std::move(left.front());
        left.pop_front();
        return next;
    }
    bool closed() const override { return left.empty(); }
    std::deque<nlohmann::json> left;
};

// One whole attempt on a thread of its own, as the session runner runs it:
// the device is reached through the CoreDevice route (an ended tunnel, or
// with tunnelUp one whose packet stream stays open and silent) and its
// stream is scripted, so the live loop can be driven from the test.
struct Attempt {
    bool tunnelUp = false;
    int tunnelPeer = -1;  // the far end of an open tunnel's packet stream
    BridgeRecorder recorder;
    std::pair<CommandSender, CommandReceiver> queue = commandQueue();
    std::pair<StopSender, StopReceiver> stop = stopSignal();
    ProfileFlag profile = std::make_shared<std::atomic<std::int32_t>>(0);
    LocationMemory location = std::make_shared<std::optional<std::pair<double, double>>>();
    std::optional<Instant> liveSince;
    AttemptSteps steps;
    std::shared_ptr<StreamSteps> stream = std::make_shared<StreamSteps>();
    quellink::rsd::RsdHandshake rsd = displayServiceOnly();
    std::optional<std::string> mediaFails;
    std::atomic<int> mediaStarts = 0;
    std::atomic<int> mediaStops = 0;
    // Health of the streams started, touched only on the session thread.
    std::vector<std::shared_ptr<stream::Health>> health;
    std::function<void(stream::Health&)> freshHealth = [](stream::Health&) {};
    std::function<stream::Owner()> owner = [] { return stream::Owner::Nobody; };
    // The display reports the watch gives, all at once, then it closes.
    std::vector<nlohmann::json> reports;
    std::vector<bool> followedPanels;
    tolvane::testing::Aside<AttemptEnd> running;

    Attempt() {
        steps.link.deviceLinks =
            [](const DeviceIdentifier&,
               std::uint32_t) -> quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>> {
            co_return std::vector<quellink::UsbmuxdDevice>{};
        };
        steps.link.throughUsbmuxd = [](const Callbacks&, std::string&, std::int64_t&, std::vector<quellink::UsbmuxdDevice>,
                                       bool) -> quellink::Awaitable<std::optional<UsbmuxdTunnel>> { co_return std::nullopt; };
        steps.link.coreDevice = [this](const DeviceIdentifier&, const Callbacks&,
                                       std::uint32_t) -> quellink::Awaitable<Tunnel> {
            quellink::rsd::RsdHandshake copy = rsd;
            // (Not one conditional expression: g++ 12 miscompiles a co_await
            // in each of its branches.)
            std::optional<Tunnel> tunnel;
            if (tunnelUp)
                tunnel.emplace(co_await silentTunnel(std::move(copy), tunnelPeer));
            else
                tunnel.emplace(co_await endedTunnel(std::move(copy)));
            tunnel->isUsb = false;
            co_return std::move(*tunnel);
        };
        stream->inputDelay = 1ms;
        stream->busyRetry = 20ms;
        stream->readDisplays = [](const Tunnel&) -> quellink::Awaitable<nlohmann::json> {
            throw StepFailure("no displays");
            co_return nlohmann::json();
        };
        stream->startMedia = [this](const displays::Shown& display, const Tunnel&, const Callbacks&, bool standard,
                                    std::string id) -> quellink::Awaitable<stream::Media> {
            ++mediaStarts;
            if (mediaFails) throw StepFailure(*mediaFails);
            auto fresh = std::make_shared<stream::Health>();
            freshHealth(*fresh);
            health.push_back(fresh);
            co_return stream::Media(standard ? stream::Profile::Standard : stream::Profile::High, display, id, fresh,
                                    nullptr, [this]() -> quellink::Awaitable<void> {
                                        ++mediaStops;
                                        co_return;
                                    });
        };
        stream->stopOnTunnel = [](const Tunnel&, const Callbacks&, const std::string&) -> quellink::Awaitable<void> {
            co_return;
        };
        stream->connectHid = [](const Tunnel&, const Callbacks&, const displays::Shown&) -> quellink::Awaitable<Hid> {
            co_return Hid();
        };
        stream->streamOwner = [this](stream::Media&) -> quellink::Awaitable<stream::Owner> { co_return owner(); };
        stream->startDisplayWatch = [this](const Tunnel&, bool followPanels) {
            followedPanels.push_back(followPanels);
            displays::DisplayWatch::Started started;
            if (!reports.empty()) started.reports = std::make_shared<ListedReports>(reports);
            return started;
        };
        steps.stream = stream;
    }
    ~Attempt() {
        if (running.valid()) {
            stop.first.fire();
            tolvane::testing::waitReady(running, "the attempt's end");
        }
        if (tunnelPeer >= 0) ::close(tunnelPeer);
    }

    void start() {
        running = tolvane::testing::aside([this] {
            AttemptContext context{DeviceIdentifier("udid"),
                                   0,
                                   profile,
                                   recorder.callbacks(),
                                   queue.second,
                                   stop.second,
                                   location,
                                   liveSince};
            return runAwaitable(runAttempt(context, steps));
        });
    }
    AttemptEnd end() { return running.get(); }
    AttemptEnd stopped() {
        stop.first.fire();
        return end();
    }
    bool waitForEvent(std::uint32_t kind, const std::string& text) {
        return recorder.waitFor([&](const std::vector<Report>& reports) {
            for (const auto& report : reports)
                if (!report.isReply && report.kind == kind && std::to_string(report.code) + " " + report.text == text)
                    return true;
            return false;
        });
    }
    // Live: the first tick's statistics event came.
    bool waitLive() {
        return recorder.waitFor([](const std::vector<Report>& reports) {
            return std::any_of(reports.begin(), reports.end(), [](const Report& r) { return !r.isReply && r.kind == 7; });
        });
    }
    std::string replyTo(std::uint64_t id) {
        std::string text;
        recorder.waitFor([&](const std::vector<Report>& reports) {
            for (const auto& report : reports)
                if (report.isReply && report.code == static_cast<std::int64_t>(id)) {
                    text = (report.ok ? "ok " : "failed ") + report.text;
                    return true;
                }
            return false;
        });
        return text;
    }
    void send(Command command) { ASSERT_EQ(queue.first.trySend(std::move(command)), SendResult::Queued); }
};

TEST(Attempt, AnnouncesTheTunnelStartsTheStreamAndGoesLive) {
    Attempt attempt;
    attempt.start();
    // The first tick comes at once.
    ASSERT_TRUE(attempt.waitLive());
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    EXPECT_TRUE(attempt.liveSince);
    EXPECT_EQ(attempt.mediaStops, 1);
    EXPECT_EQ(attempt.recorder.events(5), std::vector<std::string>{"2 wifi"});
    auto states = attempt.recorder.events(1);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[0], "2 tunnel ready (wifi)");
    EXPECT_EQ(states[1], "3 starting screen stream");
    EXPECT_EQ(states[2], "4 streaming");
    auto stats = attempt.recorder.events(7);
    ASSERT_FALSE(stats.empty());
    auto json = nlohmann::json::parse(stats[0].substr(stats[0].find(' ') + 1));
    EXPECT_EQ(json["frames"], 0);
    EXPECT_EQ(json["lost"], 0);
}

TEST(Attempt, RequestsWhileConnectingAreRefusedAndTouchesDropped) {
    Attempt attempt;
    std::promise<void> release;
    auto released = release.get_future().share();
    attempt.steps.link.deviceLinks =
        [released](const DeviceIdentifier&,
                   std::uint32_t) -> quellink::Awaitable<std::vector<quellink::UsbmuxdDevice>> {
        while (released.wait_for(0s) != std::future_status::ready) co_await quellink::sleepFor(5ms);
        co_return std::vector<quellink::UsbmuxdDevice>{};
    };
    attempt.start();
    attempt.send(command::Touch{{Contact{0, 1, 10, 10}}});
    attempt.send(command::Request{41, R"({"op":"screenshot"})"});
    EXPECT_EQ(attempt.replyTo(41),
              R"(failed {"error":"not connected yet (connecting): try again once the mirror is live"})");
    release.set_value();
    ASSERT_TRUE(attempt.waitLive());
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    EXPECT_TRUE(attempt.recorder.events(2).empty());  // the touch reached nothing
}

TEST(Attempt, StreamFailuresAreRetriedUnlessTheDeviceMustChange) {
    struct Case {
        const char* text;
        std::int64_t code;
        bool retry;
    };
    for (const Case& c : {Case{"Developer mode is not enabled.", 10, false}, Case{"the service went away", 5, true},
                          Case{"PasswordProtected", 8, false}}) {
        Attempt attempt;
        attempt.mediaFails = c.text;
        attempt.start();
        EXPECT_EQ(attempt.end(), AttemptEnd::failed(c.text, c.code, c.retry)) << c.text;
        EXPECT_FALSE(attempt.liveSince);
    }
}

TEST(Attempt, ADeviceWithoutDeveloperServicesNeedsTheDiskImage) {
    Attempt attempt;
    // No display service, and no cryptexd to install the image with.
    attempt.rsd = handshakeWith({});
    attempt.start();
    AttemptEnd end = attempt.end();
    ASSERT_TRUE(end.failure);
    EXPECT_EQ(end.failure->code, 5);
    EXPECT_EQ(end.failure->message, "the device has no developer services and no cryptexd to install them");
    EXPECT_EQ(attempt.mediaStarts, 0);
    auto logs = attempt.recorder.events(3);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "0 no developer services on the device (it restarted since Xcode last saw it): installing the "
                        "developer disk image"),
              logs.end());
}

TEST(Attempt, TheStopSignalEndsTheDiskImageInstallWithoutAFailure) {
    Attempt attempt;
    attempt.rsd = handshakeWith({});
    std::atomic<bool> mounting = false;
    std::string folder;
    attempt.steps.mountDiskImage = [&](Tunnel&, const Callbacks&, const std::string& asked) -> quellink::Awaitable<void> {
        folder = asked;
        mounting = true;
        co_await quellink::sleepFor(60s);
    };
    attempt.start();
    ASSERT_TRUE(attempt.recorder.waitFor([&](const std::vector<Report>&) { return mounting.load(); }));
    attempt.send(command::Request{3, R"({"op":"screenshot"})"});
    EXPECT_EQ(attempt.replyTo(3),
              R"(failed {"error":"not connected yet (installing the developer disk image): try again once the mirror is live"})");
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    EXPECT_EQ(folder, "/Library/Developer/DeveloperDiskImages/iOS_DDI/Restore");
    EXPECT_TRUE(attempt.recorder.events(2).empty());
    EXPECT_EQ(attempt.mediaStarts, 0);
}

TEST(LiveLoop, RoutesRequestsToTheirServices) {
    Attempt attempt;
    attempt.start();
    ASSERT_TRUE(attempt.waitLive());
    attempt.send(command::Request{1, R"({"op":"ax_tree"})"});
    attempt.send(command::Request{2, R"({"op":"ax_press"})"});
    attempt.send(command::Request{3, R"({"op":"crown","delta":0})"});
    attempt.send(command::Request{4, R"({"op":"set_location","longitude":3})"});
    attempt.send(command::Request{5, "not JSON at all"});
    attempt.send(command::Request{6, R"({"op":"crown","delta":40,"axis":"w"})"});
    EXPECT_EQ(attempt.replyTo(1),
              R"x(failed {"error":"the device has no remote accessibility service (needs iOS/iPadOS 27)"})x");
    EXPECT_EQ(attempt.replyTo(2), R"(failed {"error":"ax_press needs the element's pid and object ID"})");
    EXPECT_EQ(attempt.replyTo(3), R"(failed {"error":"crown needs a delta: a non-zero number up to 10000"})");
    EXPECT_EQ(attempt.replyTo(4), R"(failed {"error":"missing 'latitude'"})");
    EXPECT_EQ(attempt.replyTo(5).rfind(R"(failed {"error":"bad request: )", 0), 0u) << attempt.replyTo(5);
    EXPECT_EQ(attempt.replyTo(6), R"(failed {"error":"axis is x, y or z"})");
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
}

TEST(LiveLoop, CrownStepsReconnectTheMissingHidServiceOnceThenFail) {
    Attempt attempt;
    attempt.start();
    ASSERT_TRUE(attempt.waitLive());
    attempt.send(command::Request{7, R"({"op":"crown","delta":40})"});
    EXPECT_EQ(attempt.replyTo(7), R"(failed {"error":"the device's HID service isn't connected"})");
    auto logs = attempt.recorder.events(3);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "0 reconnecting HID (the device's HID service isn't connected)"), 1);
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
}

// Dropped without a reconnection, but told: the host doesn't take the
// gesture it belonged to as done.
TEST(LiveLoop, ATouchSoonAfterTheLastHidAttemptIsDroppedAndTold) {
    Attempt attempt;
    attempt.start();
    ASSERT_TRUE(attempt.waitLive());
    attempt.send(command::Touch{{Contact{0, 1, 10, 10}}});
    attempt.send(command::Request{8, R"({"op":"set_location","latitude":91,"longitude":0})"});
    // The request after it is served: the touch was handled before.
    EXPECT_EQ(attempt.replyTo(8), R"(failed {"error":"(91, 0) isn't a latitude and longitude"})");
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    EXPECT_EQ(attempt.recorder.events(2), std::vector<std::string>{"6 the device's HID service isn't connected"});
    auto logs = attempt.recorder.events(3);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const std::string& l) { return l.find("HID") != std::string::npos; }),
              0);
}

TEST(LiveLoop, AMissingHidServiceIsConnectedAgainWithGrowingWaits) {
    Attempt attempt;
    attempt.start();
    ASSERT_TRUE(attempt.waitLive());
    auto live = std::chrono::steady_clock::now();
    auto again = [&](std::size_t count) {
        return attempt.recorder.waitFor([count](const std::vector<Report>& reports) {
            return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(), [](const Report& r) {
                       return !r.isReply && r.kind == 3 && r.text == "connecting HID again";
                   })) >= count;
        });
    };
    ASSERT_TRUE(again(1));
    auto first = std::chrono::steady_clock::now();
    EXPECT_GE(first - live, 1s);  // 2 s after the connection made at the start, on a whole tick
    ASSERT_TRUE(again(2));
    EXPECT_GE(std::chrono::steady_clock::now() - first, 3s);  // then 4 s
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
}

TEST(LiveLoop, TheStreamFollowsTheInterfaceToAnotherDisplay) {
    Attempt attempt;
    nlohmann::json onCover{{"displays",
                            {{{"displayId", 1}, {"primary", false}}, {{"displayId", 2}, {"name", "Cover"}, {"primary", true}}}}};
    attempt.reports = {onCover, onCover};
    // The stream starts on display 1; the restart reads the displays again
    // and streams the one shown.
    bool first = true;
    attempt.stream->readDisplays = [&first, onCover](const Tunnel&) -> quellink::Awaitable<nlohmann::json> {
        if (first) {
            first = false;
            co_return nlohmann::json{{"displays", {{{"displayId", 1}, {"primary", true}}}}};
        }
        co_return onCover;
    };
    attempt.start();
    ASSERT_TRUE(attempt.recorder.waitFor([&](const std::vector<Report>&) { return attempt.mediaStarts == 2; }));
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    EXPECT_EQ(attempt.followedPanels, std::vector<bool>{false});
    auto logs = attempt.recorder.events(3);
    auto moved = std::find_if(logs.begin(), logs.end(), [](const std::string& l) {
        return l.rfind("0 the interface moved from display 1 to 2 (", 0) == 0 && l.find("); mirroring that one") != std::string::npos;
    });
    EXPECT_NE(moved, logs.end());
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.find("the device folds: following its panels") != std::string::npos; }),
              1);
    // The report went to the engine once (the restart's own display read adds one more).
    auto displaysEvents = attempt.recorder.events(4);
    EXPECT_EQ(std::count(displaysEvents.begin(), displaysEvents.end(), "0 " + onCover.dump()), 2);
    // A moved stream announces its start again.
    auto states = attempt.recorder.events(1);
    EXPECT_EQ(std::count(states.begin(), states.end(), "3 starting screen stream"), 2);
}

TEST(LiveLoop, AClosedStreamLosesTheConnection) {
    Attempt attempt;
    attempt.recorder.onReport([&attempt](const Report& report) {
        // On the session thread, after the first statistics event.
        if (!report.isReply && report.kind == 7) attempt.health.back()->closed = true;
    });
    attempt.start();
    EXPECT_EQ(attempt.end(), AttemptEnd::failed("connection lost", 3, true));
    EXPECT_EQ(attempt.mediaStops, 1);
}

// A link check tells whether the input sent before it went anywhere: with
// the tunnel's packet stream ended the check fails (and the attempt ends as
// a lost connection) even while the screen stream still reads as open, as
// it does until its socket's failure comes through; with the tunnel up it
// passes.
TEST(LiveLoop, ALinkCheckFailsOnceTheTunnelHasEndedThoughTheStreamIsOpen) {
    struct Case {
        const char* name;
        bool tunnelUp;
        std::string reply;
    };
    const Case cases[] = {
        {"the tunnel ended", false, R"(failed {"error":"device is not connected"})"},
        {"the tunnel up", true, "ok {}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attempt attempt;
        attempt.tunnelUp = c.tunnelUp;
        attempt.start();
        ASSERT_TRUE(attempt.waitLive());
        attempt.send(command::Touch{{Contact{0, 1, 10, 10}}});
        attempt.send(command::Request{9, R"({"op":"link_check"})"});
        ASSERT_EQ(attempt.replyTo(9), c.reply);
        if (c.tunnelUp) {
            EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
        } else {
            EXPECT_EQ(attempt.end(), AttemptEnd::failed("connection lost", 3, true));
        }
        // The stream never closed: the check alone found the link gone.
        ASSERT_EQ(attempt.health.size(), 1u);
        EXPECT_FALSE(attempt.health.front()->closed);
    }
}

TEST(LiveLoop, AProfileChangeRestartsTheStreamOnlyForAnotherProfile) {
    Attempt attempt;
    attempt.start();
    ASSERT_TRUE(attempt.waitLive());
    attempt.send(command::ProfileChange{});  // still the high profile
    attempt.profile->store(1);
    attempt.send(command::ProfileChange{});
    ASSERT_TRUE(attempt.waitForEvent(3, "0 restarting the stream in the standard profile"));
    ASSERT_TRUE(attempt.recorder.waitFor([&](const std::vector<Report>&) { return attempt.mediaStarts == 2; }));
    EXPECT_EQ(attempt.stopped(), AttemptEnd::stopped());
    auto logs = attempt.recorder.events(3);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "0 restarting the stream in the standard profile"), 1);
    // A profile restart doesn't announce the stream start again.
    auto states = attempt.recorder.events(1);
    EXPECT_EQ(std::count(states.begin(), states.end(), "3 starting screen stream"), 1);
}

TEST(LiveLoop, AnotherClientTakingTheStreamTwiceInAMinuteEndsTheSession) {
    Attempt attempt;
    attempt.freshHealth = [](stream::Health& health) { health.lastPacket -= 10s; };
    attempt.owner = [] { return stream::Owner::Other; };
    attempt.start();
    EXPECT_EQ(attempt.end(),
              AttemptEnd::failed("Another app (such as Xcode's Device Hub) is mirroring this device", 7, false));
    auto logs = attempt.recorder.events(3);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "0 stream was stopped on the device (Other) after 0 frames; restarting"),
              1);
    EXPECT_EQ(attempt.mediaStarts, 2);
    auto states = attempt.recorder.events(1);
    EXPECT_EQ(std::count(states.begin(), states.end(), "3 starting screen stream"), 2);
}

TEST(LiveLoop, AStatusQueryThatFailsLosesTheConnection) {
    struct Case {
        std::function<void()> fail;
        std::string message;
    };
    const Case cases[] = {
        {[] { throw StepFailure("server status: the display service hung up"); },
         "server status: the display service hung up"},
        // Any failure of the service, not only a step's own.
        {[] { throw quellink::QuellinkError::unexpectedResponse("no status"); },
         R"(server status: UnexpectedResponse("no status"))"},
    };
    for (const auto& c : cases) {
        Attempt attempt;
        attempt.freshHealth = [](stream::Health& health) { health.lastPacket -= 10s; };
        attempt.stream->streamOwner = [fail = c.fail](stream::Media&) -> quellink::Awaitable<stream::Owner> {
            fail();
            co_return stream::Owner::Us;
        };
        attempt.start();
        EXPECT_EQ(attempt.end(), AttemptEnd::failed(c.message, 3, true));
    }
}

}  // namespace
}  // namespace tolvane::bridge::session
