#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HostedSimulatorPlatform.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "foundation/TolvaneError.h"
#include "simulator/CoreSimulator.h"
#include "simulator/Offload.h"
#include "simulator/SimDevice.h"
#include "simulator/SimDisplay.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using testing::HostedSimulatorPlatform;
using testing::HostedSurface;

using HostedCoreSimulator = testing::InstalledHostedPlatform;

// ---- The developer folder ----------------------------------------------------

TEST(CoreSimulatorDeveloperFolder, FollowsTheEnvironmentThenTheLinkThenTheDefault) {
    testing::TempDir home;
    std::filesystem::create_directories(home / "Xcode-27.app");
    std::filesystem::create_symlink(home / "Xcode-27.app", home / "live-link");
    std::filesystem::create_symlink(home / "Xcode-gone.app", home / "dead-link");
    struct Case {
        std::optional<std::string> environment;
        std::filesystem::path link;
        std::string expected;
    } cases[] = {
        {std::string("/nowhere/Xcode.app/Contents/Developer"), home / "live-link",
         "/nowhere/Xcode.app/Contents/Developer"},  // used without a test of the path
        {std::string(""), home / "live-link", (home / "Xcode-27.app").string()},
        {std::nullopt, home / "live-link", (home / "Xcode-27.app").string()},
        {std::nullopt, home / "dead-link", CoreSimulator::defaultDeveloperFolder},
        {std::nullopt, home / "no-link", CoreSimulator::defaultDeveloperFolder},
        {std::string(""), home / "Xcode-27.app", CoreSimulator::defaultDeveloperFolder},  // a folder, not a link
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoreSimulator::resolveDeveloperFolder(c.environment, c.link), c.expected) << c.link;
}

// ---- Loading, the device set and devices -----------------------------------

