// The app model over the real registry and the stand-in's simulators: a
// booted virtual iPhone gets a session whose engine streams its screen, and
// shutting the simulator down ends that session.
#include "AppModelLifecycleHarness.h"
#include "StandInSimulators.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(AppModelLifecycleStandIn, ABootedVirtualPhoneStreamsUntilItsSimulatorShutsDown) {
    StandInSimulators sims;
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    const auto udid = sims.create("Lifecycle Phone");
    sims.boot(udid);
    MainQueue::resetForTesting();

    auto defaults = UserDefaults::inMemory();
    DeviceRegistry::Sources sources;
    sources.defaults = defaults;
    sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
    auto registry = DeviceRegistry::create(std::move(sources));
    AppModel::Services services;
    services.defaults = defaults;
    services.registry = registry;
    services.handoff = std::make_shared<HandoffCenter>(std::make_shared<LifecycleQuietNotifications>());
    services.actForUser = std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-test"});
    auto model = std::make_unique<AppModel>(false, std::move(services));
    model->simulators = std::make_shared<SimctlLifecycle>(std::make_shared<SimulatorSlimmer>(
        SimulatorLaunchdStore(SimulatorLaunchdStore::defaultRoot()), dir / "slim", SimulatorSlimCatalog::simslim()));
    model->statusBarFactory = [](const DeviceEngine&) { return nullptr; };
    model->setAutoMirror(true);
    model->start();

    // The registry lists the booted phone; a simulator is never chosen by
    // default, but once selected it is mirrored.
    ASSERT_TRUE(MainQueue::runUntil([&] { return registry->device(udid).has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
    model->select(udid);
    ASSERT_TRUE(model->sessions().count(udid));
    auto session = model->sessions().at(udid);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return session->status().get().phase == EngineStatus::Phase::streaming && session->acceptsInput(); },
        std::chrono::seconds(30)));
    EXPECT_TRUE(session->liveSince().get());

    // Shut down through the app: the session ends before the simulator does.
    std::atomic<bool> done{false};
    EndingThread shutting([&] {
        model->shutDownSimulator(udid);
        done = true;
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    shutting.join();
    EXPECT_FALSE(model->sessions().count(udid));
    EXPECT_EQ(session->engine->status().phase, EngineStatus::Phase::stopped);
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            auto record = registry->device(udid);
            return record && !record->isRunning();
        },
        std::chrono::seconds(30)));
    model->reconcileDevices();
    EXPECT_FALSE(model->sessions().count(udid));
    EXPECT_TRUE(model->simulatorsStopping().get().empty());

    bool finished = false;
    model->shutDown([&] { finished = true; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return finished; }, std::chrono::seconds(30)));
    model.reset();
    MainQueue::drain();
    HandoffCenter::install(nullptr);
}
