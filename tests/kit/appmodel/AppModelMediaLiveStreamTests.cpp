// The app model's live stream: the server follows the settings (on, off,
// network exposure, a new token), links with the token, a taken port, the
// open action before start-up, a browser's request that opens a device's
// stream through the app, and one that comes while the device shuts down.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppModelMediaHarness.h"
#include "HeldPort.h"
#include "LoopbackHTTP.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "livestream/LiveStream.h"
#include "livestream/LiveStreamServer.h"
#include "logging/Log.h"
#include "simulator/SimulatorLifecycle.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct AppModelLiveStreamFixture : ::testing::Test, AppModelMediaHarness {
    HeldPort held;  // the stream's port, kept from everyone else
    std::uint16_t port = held.port();
    // The links the model opened. It opens them off the main thread (a
    // browser can take its time to start); they are noted on the main one,
    // where the test looks.
    std::vector<std::string> opened;
    void noteOpenedLinks(AppModel& m) {
        m.openURL = [this](const std::string& url) { MainQueue::post([this, url] { opened.push_back(url); }); };
    }

    AppModel& makeStartedModel() {
        defaults->set("liveStreamPort", static_cast<int>(port));
        auto& m = makeModel();
        AppModelMediaTestAccess::setStarted(m, true);
        return m;
    }
    // Runs the main queue until the current server has started or failed.
    bool settled(AppModel& m) {
        return MainQueue::runUntil(
            [&] {
                return (m.media().liveStreamServer() && m.media().liveStreamServer()->boundPort() != 0 &&
                        !m.media().liveStreamFailure().get()) ||
                       (!m.media().liveStreamServer() && m.media().liveStreamFailure().get());
            },
            std::chrono::seconds(60));
    }
    int statusOf(const std::string& path) {
        // Written by the client's thread while the main queue looks at it.
        std::atomic<int> status{-1};
        EndingThread client([&] { status = loopbackRequest(port, path).status; });
        MainQueue::runUntil([&] { return status != -1; }, std::chrono::seconds(30));
        client.join();
        return status;
    }
};

}  // namespace

TEST_F(AppModelLiveStreamFixture, TheServerFollowsTheSettings) {
    auto& m = makeStartedModel();
    EXPECT_EQ(m.media().liveStreamServer(), nullptr);
    EXPECT_THROW(m.media().checkLiveStreamRunning(), TolvaneError);

    m.setLiveStreamEnabled(true);
    ASSERT_TRUE(settled(m));
    auto first = m.media().liveStreamServer();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->allowsNetwork());
    EXPECT_NO_THROW(m.media().checkLiveStreamRunning());
    const auto token = m.liveStreamToken().get();
    const auto index = "/" + token + "/";
    EXPECT_EQ(m.media().liveStreamIndexURL(), "http://127.0.0.1:" + std::to_string(port) + index);
    EXPECT_EQ(statusOf(index), 200);
    EXPECT_EQ(statusOf("/"), 404);

    // Unchanged settings keep the server.
    m.media().updateLiveStreamServer();
    EXPECT_EQ(m.media().liveStreamServer(), first);

    // On the network: a new server, started once the old one let go of the
    // port; links name this computer.
    m.setLiveStreamOnNetwork(true);
    ASSERT_TRUE(settled(m));
    auto second = m.media().liveStreamServer();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->allowsNetwork());
    EXPECT_EQ(m.media().liveStreamFailure().get(), std::nullopt);
    const auto host = m.media().liveStreamHost();
    EXPECT_NE(host, "127.0.0.1");
    EXPECT_EQ(host.size() > 6 ? host.substr(host.size() - 6) : host, ".local");
    EXPECT_EQ(m.media().liveStreamIndexURL(), "http://" + host + ":" + std::to_string(port) + index);
    EXPECT_EQ(statusOf(index), 200);

    // A new token takes effect at the next update: old links stop working.
    m.setLiveStreamToken(AppModel::newLiveStreamToken());
    EXPECT_EQ(m.media().liveStreamServer(), second);
    m.media().updateLiveStreamServer();
    ASSERT_TRUE(settled(m));
    EXPECT_NE(m.media().liveStreamServer(), second);
    EXPECT_EQ(statusOf(index), 404);
    EXPECT_EQ(statusOf("/" + m.liveStreamToken().get() + "/"), 200);

    // Off: no server, no failure, nothing answers.
    m.setLiveStreamEnabled(false);
    EXPECT_EQ(m.media().liveStreamServer(), nullptr);
    EXPECT_EQ(m.media().liveStreamFailure().get(), std::nullopt);
    bool stopped = false;
    m.media().awaitLiveStreamStop([&] { stopped = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return stopped; }));
    EXPECT_EQ(statusOf("/" + m.liveStreamToken().get() + "/"), 0);
}

