// The platform against real virtual devices: the stand-in's boot starts the
// device program, and everything below goes over its socket.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "private/VirtualDeviceProtocol.h"
#include "private/VirtualPlatform.h"

namespace tolvane::priv {
namespace {

using testing::StandInSimulators;
namespace vd = virtualdevice;

// The 108-byte message that turns the interface, addressed to `port`.
std::vector<std::uint8_t> turnMessage(std::uint32_t port, std::uint32_t code, std::uint32_t size = 108) {
    std::vector<std::uint8_t> bytes(size, 0);
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, 19);
    put(4, 108);
    put(8, port);
    put(20, 123);
    put(24, 0x20032);
    put(72, 4);
    put(76, code);
    return bytes;
}

// Whether any of 16 x 16 samples differs from the first pixel.
bool showsSomething(Surface& surface) {
    const auto* pixels = surface.lockReadOnly();
    std::uint32_t first;
    std::memcpy(&first, pixels, 4);
    bool differs = false;
    for (int r = 0; r < 16 && !differs; ++r) {
        for (int c = 0; c < 16 && !differs; ++c) {
            std::size_t y = std::size_t(r) * (surface.height() - 1) / 15,
                        x = std::size_t(c) * (surface.width() - 1) / 15;
            std::uint32_t sample;
            std::memcpy(&sample, pixels + y * surface.bytesPerRow() + x * 4, 4);
            differs = sample != first;
        }
    }
    surface.unlockReadOnly();
    return differs;
}

class BootedVirtualDeviceTest : public ::testing::Test {
  protected:
    StandInSimulators sims;
    VirtualPlatform platform{sims.home()};
    std::shared_ptr<DispatchQueue> queue = std::make_shared<DispatchQueue>("tolvane.test.booted");
    std::string udid;
    std::shared_ptr<Device> device;

    void SetUp() override {
        udid = sims.create("Booted Phone");
        sims.boot(udid);
        device = find(udid);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    std::shared_ptr<Device> find(const std::string& wanted) {
        auto set = platform.sharedServiceContext("", nullptr)->defaultDeviceSet(nullptr);
        for (auto& d : set->devices()) {
            if (d->udid().string() == wanted) return d;
        }
        return nullptr;
    }

    // A connection made as the Parts make one: look-up, endpoint, connection.
    std::shared_ptr<XpcConnection> connect(const std::string& service, XpcConnection::Handler events) {
        auto port = device->lookup(service, nullptr);
        if (port == 0) return nullptr;
        const auto* xpc = platform.xpcSimFunctions();
        auto connection = xpc->connectionCreateFromEndpoint(xpc->endpointCreateMachPort4Sim(port, 0));
        xpc->connectionEnableSim2Host4Sim(*connection);
        connection->setTargetQueue(queue);
        connection->setEventHandler(std::move(events));
        connection->resume();
        return connection;
    }

    std::shared_ptr<DisplayDescriptor> mainDisplay() {
        auto ports = device->ioPorts();
        if (!ports) return nullptr;
        for (auto& port : *ports) {
            if (port && port->displayClass() == 0u) return port;
        }
        return nullptr;
    }
};

TEST_F(BootedVirtualDeviceTest, ServicesAreLookedUpAndTalkedTo) {
    EXPECT_EQ(device->state(), 3u);
    std::optional<std::string> error;
    EXPECT_NE(device->lookup(vd::hidDigitizerService, &error), 0u);
    EXPECT_EQ(device->lookup("com.example.nothing", &error), 0u);
    EXPECT_EQ(error, "no service named com.example.nothing is registered");

    auto connection = connect(vd::deviceService, [](XpcEvent, const XpcValue&) {});
    ASSERT_NE(connection, nullptr);
    std::promise<std::pair<XpcEvent, XpcValue>> reply;
    connection->sendWithReply(XpcValue::dictionary({{vd::requestKey, XpcValue::string(vd::stateRequest)}}),
                              queue, [&](XpcEvent event, const XpcValue& value) {
                                  reply.set_value({event, value});
                              });
    auto [event, value] = reply.get_future().get();
    EXPECT_EQ(event, XpcEvent::message);
    EXPECT_EQ(value, XpcValue::dictionary({{vd::stateKey, XpcValue::uint64(3)}}));
}

TEST_F(BootedVirtualDeviceTest, TheScreensFramebufferIsReadAndShowsSomething) {
    auto display = mainDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->respondsToFramebufferSurface());
    EXPECT_TRUE(display->respondsToScreenCallbacks());
    auto properties = display->screenProperties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->uiOrientation, 1u);
    auto surface = display->framebufferSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width(), properties->pixelWidth);
    EXPECT_EQ(surface->height(), properties->pixelHeight);
    EXPECT_EQ(surface->pixelFormat(), pixelFormatBGRA);
    EXPECT_GE(surface->bytesPerRow(), std::size_t(surface->width()) * 4);
    EXPECT_TRUE(showsSomething(*surface));
}