TEST(CoreSimulatorDevices, FindsADeviceWhateverTheCaseOfItsUDID) {
    HostedCoreSimulator sim;
    const auto udid = *Uuid::parse("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
    sim.platform->addDevice(*Uuid::parse("11111111-2222-4333-8444-555555555555"));
    sim.platform->addDevice(udid, "/data/six");
    auto found = CoreSimulator::device("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f");
    EXPECT_EQ(found->udid(), udid.string());
    EXPECT_EQ(found->dataFolder(), "/data/six");
    EXPECT_EQ(sim.platform->loadedFrameworks, std::vector<std::string>{CoreSimulator::frameworkPath});
    EXPECT_EQ(sim.platform->contextFolders.back(), CoreSimulator::developerFolder());
    CoreSimulator::device(udid.string());
    EXPECT_EQ(sim.platform->loadedFrameworks.size(), 1u) << "the framework loads once";
}

TEST(CoreSimulatorDevices, FailuresSayWhatWasMissing) {
    const std::string unknown = "abcdef00-0000-4000-8000-00000000000z";
    struct Case {
        const char* name;
        std::function<void(HostedSimulatorPlatform&)> arrange;
        std::string expected;
    } cases[] = {
        {"not installed", [](auto& p) { p.loads = false; }, "The iOS Simulator isn't installed (Xcode is needed)"},
        {"no context class", [](auto& p) { p.serviceContextClass = false; },
         "This version of CoreSimulator isn't supported"},
        {"no context", [](auto& p) { p.hasContext = false; }, "No CoreSimulator service"},
        {"no context, framework's text", [](auto& p) {
             p.hasContext = false;
             p.contextError = "The developer folder is not valid";
         }, "The developer folder is not valid"},
        {"no set", [](auto& p) { p.hasDeviceSet = false; }, "No simulator device set"},
        {"no set, framework's text", [](auto& p) {
             p.hasDeviceSet = false;
             p.deviceSetError = "The set is locked";
         }, "The set is locked"},
        {"the walk raises", [](auto& p) {
             p.faults.raise("devices", priv::PlatformException("NSInvalidArgumentException", "bad set"));
         }, "CoreSimulator failed to find the simulator: bad set"},
        {"the walk raises without a reason", [](auto& p) {
             p.faults.raise("devices", priv::PlatformException("NSRangeException", ""));
         }, "CoreSimulator failed to find the simulator: NSRangeException"},
        {"no such device", [](auto&) {}, "No simulator " + unknown},
    };
    for (const auto& c : cases) {
        HostedCoreSimulator sim;
        sim.platform->addDevice();
        c.arrange(*sim.platform);
        EXPECT_EQ(testing::errorMessage([&] { CoreSimulator::device(unknown); }), c.expected) << c.name;
    }
}

TEST(CoreSimulatorDevices, WithoutAPlatformNothingIsLoaded) {
    priv::ScopedSimulatorPlatform none(nullptr);
    EXPECT_FALSE(CoreSimulator::isLoaded());
    EXPECT_EQ(CoreSimulator::watchDevices([] {}), nullptr);
}

// ---- The device-set watch ------------------------------------------------

TEST(CoreSimulatorWatch, OnlyTheSevenNamesCallBack) {
    HostedCoreSimulator sim;
    std::atomic<int> calls{0};
    auto watch = CoreSimulator::watchDevices([&] { ++calls; });
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(sim.platform->set->handlers(), 1u);
    using priv::XpcValue;
    const XpcValue ignored[] = {
        XpcValue::dictionary({{"notification", XpcValue::string("device_booted")}}),
        XpcValue::dictionary({{"notification", XpcValue::string("Device_State")}}),
        XpcValue::dictionary({{"notification", XpcValue::uint64(1)}}),
        XpcValue::dictionary({{"device", XpcValue::string("device_state")}}),
        XpcValue::string("device_added"),
    };
    int expected = 0;
    for (const auto& name : CoreSimulator::watchedNotifications) {
        for (const auto& other : ignored) sim.platform->set->post(other);
        sim.platform->set->post(XpcValue::dictionary({{"notification", XpcValue::string(std::string(name))},
                                                      {"device", XpcValue::string("X")}}));
        ++expected;
        // The queue is serial: once this one counted, the ignored ones before it were seen.
        ASSERT_TRUE(testing::waitUntil([&] { return calls == expected; })) << name;
    }
    watch->unregister();
    EXPECT_EQ(sim.platform->set->handlers(), 0u);
}

TEST(CoreSimulatorWatch, GivesNothingWhenTheSetCantBeWatched) {
    struct Case {
        const char* name;
        std::function<void(HostedSimulatorPlatform&)> arrange;
    } cases[] = {
        {"not loaded", [](auto& p) { p.loads = false; }},
        {"no set", [](auto& p) { p.hasDeviceSet = false; }},
        {"registering raises",
         [](auto& p) { p.faults.raise("registerNotificationHandler", priv::PlatformException("NSException", "no")); }},
    };
    for (const auto& c : cases) {
        HostedCoreSimulator sim;
        c.arrange(*sim.platform);
        EXPECT_EQ(CoreSimulator::watchDevices([] {}), nullptr) << c.name;
    }
}

// ---- Devices: services, displays, connections ----------------------------

TEST(SimDeviceLookUp, NamesTheServiceAndThePlatformsReason) {
    HostedCoreSimulator sim;
    auto hosted = sim.platform->addDevice();
    hosted->addService("com.example.present");
    hosted->refuseService("com.example.refused", "not in this runtime");
    hosted->refuseService("com.example.silent", std::nullopt);
    SimDevice device(hosted);
    EXPECT_NE(device.lookUp("com.example.present"), 0u);
    EXPECT_EQ(testing::errorMessage([&] { device.lookUp("com.example.refused"); }),
              "The simulator doesn't offer com.example.refused (not in this runtime)");
    EXPECT_EQ(testing::errorMessage([&] { device.lookUp("com.example.silent"); }), "The simulator doesn't offer com.example.silent");
    EXPECT_EQ(testing::errorMessage([&] { device.lookUp("com.example.absent"); }), "The simulator doesn't offer com.example.absent");
}

TEST(SimDeviceDisplays, ClassZeroFirstClassOneOnlyWhenAllowedAndNothingHalfMade) {
    using testing::HostedDisplay;
    HostedCoreSimulator sim;
    auto& faults = sim.platform->faults;
    auto display = [&](std::optional<std::uint16_t> displayClass, bool framebuffer = true, bool callbacks = true) {
        auto made = std::make_shared<HostedDisplay>(faults, displayClass, priv::ScreenProperties{},
                                                    std::make_shared<HostedSurface>(4, 4));
        made->framebufferSelector = framebuffer;
        made->callbacksSelector = callbacks;
        return made;
    };
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<priv::DisplayDescriptor>> ports;
        std::vector<std::size_t> strict, allowing;  // indexes of the ports given
    };
    auto zeroA = display(0), zeroB = display(0), one = display(1), two = display(2);
    Case cases[] = {
        {"class 0 in port order", {zeroA, one, zeroB}, {0, 2}, {0, 2}},
        {"class 1 alone", {one, two}, {}, {0}},
        {"class 2 never", {two}, {}, {}},
        {"no descriptor", {nullptr, zeroA}, {1}, {1}},
        {"no state", {display(std::nullopt), one}, {}, {1}},
        {"no framebuffer selector", {display(0, false), one}, {}, {1}},
        {"no callbacks selector", {display(0, true, false)}, {}, {}},
    };
    for (const auto& c : cases) {
        auto hosted = sim.platform->addDevice();
        for (auto& port : c.ports) hosted->addPort(port);
        SimDevice device(hosted);
        for (bool allowing : {false, true}) {
            std::vector<std::shared_ptr<priv::DisplayDescriptor>> got, wanted;
            for (auto& each : device.displays(allowing)) got.push_back(each->descriptor());
            for (auto i : allowing ? c.allowing : c.strict) wanted.push_back(c.ports[i]);
            EXPECT_EQ(got, wanted) << c.name << (allowing ? " (class 1 allowed)" : "");
        }
    }
    auto noIO = sim.platform->addDevice();
    noIO->removeIO();
    EXPECT_TRUE(SimDevice(noIO).displays(true).empty());
}

