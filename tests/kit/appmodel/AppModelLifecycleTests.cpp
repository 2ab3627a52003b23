// The app model's device list and sessions: which device gets a session,
// how the sessions follow the registry's list, start-up once, and a quit
// that waits for every engine to let its device go.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LoggedErrors.h"
#include "ScriptedEngine.h"
#include "TestSupport.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "foundation/Clock.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "platform/UserNotifications.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimulatorLifecycle.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An engine whose release of the device the test controls: with `holds`
// set, released() returns only once the test lets go.
class LifecycleFakeEngine : public ScriptedEngine {
public:
    explicit LifecycleFakeEngine(DeviceRecord record, bool holds) : ScriptedEngine(std::move(record)), holds_(holds) {}

    void start() override { ++starts; }
    void stop() override { ++stops; }
    bool released(double) override {
        std::unique_lock lock(mutex_);
        ++releaseWaits;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holds_; });
        return true;
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        holds_ = false;
        changed_.notify_all();
    }
    bool waitForReleaseWait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return releaseWaits > 0; });
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holds_;
    int releaseWaits = 0;
};

// Simulator operations that only note what was asked of them.
class LifecycleFakeSimulators : public SimulatorLifecycle {
public:
    bool boot(const std::string&) override { return true; }
    void waitUntilBooted(const std::string&) override {}
    void shutdown(const std::string& udid) override {
        std::lock_guard lock(mutex);
        shutDown.push_back(udid);
        if (failShutdown) throw std::runtime_error("simctl failed");
    }
    std::string create(const std::string&, const std::string&, const std::string&) override { return {}; }
    void deleteSimulator(const std::string&) override {}
    bool prepareStart(const std::string&, bool, const std::set<std::string>&) override { return false; }
    void finishStart(const std::string&, bool) override {}
    void restoreInterruptedStarts() override {
        if (onRestore) onRestore();
    }
    std::set<std::string> disabledServices(const std::string&) override { return {}; }

    std::vector<std::string> shutDownCalls() {
        std::lock_guard lock(mutex);
        return shutDown;
    }

    std::function<void()> onRestore;
    bool failShutdown = false;
    std::mutex mutex;
    std::vector<std::string> shutDown;
};

// Notifications that go nowhere; setUp() registering its categories shows
// that the hand-off centre was set up.
class LifecycleQuietNotifications : public UserNotifications {
public:
    void setResponseHandler(ResponseHandler) override {}
    void setCategories(std::vector<NotificationCategory>) override {
        if (onCategories) onCategories();
    }
    void requestAuthorization(AuthorizationHandler handler) override { handler(true, ""); }
    void add(UserNotification) override {}
    void removeDelivered(const std::vector<std::string>&) override {}
    std::function<void()> onCategories;
};

