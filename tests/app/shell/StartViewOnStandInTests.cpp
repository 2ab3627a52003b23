// The start screen and the slim-or-full switch over the stand-in's
// simulators: "Start" in the main window boots the simulator (as simctl
// then lists it) and the window goes on to its mirror once the first
// picture is in; the popover's switch records the simulator's own kind and
// restarts the booted simulator, shutting it down first.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "AppTestHome.h"
#include "QtTestSupport.h"
#include "StandInSimulators.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "approvals/HandoffCenter.h"
#include "foundation/UserDefaults.h"
#include "registry/DeviceRegistry.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RoutedContent.h"
#include "shell/TolvaneApp.h"
#include "shell/WindowManager.h"
#include "sidebar/SimulatorStartView.h"
#include "sidebar/SlimSimulatorPopover.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulator/SimulatorLaunchdStore.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimCatalog.h"
#include "simulator/SimulatorSlimmer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

struct StandInStartFixture : ::testing::Test, AppTestHome {
    StandInSimulators simulators;
    // The base AppTestHome is constructed before the members, so its dir is ready here, and the
    // variable is in place before makeModel asks for defaultRoot().
    ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::shared_ptr<DeviceRegistry> registry;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<TolvaneApp> app;

    // The model waits for makeModel, because each test has to set up its simulators before
    // anything lists them.
    void SetUp() override { qtApplication(); }
    void makeModel() {
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        services.handoff = std::make_shared<HandoffCenter>();
        model = std::make_shared<AppModel>(false, std::move(services));
        // Set before the app is built over the model, so no window sees it without this lifecycle.
        model->simulators = std::make_shared<SimctlLifecycle>(std::make_shared<SimulatorSlimmer>(
            SimulatorLaunchdStore(SimulatorLaunchdStore::defaultRoot()), dir / "slim",
            SimulatorSlimCatalog::simslim()));
        model->statusBarFactory = [](const DeviceEngine&) { return nullptr; };
        app = std::make_unique<TolvaneApp>(TolvaneApp::Services{defaults, nullptr, model});
    }
    void TearDown() override {
        // The model is null when a test ends before makeModel, and it may never have been started;
        // shutting down applies to neither.
        if (model && model->started()) {
            bool down = false;
            model->shutDown([&] { down = true; });
            // shutDown reports through its callback, so events must run until it has, before the
            // app and the model are let go.
            EXPECT_TRUE(runEventsUntil([&] { return down; }, std::chrono::seconds(60)));
        }
        app.reset();
        model.reset();
        runEvents();
        HandoffCenter::install(nullptr);
    }
    // What simctl lists the simulator as now.
    std::string simctlState(const std::string& udid) const {
        // Asks simctl afresh on each call instead of the registry, so the answer doesn't depend on
        // what the app believes.
        const auto listing = nlohmann::json::parse(simulators.run({"simctl", "list", "devices", "--json"}));
        // The listing groups devices by runtime, so each group is searched for the udid.
        for (const auto& [runtime, devices] : listing.at("devices").items())
            for (const auto& device : devices)
                if (device.value("udid", "") == udid) return device.value("state", "");
        // A simulator that isn't listed gives an empty string, which equals no awaited state, so a
        // wait simply keeps polling.
        return {};
    }
};

}  // namespace