TEST_F(AppModelLiveStreamFixture, ATakenPortIsRecordedAsTheFailure) {
    // Someone else listens on the port (sharing it with the test's hold).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    auto& m = makeStartedModel();
    m.setLiveStreamEnabled(true);
    ASSERT_TRUE(settled(m));
    EXPECT_EQ(m.media().liveStreamServer(), nullptr);
    ASSERT_TRUE(m.media().liveStreamFailure().get());
    const auto failure = m.media().liveStreamFailure().get()->english;
    const auto expected = "Live Stream couldn't listen on port " + std::to_string(port) + ": ";
    EXPECT_EQ(failure.rfind(expected, 0), 0u) << failure;
    try {
        m.media().checkLiveStreamRunning();
        ADD_FAILURE() << "no failure";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(std::string(error.what()), failure);
    }
    bool logged = false;
    for (const auto& line : Log::recent(100)) logged = logged || line.find(failure) != std::string::npos;
    EXPECT_TRUE(logged);
    // The token is a secret: no log line carries it.
    for (const auto& line : Log::recent(500)) EXPECT_EQ(line.find(m.liveStreamToken().get()), std::string::npos);
    ::close(holder);

    // Turning it off clears the failure.
    m.setLiveStreamEnabled(false);
    EXPECT_EQ(m.media().liveStreamFailure().get(), std::nullopt);
}