TEST(SimDeviceConnect, FailsBeforeTheLookUpWithoutTheMessageFunctions) {
    const std::string service = "com.apple.coredevice.feature.remote.hid.digitizer";
    struct Case {
        const char* name;
        std::function<void(HostedSimulatorPlatform&, testing::HostedDevice&)> arrange;
        std::string expected;
        int lookups;
    } cases[] = {
        {"no global scope", [](auto& p, auto&) { p.globalScope = false; }, "dlopen failed", 0},
        {"no endpoint function", [](auto& p, auto&) { p.removeXpcFunction("xpc_endpoint_create_mach_port_4sim"); },
         "This system's simulator platform can't connect to simulator services", 0},
        {"no connection function", [](auto& p, auto&) { p.removeXpcFunction("xpc_connection_create_from_endpoint"); },
         "This system's simulator platform can't connect to simulator services", 0},
        {"no sim-to-host function", [](auto& p, auto&) { p.removeXpcFunction("xpc_connection_enable_sim2host_4sim"); },
         "This system's simulator platform can't connect to simulator services", 0},
        {"not offered", [&](auto&, auto& d) { d.refuseService(service, "gone"); },
         "The simulator doesn't offer " + service + " (gone)", 1},
        {"the look-up raises",
         [](auto& p, auto&) { p.faults.raise("lookup", priv::PlatformException("NSMachPortException", "")); },
         "CoreSimulator failed to look up " + service + ": NSMachPortException", 0},
        {"no endpoint", [](auto& p, auto&) { p.endpointsFail = true; },
         "Couldn't connect to " + service + " in the simulator", 1},
    };
    for (const auto& c : cases) {
        HostedCoreSimulator sim;
        auto hosted = sim.platform->addDevice();
        hosted->addService(service);
        c.arrange(*sim.platform, *hosted);
        EXPECT_EQ(testing::errorMessage([&] { SimDevice(hosted).connect(service); }), c.expected) << c.name;
        EXPECT_EQ(hosted->lookups(service), c.lookups) << c.name;
    }
    HostedCoreSimulator sim;
    auto hosted = sim.platform->addDevice();
    auto answering = hosted->addService(service);
    auto connection = SimDevice(hosted).connect(service);
    ASSERT_NE(connection, nullptr);
    connection->send(priv::XpcValue::dictionary({{"k", priv::XpcValue::uint64(1)}}));
    EXPECT_EQ(answering->received().size(), 1u);
}