TEST_F(StandInStartFixture, StartInTheMainWindowBootsTheSimulatorAndTheWindowMovesOnToItsMirror) {
    const auto udid = simulators.create("Start Phone");
    makeModel();
    auto* main = qobject_cast<MainWindow*>(app->windows().open("main"));
    ASSERT_TRUE(main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // A shut-down simulator is listed once it is put on the list.
    const auto listed = [&] {
        const auto& all = registry->simulatorList().simulators;
        return std::any_of(all.begin(), all.end(),
                           [&](const SimulatorInfo& one) { return one.udid.text() == udid; });
    };
    ASSERT_TRUE(runEventsUntil(listed, std::chrono::seconds(30)));
    registry->showSimulator(udid);
    // Being listed isn't enough to select it: the registry must also have a device record for the
    // udid.
    ASSERT_TRUE(runEventsUntil([&] { return registry->device(udid).has_value(); }, std::chrono::seconds(30)));
    model->select(udid);
    auto* content = main->content();
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::startView; }));
    auto* start = qobject_cast<SimulatorStartView*>(content->detail()->current());
    ASSERT_TRUE(start);
    ASSERT_EQ(start->shown(), SimulatorStartState::Shows::shutDown);

    QTest::mouseClick(start->startButton(), Qt::LeftButton);
    // At once the screen counts it as starting.
    EXPECT_TRUE(runEventsUntil([&] { return start->isBooting(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return simctlState(udid) == "Booted"; }, std::chrono::seconds(60)));
    ASSERT_TRUE(runEventsUntil([&] { return content->route() == DetailRoute::Detail::deviceDetail; },
                               std::chrono::seconds(60)))
        << "route " << static_cast<int>(content->route());
    // The route is only a value; this checks that the widget on show was replaced too. The old
    // start pointer isn't used again after the switch.
    EXPECT_FALSE(qobject_cast<SimulatorStartView*>(content->detail()->current()));
}

TEST_F(StandInStartFixture, TheSwitchRecordsTheKindAndRestartsTheBootedSimulator) {
    const auto udid = simulators.create("Slim Phone");
    // Booted before the model exists, so the app finds it already running.
    simulators.boot(udid);
    makeModel();
    // With slim as the general setting, choosing full is a departure from it and has to be
    // recorded for this simulator.
    model->setSlimSimulators(true);
    model->start();
    ASSERT_TRUE(runEventsUntil([&] { return registry->device(udid).has_value(); }, std::chrono::seconds(30)));
    SimulatorInfo booted;
    for (const auto& listed : registry->simulatorList().simulators)
        if (listed.udid.text() == udid) booted = listed;
    ASSERT_EQ(booted.state, SimulatorState::booted);
    // Marks where the recorded commands stand, so the boot made in preparation isn't counted as
    // part of the restart.
    const auto before = simulators.invocations().size();

    bool closed = false;
    SlimSimulatorPopover popover(model, {booted, true, true}, [&] { closed = true; });
    ASSERT_EQ(popover.switchButton()->text(), "Restart as Full Simulator");
    QTest::mouseClick(popover.switchButton(), Qt::LeftButton);
    // Checked without running events: the popover must call its close callback during the click
    // itself.
    EXPECT_TRUE(closed);
    // Full differs from the setting: the simulator's own choice.
    const std::map<std::string, bool> choice{{udid, false}};
    // Compares the whole map, so an entry for another simulator would fail as well; false stands
    // for full.
    EXPECT_TRUE(runEventsUntil([&] { return model->simulatorStartsSlim().get() == choice; }));

    // Shut down first, then booted again.
    const auto verbs = [&] {
        std::vector<std::string> seen;
        const auto lines = simulators.invocations();
        // With 5 commands recorded beforehand, reading starts at index 5, the first one after the
        // mark.
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i].size() >= 3 && lines[i][0] == "simctl" &&
                std::find(lines[i].begin(), lines[i].end(), udid) != lines[i].end() &&
                (lines[i][1] == "shutdown" || lines[i][1] == "boot"))
                seen.push_back(lines[i][1]);
        return seen;
    };
    ASSERT_TRUE(runEventsUntil([&] { return verbs().size() >= 2; }, std::chrono::seconds(60)));
    // Exact equality fixes the order and also fails on a third shutdown or boot seen by now.
    EXPECT_EQ(verbs(), (std::vector<std::string>{"shutdown", "boot"}));
    // A recorded boot command only shows that it was issued, so the state is awaited separately
    // before the job's error is read.
    EXPECT_TRUE(runEventsUntil([&] { return simctlState(udid) == "Booted"; }, std::chrono::seconds(60)));
    EXPECT_FALSE(model->deviceJobs().error().get().has_value());
}