TEST_F(AppModelLiveStreamFixture, BeforeStartUpNothingListensAndOpeningReportsIt) {
    defaults->set("liveStreamPort", static_cast<int>(port));
    auto& m = makeModel();
    noteOpenedLinks(m);
    m.media().openLiveStream(std::nullopt);
    EXPECT_TRUE(m.liveStreamEnabled().get());  // turned on by the action
    EXPECT_EQ(m.media().liveStreamServer(), nullptr);
    // The action waits for no start and finds nothing running.
    ASSERT_TRUE(MainQueue::runUntil([&] {
        for (const auto& line : Log::recent(50))
            if (line.find("simulator: Live Stream isn’t running.") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(opened.empty());

    // Copying a link puts it on the pasteboard at once, whatever the server does.
    auto pasteboard = std::make_shared<MemoryPasteboard>();
    HostPasteboard::setGeneral(pasteboard);
    m.media().copyLiveStreamLink("SIM-1", true);
    HostPasteboard::setGeneral(nullptr);
    EXPECT_EQ(pasteboard->string(), m.media().liveStreamURL("SIM-1", true));
    EXPECT_EQ(pasteboard->clears(), 1);

    // Links: a playlist link ends in index.m3u8, a UDID with a slash stays one segment.
    const auto base = "http://127.0.0.1:" + std::to_string(port) + "/" + m.liveStreamToken().get() + "/";
    EXPECT_EQ(m.media().liveStreamURL("A/B", false), base + "A%2FB/");
    EXPECT_EQ(m.media().liveStreamURL("SIM-1", true), base + "SIM-1/index.m3u8");
}

TEST_F(AppModelLiveStreamFixture, ABrowserWatchesAMirroredDevice) {
    auto& m = makeStartedModel();
    listBooted("SIM-1", "Test Phone");
    auto engine = mirror("SIM-1", "Test Phone");
    engine->refreshShowsPicture = true;
    noteOpenedLinks(m);
    m.setLiveStreamEnabled(true);
    ASSERT_TRUE(settled(m));

    // Opening the device's page waits for the server, then opens the link.
    m.media().openLiveStream(std::string("SIM-1"));
    ASSERT_TRUE(MainQueue::runUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{*m.media().liveStreamURL("SIM-1", false)});

    // Two browsers ask at once: one stream.
    LoopbackReply first, second;
    std::atomic<int> done{0};
    const auto path = "/" + m.liveStreamToken().get() + "/SIM-1/index.m3u8";
    EndingThread a([&] {
        first = loopbackRequest(port, path);
        ++done;
    });
    EndingThread b([&] {
        second = loopbackRequest(port, path);
        ++done;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return done == 2; }, std::chrono::seconds(30)));
    a.join();
    b.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_NE(first.body.find("#EXTINF:"), std::string::npos);
    ASSERT_EQ(m.media().liveStreams().get().size(), 1u);
    EXPECT_EQ(m.media().liveStreamedDevices(), std::vector<std::string>{"Test Phone"});
    bool started = false;
    for (const auto& line : Log::recent(100))
        started = started || line.find("] live stream started") != std::string::npos;
    EXPECT_TRUE(started);

    // A device the registry doesn't list is not found, and no stream starts for it.
    std::optional<LoopbackReply> unknown;
    std::atomic<bool> unknownCame{false};  // the reply is read once it came
    EndingThread c([&] {
        unknown = loopbackRequest(port, "/" + m.liveStreamToken().get() + "/GONE/index.m3u8");
        unknownCame = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return unknownCame.load(); }));
    c.join();
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, "Not found.\n");
    EXPECT_EQ(m.media().liveStreams().get().size(), 1u);

    // The device's mirror ends for good: its stream goes with it.
    auto stream = m.media().liveStream("SIM-1");
    m.media().endDeviceMedia("SIM-1");
    EXPECT_TRUE(stream->stopped());
    EXPECT_TRUE(m.media().liveStreams().get().empty());
    EXPECT_EQ(engine->feed->frameSinks(), FrameSinkList{});
}

namespace {

// Simulators whose shutdown waits for the test's word; boots are counted.
class HeldShutdownSimulators : public SimulatorLifecycle {
public:
    std::atomic<bool> shuttingDown{false};
    std::atomic<int> boots{0};
    std::promise<void> release;

    bool boot(const std::string&) override {
        ++boots;
        return true;
    }
    void waitUntilBooted(const std::string&, double) override {}
    void shutdown(const std::string&) override {
        shuttingDown = true;
        waitReady(released, "the test's release of the shutdown");
    }
    std::string create(const std::string&, const std::string&, const std::string&) override { return {}; }
    void deleteSimulator(const std::string&) override {}
    bool prepareStart(const std::string&, bool, const std::set<std::string>&) override { return false; }
    void finishStart(const std::string&, bool) override {}
    void restoreInterruptedStarts() override {}
    std::set<std::string> disabledServices(const std::string&) override { return {}; }

private:
    std::shared_future<void> released = release.get_future().share();
};

}  // namespace

// While its shutdown is under way the registry still lists a simulator as
// running: a browser's request for its playlist is turned away at once, and
// neither a stream nor the simulator starts again.
TEST_F(AppModelLiveStreamFixture, AStreamOfADeviceWithoutAMirrorOpensItsMirrorFirst) {
    auto& m = makeStartedModel();
    listBooted("SIM-1", "Test Phone");
    std::shared_ptr<MediaTestEngine> made;
    m.engineFactory = [&](const DeviceRecord& record) -> std::shared_ptr<DeviceEngine> {
        made = std::make_shared<MediaTestEngine>(record);
        return made;
    };
    m.setLiveStreamEnabled(true);
    ASSERT_TRUE(settled(m));
    ASSERT_FALSE(m.sessions().count("SIM-1"));

    std::optional<std::string> failure;
    std::atomic<bool> done{false};
    EndingThread browser([&] {
        try {
            m.media().startLiveStream("SIM-1");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    // The mirror the stream opened goes live and shows its screen.
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            if (made && !made->feed->frameSize().width) {
                made->goLive();
                made->feed->show(mediaTestFrame());
            }
            return done.load();
        },
        std::chrono::seconds(60)));
    browser.join();
    ASSERT_EQ(failure, std::nullopt);
    ASSERT_TRUE(m.sessions().count("SIM-1"));
    EXPECT_EQ(m.sessions().at("SIM-1")->engine, made);
    const auto stream = m.media().liveStream("SIM-1");
    ASSERT_TRUE(stream);
    EXPECT_EQ(made->feed->frameSinks(), FrameSinkList{stream});
}

TEST_F(AppModelLiveStreamFixture, ABrowserDoesNotBringBackASimulatorThatIsShuttingDown) {
    auto& m = makeStartedModel();
    listBooted("SIM-1", "Test Phone");
    auto engine = mirror("SIM-1", "Test Phone");
    auto simulators = std::make_shared<HeldShutdownSimulators>();
    m.simulators = simulators;
    m.setLiveStreamEnabled(true);
    ASSERT_TRUE(settled(m));

    std::atomic<bool> shutDown{false};
    EndingThread agent([&] {
        m.shutDownSimulator("SIM-1");
        shutDown = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return simulators->shuttingDown.load(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(m.registry()->device("SIM-1")->isConnected());

    std::optional<LoopbackReply> reply;
    std::atomic<bool> replyCame{false};  // the reply is read once it came
    EndingThread browser([&] {
        reply = loopbackRequest(port, "/" + m.liveStreamToken().get() + "/SIM-1/index.m3u8");
        replyCame = true;
    });
    const bool answered = MainQueue::runUntil([&] { return replyCame.load(); }, std::chrono::seconds(30));
    simulators->release.set_value();
    ASSERT_TRUE(MainQueue::runUntil([&] { return shutDown.load() && replyCame.load(); }, std::chrono::seconds(30)));
    agent.join();
    browser.join();
    ASSERT_TRUE(answered) << "the request waited for the shutdown";
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "This device isn't connected to Tolvane.\n");
    EXPECT_EQ(reply->headers["retry-after"], "5");
    EXPECT_TRUE(m.media().liveStreams().get().empty());
    EXPECT_EQ(simulators->boots, 0);
}