// ---- Displays -------------------------------------------------------------

TEST(SimDisplayScreen, PropertiesAndTheWatchGoThroughTheGuard) {
    HostedCoreSimulator sim;
    auto hosted = sim.platform->addDevice();
    auto display = sim.platform->addDisplay(*hosted, 30, 60, 0, 7);
    SimDisplay wrapped(display);
    EXPECT_EQ(wrapped.readScreenProperties(), (SimScreenProperties{1, 30, 60, 1.0 / 460}));
    EXPECT_EQ(wrapped.screenID(), 7u);
    display->changeProperties(std::nullopt);
    EXPECT_EQ(wrapped.readScreenProperties(), std::nullopt);
    EXPECT_EQ(wrapped.screenID(), std::nullopt);
    sim.platform->faults.raise("screenProperties", priv::PlatformException("NSException", "gone"));
    EXPECT_EQ(wrapped.readScreenProperties(), std::nullopt);
    sim.platform->faults.raise("framebufferSurface", priv::PlatformException("NSException", "gone"));
    EXPECT_FALSE(wrapped.showsContent());
    sim.platform->faults.raise("registerScreenCallbacks", priv::PlatformException("NSException", "refused"));
    auto queue = std::make_shared<DispatchQueue>("tolvane.test.screen");
    EXPECT_EQ(testing::errorMessage([&] { wrapped.watchScreen(Uuid::random(), queue, [] {}, [](auto) {}, [](auto&) {}); }),
              "CoreSimulator failed to watch the screen: refused");
}

TEST(SimDisplayScreen, APropertiesCallbackWithoutPropertiesRunsNoHandler) {
    HostedCoreSimulator sim;
    auto hosted = sim.platform->addDevice();
    auto display = sim.platform->addDisplay(*hosted);
    auto queue = std::make_shared<DispatchQueue>("tolvane.test.screen");
    std::mutex mutex;
    std::vector<SimScreenProperties> seen;
    std::atomic<int> frames{0};
    const auto uuid = Uuid::random();
    SimDisplay(display).watchScreen(
        uuid, queue, [&] { ++frames; }, [](auto) {},
        [&](const SimScreenProperties& p) {
            std::lock_guard guard(mutex);
            seen.push_back(p);
        });
    display->changeProperties(std::nullopt);
    priv::ScreenProperties turned;
    turned.uiOrientation = 4;
    turned.pixelWidth = 80;
    turned.pixelHeight = 40;
    display->changeProperties(turned);
    display->drawFrame();
    ASSERT_TRUE(testing::waitUntil([&] { return frames == 1; }));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(seen, (std::vector<SimScreenProperties>{{4, 80, 40, 0}}));
    }
    SimDisplay(display).stopWatchingScreen(uuid);
    EXPECT_TRUE(display->registrations().empty());
}