TEST_F(BootedVirtualDeviceTest, ATurnSentToTheWorkspacePortReachesTheScreenCallbacks) {
    auto display = mainDisplay();
    ASSERT_NE(display, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> orientations;
    int frames = 0;
    const auto uuid = Uuid::random();
    display->registerScreenCallbacks(
        uuid, queue,
        [&] {
            std::lock_guard guard(mutex);
            ++frames;
            changed.notify_all();
        },
        [](std::shared_ptr<Surface>) {},
        [&](std::optional<ScreenProperties> properties) {
            std::lock_guard guard(mutex);
            orientations.push_back(properties ? properties->uiOrientation : 0);
            changed.notify_all();
        });
    const auto port = device->lookup(vd::workspacePortName, nullptr);
    ASSERT_NE(port, 0u);
    auto& mach = platform.machPorts();
    EXPECT_EQ(mach.send(turnMessage(port, 3), std::chrono::milliseconds(2000)), kernSuccess);
    {
        std::unique_lock guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60),
                                     [&] { return !orientations.empty() && frames > 0; }));
        EXPECT_NE(orientations.back(), 1u);
    }
    EXPECT_EQ(display->screenProperties()->uiOrientation, orientations.back());
    display->unregisterScreenCallbacks(uuid);

    // Faults the kernel would see come back as its codes; a message the
    // receiver can't use is still delivered.
    const auto digitizer = device->lookup(vd::hidDigitizerService, nullptr);
    struct Case {
        std::vector<std::uint8_t> bytes;
        int kern;
    };
    auto wrongSize = turnMessage(port, 1);
    wrongSize[4] = 100;
    const std::vector<Case> cases{
        {turnMessage(port, 1), kernSuccess},
        {turnMessage(port, 9), kernSuccess},
        {turnMessage(digitizer, 1), machSendInvalidDest},
        {wrongSize, machSendMsgTooSmall},
        {turnMessage(0xFFFFFF, 1), machSendInvalidDest},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(mach.send(cases[i].bytes, std::chrono::milliseconds(2000)), cases[i].kern) << i;
}

TEST_F(BootedVirtualDeviceTest, ADeviceThatShutsDownEndsItsConnections) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<XpcEvent> events;
    auto connection = connect(vd::deviceService, [&](XpcEvent event, const XpcValue&) {
        std::lock_guard guard(mutex);
        events.push_back(event);
        changed.notify_all();
    });
    ASSERT_NE(connection, nullptr);
    auto set = platform.sharedServiceContext("", nullptr)->defaultDeviceSet(nullptr);
    std::promise<void> stateTold;
    auto token = set->registerNotificationHandler(queue, [&, told = false](const XpcValue& n) mutable {
        if (!told && n["notification"] == XpcValue::string("device_state")) {
            told = true;
            stateTold.set_value();
        }
    });
    sims.shutdown(udid);
    {
        std::unique_lock guard(mutex);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return !events.empty(); }));
        EXPECT_EQ(events, std::vector<XpcEvent>{XpcEvent::connectionInvalid});
    }
    std::promise<XpcEvent> late;
    connection->sendWithReply(XpcValue::dictionary(), queue,
                              [&](XpcEvent e, const XpcValue&) { late.set_value(e); });
    EXPECT_EQ(late.get_future().get(), XpcEvent::connectionInvalid);
    EXPECT_EQ(stateTold.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(device->state(), 1u);
    EXPECT_EQ(device->ioPorts(), std::nullopt);
    std::optional<std::string> error;
    EXPECT_EQ(device->lookup(vd::hidDigitizerService, &error), 0u);
    EXPECT_TRUE(error && error->starts_with("the simulator isn't running")) << error.value_or("");
    set->unregisterNotificationHandler(token);
}

TEST(BootedVirtualDeviceInALongHome, IsReachedThroughItsFolder) {
    testing::TempDir base;
    auto home = base.path();
    while (home.string().size() < 120) home /= "a-rather-long-folder-for-simulators";
    StandInSimulators sims;  // its own home, then ours over it
    testing::ScopedEnv over("TOLVANE_SIM_HOME", home.string());
    auto udid = sims.create("Far Phone");
    sims.boot(udid);
    VirtualPlatform platform(home);
    auto devices = platform.sharedServiceContext("", nullptr)->defaultDeviceSet(nullptr)->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_GT((home / "devices" / udid / "runtime" / "s").string().size(), 107u);
    EXPECT_NE(devices[0]->lookup(vd::hidDigitizerService, nullptr), 0u);
    auto ports = devices[0]->ioPorts();
    ASSERT_TRUE(ports && !ports->empty());
    sims.shutdown(udid);
}

}  // namespace
}  // namespace tolvane::priv