DeviceRecord lifecycleSimulator(const std::string& udid, const std::string& name,
                                SimulatorState state = SimulatorState::booted) {
    SimulatorInfo info;
    info.udid = udid;
    info.name = name;
    info.state = state;
    info.deviceTypeIdentifier = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
    info.runtimeIdentifier = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";
    info.osVersion = "27.0";
    info.modelIdentifier = "iPhone17,1";
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

DeviceRecord lifecyclePhone(const std::string& udid, const std::string& name, std::optional<std::int64_t> usb = 5) {
    DeviceRecord record(udid, name);
    record.productType = "iPhone17,1";
    record.deviceClass = "iPhone";
    record.osVersion = "27.0";
    record.usbDeviceID = usb;
    DeviceProbe probe;
    probe.connected = true;
    probe.paired = true;
    probe.trusted = true;
    record.probe = probe;
    return record;
}

bool lifecycleLogged(const LoggedLines& log, const std::string& text) {
    const auto lines = log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

struct AppModelLifecycleFixture : ::testing::Test {
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<LifecycleQuietNotifications> notifications = std::make_shared<LifecycleQuietNotifications>();
    std::shared_ptr<HandoffCenter> handoff = std::make_shared<HandoffCenter>(notifications);
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<LifecycleFakeSimulators> simulators = std::make_shared<LifecycleFakeSimulators>();
    std::unique_ptr<AppModel> model;
    // Every engine made, by UDID, in order.
    std::map<std::string, std::vector<std::shared_ptr<LifecycleFakeEngine>>> engines;
    bool enginesHold = false;

    void SetUp() override {
        MainQueue::resetForTesting();
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.clock = clock;
        services.handoff = handoff;
        services.registry = registry;
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-test"});
        model = std::make_unique<AppModel>(false, std::move(services));
        model->simulators = simulators;
        model->engineFactory = [this](const DeviceRecord& device) {
            auto engine = std::make_shared<LifecycleFakeEngine>(device, enginesHold);
            engines[device.udid].push_back(engine);
            return engine;
        };
        model->statusBarFactory = [](const DeviceEngine&) { return nullptr; };
    }
    void TearDown() override {
        for (auto& entry : engines)
            for (auto& engine : entry.second) engine->letGo();
        model.reset();
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }

    std::size_t made(const std::string& udid) { return engines.count(udid) ? engines[udid].size() : 0; }
    bool hasSession(const std::string& udid) { return model->sessions().count(udid) != 0; }
};

}  // namespace

TEST_F(AppModelLifecycleFixture, SessionsOpenOnlyForDevicesThatMayBeMirrored) {
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto noVersion = lifecyclePhone("00008110-000B", "New iPhone", 6);
    noVersion.osVersion.reset();
    auto locked = lifecyclePhone("00008110-000C", "Locked iPhone", 7);
    locked.probe->locked = true;
    auto shutDown = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000001", "iPhone 17", SimulatorState::shutdown);
    auto away = lifecyclePhone("00008110-000D", "Gone iPhone", std::nullopt);

    EXPECT_TRUE(model->session(phone));
    EXPECT_EQ(model->session(phone), model->sessions().at(phone.udid));  // the open one, not a new one
    EXPECT_EQ(made(phone.udid), 1u);
    for (const auto* refused : {&noVersion, &locked, &shutDown, &away}) {
        SCOPED_TRACE(refused->name);
        EXPECT_FALSE(model->session(*refused));
        EXPECT_EQ(made(refused->udid), 0u);
    }

    // A stopped mirror gets no session even while one is still open; the
    // open one is returned without asking about its issues again.
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(sim);
    ASSERT_TRUE(model->session(sim));
    auto simNewer = sim;
    simNewer.osVersion = "99.0";
    EXPECT_TRUE(model->session(simNewer));
    model->stopMirroring(sim.udid);
    EXPECT_FALSE(hasSession(sim.udid));
    EXPECT_FALSE(model->session(sim));
    model->startMirroring(sim.udid);
    EXPECT_TRUE(hasSession(sim.udid));
    EXPECT_EQ(made(sim.udid), 2u);
}

TEST_F(AppModelLifecycleFixture, ReconciliationFollowsTheListAndKeepsTheSelectionValid) {
    LoggedInfo info;
    model->setAutoMirror(true);
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto other = lifecyclePhone("00008110-000E", "Sam's iPhone", 9);
    other.osVersion.reset();  // not described yet
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(sim);
    registry->store(phone);
    registry->store(other);

    // No selection: the first real device is chosen and, with autoMirror,
    // mirrored.
    model->reconcileDevices();
    ASSERT_EQ(model->selectedUDID().get(), phone.udid);
    EXPECT_TRUE(hasSession(phone.udid));
    EXPECT_FALSE(hasSession(sim.udid));

    // The device without a version gets its session once it has one.
    model->select(other.udid);
    EXPECT_FALSE(hasSession(other.udid));
    other.osVersion = "27.0";
    registry->store(other);
    model->reconcileDevices();
    EXPECT_TRUE(hasSession(other.udid));

    // A simulator that shuts down loses its session and its open hand-offs.
    model->select(sim.udid);
    ASSERT_TRUE(hasSession(sim.udid));
    handoff->request(sim, "Unlock it", std::nullopt, std::nullopt, true);
    ASSERT_EQ(handoff->pending().size(), 1u);
    registry->store(lifecycleSimulator(sim.udid, sim.name, SimulatorState::shutdown));
    model->reconcileDevices();
    EXPECT_FALSE(hasSession(sim.udid));
    EXPECT_TRUE(handoff->pending().empty());
    EXPECT_EQ(engines[sim.udid].back()->stops, 1);
    EXPECT_TRUE(lifecycleLogged(info, "] simulator stopped running"));

    // A device with a problem whose session takes no input is stopped.
    auto lockedPhone = phone;
    lockedPhone.probe->locked = true;
    registry->store(lockedPhone);
    model->reconcileDevices();
    EXPECT_FALSE(hasSession(phone.udid));
    EXPECT_TRUE(lifecycleLogged(info, "] stopping the session: "));

    // Devices that leave are forgotten; with only simulators left nothing
    // is selected (the selection stays on the simulator while it is listed).
    model->stopMirroring(other.udid);
    ASSERT_TRUE(model->stoppedUDIDs().get().count(other.udid));
    registry->removeRecord(phone.udid);
    registry->removeRecord(other.udid);
    model->select(phone.udid);
    model->reconcileDevices();
    EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
    EXPECT_TRUE(model->stoppedUDIDs().get().empty());
    EXPECT_TRUE(model->sessions().empty());
}

TEST_F(AppModelLifecycleFixture, AChangedConnectionPathRestartsTheSession) {
    struct Case {
        const char* name;
        std::function<void(DeviceRecord&)> before;
        std::function<void(DeviceRecord&)> after;
        bool restarts;
    };
    auto coreDeviceOnly = [](DeviceRecord& r) {
        r.usbDeviceID.reset();
        r.networkDeviceID.reset();
        r.coreDeviceWiFi = true;
    };
    const std::vector<Case> cases = {
        {"USB 5 to network 5", [](DeviceRecord&) {},
         [](DeviceRecord& r) {
             r.usbDeviceID.reset();
             r.networkDeviceID = 5;
         },
         true},
        {"USB 5 to USB 6", [](DeviceRecord&) {}, [](DeviceRecord& r) { r.usbDeviceID = 6; }, true},
        {"renamed on the same link", [](DeviceRecord&) {}, [](DeviceRecord& r) { r.name = "Renamed"; }, false},
        {"CoreDevice only, then a network id", coreDeviceOnly,
         [](DeviceRecord& r) {
             r.coreDeviceWiFi = true;
             r.usbDeviceID.reset();
             r.networkDeviceID = 7;
         },
         false},
        {"CoreDevice only, then USB", coreDeviceOnly, [](DeviceRecord& r) { r.usbDeviceID = 7; }, true},
        {"network to CoreDevice only",
         [](DeviceRecord& r) {
             r.usbDeviceID.reset();
             r.networkDeviceID = 3;
         },
         coreDeviceOnly, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = lifecyclePhone("00008110-1" + std::to_string(n++), "Pat's iPhone");
        c.before(record);
        registry->store(record);
        ASSERT_TRUE(model->session(record));
        c.after(record);
        registry->store(record);
        model->reconcileDevices();
        EXPECT_EQ(made(record.udid), c.restarts ? 2u : 1u);
        ASSERT_TRUE(hasSession(record.udid));
        EXPECT_EQ(model->sessions().at(record.udid)->device().get(), record);
        // A restart passes the ended engine on to the next session.
        if (c.restarts) {
            EXPECT_EQ(engines[record.udid].front()->stops, 1);
        }
        registry->removeRecord(record.udid);
        model->reconcileDevices();
    }
}

TEST_F(AppModelLifecycleFixture, ARegistryChangeReconcilesOnTheMainQueue) {
    model->setAutoMirror(true);
    model->start();
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    EXPECT_FALSE(hasSession(phone.udid));  // not within the registry's own change
    ASSERT_TRUE(MainQueue::runUntil([&] { return hasSession(phone.udid); }));
    // Re-armed: the next change is seen too.
    registry->removeRecord(phone.udid);
    ASSERT_TRUE(MainQueue::runUntil([&] { return !hasSession(phone.udid); }));
    model->shutDown([] {});
}

TEST_F(AppModelLifecycleFixture, StartRunsOnceInOrder) {
    std::vector<std::string> steps;
    simulators->onRestore = [&] { steps.push_back("restore interrupted starts"); };
    notifications->onCategories = [&] { steps.push_back("hand-off set-up"); };
    // With autoMirror the reconciliation opens the selected phone's session.
    model->setAutoMirror(true);
    Connection sessions = model->sessionsChanged.connect([&] { steps.push_back("reconciled"); });
    registry->store(lifecyclePhone("00008110-000A", "Pat's iPhone"));

    model->start();
    model->start();
    EXPECT_EQ(steps, (std::vector<std::string>{"restore interrupted starts", "hand-off set-up", "reconciled"}));
    EXPECT_TRUE(model->started());
    // The 2-second tick and the 10-second watchdog, once each.
    EXPECT_TRUE(clock->waitForSleepers(2));
    EXPECT_EQ(clock->sleepers(), 2);

    bool finished = false;
    model->shutDown([&] { finished = true; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return finished; }));
    EXPECT_TRUE(MainQueue::runUntil([&] { return clock->sleepers() == 0; }));
}

TEST_F(AppModelLifecycleFixture, QuitWaitsForTheServersAndEveryEngineToLetGo) {
    enginesHold = true;
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    auto sim = lifecycleSimulator("6B1C0F5E-0000-4000-8000-000000000002", "iPhone 17 Pro");
    registry->store(phone);
    registry->store(sim);
    model->start();
    ASSERT_TRUE(model->session(phone));
    ASSERT_TRUE(model->session(sim));

    std::vector<std::string> ended;
    model->endDeviceMedia = [&](const std::string& udid) { ended.push_back(udid); };
    std::function<void()> mcpDone;
    model->quitMCPServer = [&](std::function<void()> done) { mcpDone = std::move(done); };

    bool finished = false;
    model->shutDown([&] { finished = true; });
    EXPECT_TRUE(model->sessions().empty());
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_FALSE(model->session(phone));  // nothing new once quitting began
    EXPECT_EQ(engines[phone.udid].back()->stops, 1);

    MainQueue::drain();
    EXPECT_FALSE(finished);
    ASSERT_TRUE(mcpDone);
    mcpDone();
    ASSERT_TRUE(engines[sim.udid].back()->waitForReleaseWait());
    MainQueue::drain();
    EXPECT_FALSE(finished);
    engines[sim.udid].back()->letGo();
    MainQueue::drain();
    EXPECT_FALSE(finished);
    engines[phone.udid].back()->letGo();
    EXPECT_TRUE(MainQueue::runUntil([&] { return finished; }));
}

TEST_F(AppModelLifecycleFixture, AStoppedEngineIsKeptUntilItLetsGoAndOnlyItsOwnEntryLeaves) {
    enginesHold = true;
    auto phone = lifecyclePhone("00008110-000A", "Pat's iPhone");
    registry->store(phone);
    ASSERT_TRUE(model->session(phone));
    model->restartSession(phone.udid);  // first engine stopped, second running
    ASSERT_EQ(made(phone.udid), 2u);
    EXPECT_TRUE(model->hasStoppedEngine(phone.udid));
    model->stopSession(phone.udid, false);  // second engine stopped too

    // The first engine lets go: the entry is the second's and stays. (The
    // model holds the first engine until its check on the main queue ran.)
    std::weak_ptr<LifecycleFakeEngine> first = engines[phone.udid][0];
    engines[phone.udid][0]->letGo();
    engines[phone.udid].erase(engines[phone.udid].begin());
    ASSERT_TRUE(MainQueue::runUntil([&] { return first.expired(); }));
    EXPECT_TRUE(model->hasStoppedEngine(phone.udid));
    engines[phone.udid][0]->letGo();
    EXPECT_TRUE(MainQueue::runUntil([&] { return !model->hasStoppedEngine(phone.udid); }));
}