TEST(SurfaceShowsContent, SamplesASixteenBySixteenGrid) {
    struct Case {
        const char* name;
        int width, height, bytesPerElement;
        std::size_t bytesPerRow;
        std::vector<std::pair<int, int>> differing;
        bool expected;
    } cases[] = {
        {"uniform", 40, 80, 4, 0, {}, false},
        {"one pixel on a grid point", 40, 80, 4, 0, {{2, 5}}, true},      // c 1: 39/15 = 2, r 1: 79/15 = 5
        {"the last grid point", 40, 80, 4, 0, {{39, 79}}, true},
        {"between grid points", 40, 80, 4, 0, {{1, 1}, {3, 6}}, false},
        {"one pixel", 1, 1, 4, 0, {}, false},
        {"two bytes a pixel", 16, 16, 2, 0, {{15, 0}}, true},
        {"eight bytes a pixel", 16, 16, 8, 0, {{15, 15}}, true},
        {"more than eight bytes a pixel", 16, 16, 9, 0, {{15, 15}}, false},
        {"no width", 0, 16, 4, 64, {}, false},
        {"padded rows", 16, 16, 4, 128, {{5, 15}}, true},
    };
    for (const auto& c : cases) {
        HostedSurface surface(c.width, c.height, c.bytesPerElement, c.bytesPerRow);
        surface.fill(0x11223344);
        for (auto [x, y] : c.differing) surface.setPixel(x, y, 0x11223345);
        EXPECT_EQ(surfaceShowsContent(surface), c.expected) << c.name;
        EXPECT_EQ(surface.locks(), 1) << c.name;
        EXPECT_EQ(surface.unlocks(), 1) << c.name;
    }
}

// ---- Offloading -------------------------------------------------------------

TEST(CoreSimulatorOffload, RunsOnTheQueueInOrderAndPassesErrorsOn) {
    EXPECT_EQ(offload([] { return DispatchQueue::currentLabel(); }), "tolvane.coresimulator");
    EXPECT_EQ(testing::errorMessage([] { offload([]() -> int { throw TolvaneError("the work's own error"); }); }),
              "the work's own error");
    std::atomic<bool> ran{false};
    offload([&] { ran = true; });
    EXPECT_TRUE(ran);

    // While the queue is held, enqueued blocks and offloaded work line up.
    Waiter<bool> release;
    CoreSimulator::enqueue([release] { tolvane::testing::waitReady(release, "the test's release of the queue"); });
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int n) {
        std::lock_guard guard(mutex);
        order.push_back(n);
        return n;
    };
    CoreSimulator::enqueue([&] { record(1); });
    CoreSimulator::enqueue([&] { record(2); });
    tolvane::testing::EndingThread later([&] {
        offload([&] { return record(3); });
        offload([&] { return record(4); });
    });
    release.resolve(true);
    later.join();
    std::lock_guard guard(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// Offloaded work reads the caller's locals: a caller cancelled while its
// work waits in line or runs still waits for the work to end, then ends
// with the cancellation.
TEST(CoreSimulatorOffload, ACancelledCallerLeavesOnlyOnceItsWorkHasEnded) {
    Waiter<bool> release;
    CoreSimulator::enqueue([release] { tolvane::testing::waitReady(release, "the test's release of the queue"); });
    std::atomic<bool> workEnded{false};
    std::atomic<bool> returnedBeforeTheWork{false};
    std::atomic<bool> cancelled{false};
    auto caller = Task<void>::spawn([&] {
        const std::string local = "the caller's own";
        try {
            offload([&] {
                EXPECT_EQ(local, "the caller's own");
                workEnded = true;
            });
        } catch (const CancellationError&) {
            cancelled = true;
        }
        returnedBeforeTheWork = !workEnded;
    });
    caller.cancel();
    // The caller can't be woken by its cancellation while the work waits.
    EXPECT_FALSE(caller.waitFor(std::chrono::milliseconds(200)));
    release.resolve(true);
    ASSERT_TRUE(tolvane::testing::waitReady(caller, "the caller's end"));
    EXPECT_TRUE(workEnded);
    EXPECT_FALSE(returnedBeforeTheWork);
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace tolvane
