// The device's socket served in the test process over a real Unix socket:
// hellos, refusals, malformed frames and vanishing clients that end only
// their own connection, and messages, requests and events in both
// directions.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "DeviceClient.h"
#include "LoggedErrors.h"
#include "RecordingDevice.h"
#include "simdevice/DeviceServer.h"
#include "simdevice/DeviceServices.h"

using namespace tolvane;
using namespace tolvane::simdevice;
using priv::XpcValue;
using priv::wire::FrameKind;
using tolvane::testing::DeviceClient;
namespace protocol = priv::virtualdevice;

namespace {

XpcValue tapMessage(std::uint64_t eventType) {
    return XpcValue::dictionary(
        {{"messageType", XpcValue::string("IndigoDigitizerEvent")},
         {"isBarrier", XpcValue::boolean(false)},
         {"featureIdentifier", XpcValue::string(protocol::hidDigitizerService)},
         {"payload", XpcValue::dictionary({{"pointOne", XpcValue::dictionary({{"x", XpcValue::real(0.5)},
                                                                              {"y", XpcValue::real(0.25)}})},
                                           {"eventType", XpcValue::uint64(eventType)},
                                           {"edge", XpcValue::uint64(0)},
                                           {"target", XpcValue::uint64(0)}})}});
}

XpcValue barrier() {
    return XpcValue::dictionary({{"messageType", XpcValue::string("IndigoKeyboardButtonEvent")},
                                 {"isBarrier", XpcValue::boolean(true)},
                                 {"featureIdentifier", XpcValue::string(protocol::hidDigitizerService)},
                                 {"payload", XpcValue::dictionary({{"usageCode", XpcValue::uint64(0)},
                                                                   {"state", XpcValue::uint64(2)}})}});
}

struct ServedDevice : ::testing::Test {
    tolvane::testing::TempDir folder;
    std::filesystem::path runtime = [this] {
        // Deeper than a socket address holds.
        auto path = folder.path() / tolvane::testing::repeated("runtime-folder-", 8) / "runtime";
        std::filesystem::create_directories(path);
        return path;
    }();
    tolvane::testing::RecordingDevice device{folder.path()};
    DeviceServices services{device};
    DeviceServer server{services, runtime};
};

}  // namespace

TEST_F(ServedDevice, HelloOpensAServiceAndRefusalsClose) {
    DeviceClient good(runtime);
    auto answer = good.hello(protocol::hidDigitizerService);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, FrameKind::reply);
    EXPECT_EQ(answer->replyTo, good.lastId());
    EXPECT_EQ(answer->value, XpcValue::dictionary());

    tolvane::testing::LoggedErrors logged;
    struct Case {
        const char* name;
        XpcValue hello;
        XpcValue error;
    };
    const Case cases[] = {
        {"unknown service",
         XpcValue::dictionary({{"service", XpcValue::string("com.example.none")}, {"protocol", XpcValue::uint64(1)}}),
         XpcValue::dictionary({{"error", XpcValue::string("noService")},
                               {"description", XpcValue::string("no service named com.example.none is registered")}})},
        {"another protocol",
         XpcValue::dictionary({{"service", XpcValue::string(protocol::lookupService)}, {"protocol", XpcValue::uint64(2)}}),
         XpcValue::dictionary({{"error", XpcValue::string("badProtocol")},
                               {"description", XpcValue::string("protocol 2u is not spoken here")}})},
    };
    for (auto& c : cases) {
        DeviceClient client(runtime);
        client.send(FrameKind::hello, c.hello);
        auto refusal = client.next();
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->kind, FrameKind::error) << c.name;
        EXPECT_EQ(refusal->replyTo, client.lastId()) << c.name;
        EXPECT_EQ(refusal->value, c.error) << c.name;
        EXPECT_TRUE(client.closedByDevice()) << c.name;
    }
    DeviceClient early(runtime);
    early.send(FrameKind::message, tapMessage(0));
    EXPECT_TRUE(early.closedByDevice());
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return logged.lines().size() == 3; }));
    EXPECT_EQ(logged.lines().back(), "hello: malformed frame (a message before the hello)");
    EXPECT_TRUE(device.calls().empty());

    // The first client was never disturbed.
    ASSERT_TRUE(good.send(FrameKind::message, tapMessage(0)));
    EXPECT_TRUE(device.waitForCalls(1));
}

TEST_F(ServedDevice, MalformedFrameClosesThatClientAlone) {
    tolvane::testing::LoggedErrors logged;
    DeviceClient steady(runtime), faulty(runtime), vanishing(runtime);
    ASSERT_TRUE(steady.hello(protocol::hidDigitizerService));
    ASSERT_TRUE(faulty.hello(protocol::hidDigitizerService));
    ASSERT_TRUE(vanishing.hello(protocol::lookupService));

    // A frame of kind 9; then half a frame from a client that goes.
    faulty.sendBytes({18, 0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(faulty.closedByDevice());
    vanishing.sendBytes({200, 0, 0, 0, 3, 1, 0});
    vanishing.close();

    ASSERT_TRUE(steady.send(FrameKind::message, tapMessage(0)));
    ASSERT_TRUE(steady.send(FrameKind::message, tapMessage(2)));
    auto answer = steady.ask(barrier());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, FrameKind::reply);
    EXPECT_EQ(device.calls(), (std::vector<std::string>{"digitizer 0.5 0.25 one type 0 edge 0 target 0",
                                                        "digitizer 0.5 0.25 one type 2 edge 0 target 0"}));
    EXPECT_EQ(logged.lines(),
              std::vector<std::string>{"com.apple.coredevice.feature.remote.hid.digitizer: malformed frame (unknown kind 9)"});
}

TEST_F(ServedDevice, WrongMessagesAreDroppedAndWrongRequestsAnswered) {
    tolvane::testing::LoggedErrors logged;
    DeviceClient client(runtime);
    ASSERT_TRUE(client.hello(protocol::hidDigitizerService));
    auto spoiled = tapMessage(0);
    spoiled.set("extra", XpcValue::boolean(true));
    ASSERT_TRUE(client.send(FrameKind::message, spoiled));
    auto refused = client.ask(spoiled);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, FrameKind::error);
    EXPECT_EQ(refused->replyTo, client.lastId());
    EXPECT_EQ(refused->value, XpcValue::dictionary({{"error", XpcValue::string("badRequest")},
                                                    {"description", XpcValue::string("an unknown key \"extra\"")}}));
    auto served = client.ask(tapMessage(0));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->kind, FrameKind::reply);
    EXPECT_EQ(device.calls().size(), 1u);
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{
                                  "com.apple.coredevice.feature.remote.hid.digitizer: message dropped (an unknown key \"extra\")",
                                  "com.apple.coredevice.feature.remote.hid.digitizer: request dropped (an unknown key \"extra\")",
                              }));
}

TEST_F(ServedDevice, ScreenEventsAndSurfacesCrossTheSocket) {
    DeviceClient client(runtime);
    ASSERT_TRUE(client.hello(protocol::deviceService));
    auto surface = client.ask(XpcValue::dictionary({{"request", XpcValue::string("framebuffer")},
                                                    {"display", XpcValue::uint64(1)}}));
    ASSERT_TRUE(surface && surface->value["surface"].asFd());
    struct stat about {};
    EXPECT_EQ(::fstat(surface->value["surface"].asFd()->get(), &about), 0);

    auto registered = client.ask(XpcValue::dictionary({{"request", XpcValue::string("registerScreenCallbacks")},
                                                       {"display", XpcValue::uint64(1)},
                                                       {"uuid", XpcValue::string("C0FFEE")}}));
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->kind, FrameKind::reply);
    device.fire({DeviceEvent::Kind::surfaces, 1});
    auto event = client.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, FrameKind::event);
    EXPECT_EQ(event->value["event"], XpcValue::string("surfaces"));
    ASSERT_TRUE(event->value["surface"].asFd());
    EXPECT_EQ(::fstat(event->value["surface"].asFd()->get(), &about), 0);

    // A client that goes takes its callbacks with it.
    client.close();
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return device.listenerCount() == 0; }));
}

TEST_F(ServedDevice, StoppingEndsEveryConnection) {
    DeviceClient client(runtime);
    ASSERT_TRUE(client.hello(protocol::lookupService));
    server.stop();
    EXPECT_TRUE(client.closedByDevice());
    EXPECT_THROW(DeviceClient late(runtime), std::exception);
}

TEST_F(ServedDevice, AClientThatStopsReadingIsLetGoWithoutStallingTheDevice) {
    tolvane::testing::LoggedErrors logged;
    DeviceClient stalled(runtime), steady(runtime);
    ASSERT_TRUE(stalled.hello(protocol::deviceService));
    ASSERT_TRUE(stalled.ask(XpcValue::dictionary({{"request", XpcValue::string("registerScreenCallbacks")},
                                                  {"display", XpcValue::uint64(1)},
                                                  {"uuid", XpcValue::string("never-read")}})));
    ASSERT_TRUE(steady.hello(protocol::hidDigitizerService));

    // Far more frame events than a socket's buffer holds, none of them read.
    auto firing = std::make_shared<std::atomic<bool>>(true);
    std::thread([firing, &device = device] {
        for (int i = 0; i < 200000 && device.listenerCount() > 0; ++i) device.fire({DeviceEvent::Kind::frame, 1});
        *firing = false;
    }).detach();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !*firing; }, std::chrono::seconds(60)))
        << "the device's events are stuck behind a client that doesn't read";
    EXPECT_EQ(device.listenerCount(), 0u);
    EXPECT_TRUE(stalled.closedByDevice(std::chrono::seconds(15)));
    ASSERT_TRUE(steady.send(FrameKind::message, tapMessage(0)));
    EXPECT_TRUE(device.waitForCalls(1));
    EXPECT_EQ(logged.lines(), std::vector<std::string>{"tolvane.virtual.device: the client stopped reading"});
}
