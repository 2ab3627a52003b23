// The app's host over the stand-in's simulators: an app model on the real
// registry resolves a booted virtual iPhone to a session that takes input,
// boots a named simulator that is shut down, stops and starts a mirror for
// an agent, and starts simulators slim or full.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "appmodel/AppAgentHost.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/SimulatorRestartService.h"
#include "approvals/ActForUser.h"
#include "approvals/AgentAppInfo.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "engine/DeviceEngine.h"
#include "foundation/KeychainStore.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "mcp/MCPCall.h"
#include "Refusal.h"
#include "registry/DeviceRegistry.h"
#include "simulator/SimctlSimulatorSource.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"
#include "StandInSimulators.h"
#include "TestSupport.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolRows.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// An app model (not headless, its MCP server off) over the stand-in's
// simulators, with the main loop on a thread of its own.
class AppHostOnStandIns {
public:
    AppHostOnStandIns() : mainLoop_([] { MainQueue::run(); }) {
        MainQueue::sync([&] {
            DeviceRegistry::Sources sources;
            sources.defaults = defaults_;
            sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
            AppModel::Services services;
            services.defaults = defaults_;
            services.registry = DeviceRegistry::create(std::move(sources));
            services.handoff = std::make_shared<HandoffCenter>();
            services.actForUser =
                std::make_shared<ActForUser>(defaults_, KeychainStore{"com.vantorel.tolvane.appmodel-host-sims"});
            model_ = std::make_unique<AppModel>(false, std::move(services));
            model_->start();
        });
        model_->registry()->waitUntilListed(30);
    }
    ~AppHostOnStandIns() {
        std::promise<void> done;
        MainQueue::post([&] { model_->shutDown([&] { done.set_value(); }); });
        done.get_future().wait_for(std::chrono::seconds(30));
        MainQueue::sync([&] { model_.reset(); });
        HandoffCenter::install(nullptr);
        MainQueue::stop();
        mainLoop_.join();
    }

    AppModel& model() { return *model_; }
    AgentHost& host() { return model_->agentHost(); }

    bool listedRunning(const std::string& udid) {
        std::optional<DeviceRecord> record;
        MainQueue::sync([&] { record = model_->registry()->device(udid); });
        return record && record->isConnected();
    }
    bool acceptsInput(const std::string& udid) {
        bool accepts = false;
        MainQueue::sync([&] {
            auto found = model_->sessions().find(udid);
            accepts = found != model_->sessions().end() && found->second->acceptsInput();
        });
        return accepts;
    }

private:
    TempDir xdg_;
    ScopedEnv data_{"XDG_DATA_HOME", (xdg_ / "data").string()};
    ScopedEnv state_{"XDG_STATE_HOME", (xdg_ / "state").string()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (xdg_ / "config").string()};
    ScopedEnv endpoint_{"TOLVANE_MCP_ENDPOINT_FILE", (xdg_ / "mcp.json").string()};
    // Where slim starts ready the simulators' launchd lists.
    ScopedEnv launchd_{"TOLVANE_SIM_LAUNCHD_ROOT", (xdg_ / "launchd").string()};
    std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
    EndingThread mainLoop_;
    std::unique_ptr<AppModel> model_;
};

}  // namespace

TEST(AppAgentHostOnStandIns, ResolvesABootedPhoneToALiveSessionAndBootsANamedShutDownSimulator) {
    StandInSimulators sims;
    const auto phone = sims.create("Host iPhone");
    const auto spare = sims.create("Spare iPhone");
    // Booted once, so the device list offers it while it is shut down.
    sims.boot(spare);
    sims.shutdown(spare);
    sims.boot(phone);
    AppHostOnStandIns app;
    ASSERT_TRUE(waitUntil([&] { return app.listedRunning(phone); }, std::chrono::seconds(20)));

    auto record = app.host().resolveDevice(std::nullopt);
    EXPECT_EQ(record.udid.text(), phone);
    EXPECT_TRUE(app.acceptsInput(phone));
    auto engine = app.host().runningEngine(phone);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->status().inputReady);
    EXPECT_EQ(app.host().appInfo().mirrored, std::vector<std::string>{"Host iPhone"});
    EXPECT_EQ(app.host().mirrorStatus(record).value_or("").rfind("iOS Simulator engine, streaming", 0), 0u);

    // Unnamed, the shut-down simulator is not started; named, it is.
    EXPECT_FALSE(app.listedRunning(spare));
    record = app.host().resolveDevice(std::string("Spare iPhone"));
    EXPECT_EQ(record.udid.text(), spare);
    EXPECT_TRUE(record.isConnected());
    EXPECT_TRUE(app.acceptsInput(spare));
    EXPECT_TRUE(app.listedRunning(spare));
    bool startedHere = false;
    MainQueue::sync([&] { startedHere = app.model().startedHere().get().contains(spare); });
    EXPECT_TRUE(startedHere) << "the app started it, so its idle shutdown may end it";

    // An agent's stop of the mirror ends the session and refuses the device
    // until the mirror starts again.
    app.host().stopMirroring(record);
    EXPECT_TRUE(app.host().isMirroringStopped(record));
    EXPECT_EQ(app.host().runningEngine(spare), nullptr);
    EXPECT_EQ(errorMessage([&] { app.host().resolveDevice(std::string("Spare iPhone")); }),
              "Mirroring Spare iPhone is stopped in Tolvane. If you stopped it, or the user asks you to, "
              "start_mirroring starts it again; otherwise ask the user first (they may have stopped it on purpose).");
    app.host().startMirroring(record);
    EXPECT_FALSE(app.host().isMirroringStopped(record));
    EXPECT_EQ(app.host().resolveDevice(std::string("Spare iPhone")).udid.text(), spare);

    sims.shutdown(phone);
    sims.shutdown(spare);
}

// start_simulator through the app's host: the setting (or full) decides
// whether the start is slim, the app reads what the booted simulator has
// off, and the agent is told; a shut-down simulator has no slim state.
TEST(AppAgentHostOnStandIns, AStartIsSlimOrFullAsTheSettingSaysAndTheAgentIsTold) {
    StandInSimulators sims;
    const auto phone = sims.create("Slim iPhone");
    AppHostOnStandIns app;
    const std::shared_ptr<AgentHost> host(&app.host(), [](AgentHost*) {});
    const TolvaneTools::ToolContext context{host, nullptr, {}};
    struct Case {
        const char* name;
        bool slimSimulators;
        bool full;
        bool slim;
        std::string note;  // how the answer ends
    };
    const std::vector<Case> cases{
        {"slim by default", true, false, true, " For an app that needs them, start_simulator full=true restarts it "
                                               "with every service."},
        {"the setting off", false, false, false, "This session now uses it by default."},
        {"full asked for", true, true, false, " It's the full simulator: every background service runs."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainQueue::sync([&] { app.model().setSlimSimulators(c.slimSimulators); });
        const auto answer =
            TolvaneTools::startSimulator({{"simulator", "Slim iPhone"}, {"full", c.full}}, context).at(0).text;
        EXPECT_TRUE(answer.ends_with(c.note)) << answer;
        EXPECT_EQ(answer.find(" It's slim: ") != std::string::npos, c.slim) << answer;
        const auto state = app.host().slimState(phone);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->isSlim(), c.slim);
        app.host().shutDownSimulator(phone);
        EXPECT_FALSE(app.host().slimState(phone));
    }
}

namespace {

// The state simctl lists for a simulator ("Booted", "Shutdown", …).
std::string simctlState(const StandInSimulators& sims, const std::string& udid) {
    const auto listing = nlohmann::json::parse(sims.run({"simctl", "list", "-j", "devices"}));
    for (const auto& [runtime, devices] : listing.at("devices").items())
        for (const auto& device : devices)
            if (device.value("udid", "") == udid) return device.value("state", "");
    return "";
}

}  // namespace

// Removing a booted simulator takes it off the list and shuts it down; a
// start of it afterwards brings it back onto the list, running.
TEST(AppAgentHostOnStandIns, RemovingABootedSimulatorShutsItDownAndAStartBringsItBack) {
    StandInSimulators sims;
    const auto phone = sims.create("Removed iPhone");
    sims.boot(phone);
    AppHostOnStandIns app;
    ASSERT_TRUE(waitUntil([&] { return app.listedRunning(phone); }, std::chrono::seconds(20)));
    const auto record = app.host().resolveDevice(std::string("Removed iPhone"));

    app.host().remove(record);
    EXPECT_EQ(simctlState(sims, phone), "Shutdown");
    bool listed = true;
    MainQueue::sync([&] { listed = app.model().registry()->device(phone).has_value(); });
    EXPECT_FALSE(listed);

    app.host().bootSimulator(phone, false);
    EXPECT_EQ(app.host().resolveDevice(phone).udid.text(), phone);
    EXPECT_TRUE(app.listedRunning(phone));
    sims.shutdown(phone);
}

// The user's restart of a booted simulator shuts it down and boots it again;
// deleting it through the app leaves it neither in simctl's list nor in the
// app's.
TEST(AppAgentHostOnStandIns, ARestartedSimulatorRunsAgainAndADeletedOneIsGoneEverywhere) {
    StandInSimulators sims;
    const auto phone = sims.create("Restarted iPhone");
    sims.boot(phone);
    AppHostOnStandIns app;
    ASSERT_TRUE(waitUntil([&] { return app.listedRunning(phone); }, std::chrono::seconds(20)));

    app.model().simulatorRestart().restart(phone, false);
    EXPECT_EQ(simctlState(sims, phone), "Booted");
    ASSERT_TRUE(waitUntil([&] { return app.listedRunning(phone); }, std::chrono::seconds(20)));
    bool choice = true;
    MainQueue::sync([&] { choice = app.model().simulatorStartsSlim().get().at(phone); });
    EXPECT_FALSE(choice);

    app.model().deleteSimulator(phone);
    EXPECT_EQ(simctlState(sims, phone), "");
    bool known = true;
    MainQueue::sync([&] {
        known = app.model().registry()->device(phone).has_value() ||
                app.model().simulatorStartsSlim().get().contains(phone);
        for (const auto& listed : app.model().registry()->simulatorList().simulators)
            if (listed.udid.text() == phone) known = true;
    });
    EXPECT_FALSE(known);
}

// An agent over MCP is answered short of its client's minute, also while a
// boot goes on; the command line waits for the boot as long as it takes.
TEST(AppAgentHostBootWait, OnlyAnAgentsCallIsBoundedShortOfItsClientsMinute) {
    EXPECT_EQ(AppAgentHost::bootWaitOfCall(), SimulatorLifecycle::agentBootWait);
    EXPECT_LT(SimulatorLifecycle::agentBootWait, 60);
    for (const bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine ? "the command line" : "an agent");
        const auto call = std::make_shared<MCPCall>(std::nullopt, commandLine);
        const auto bound = MCPCall::withCurrent(call, [] { return AppAgentHost::bootWaitOfCall(); });
        EXPECT_EQ(bound, commandLine ? std::nullopt : std::optional<double>(SimulatorLifecycle::agentBootWait));
    }
}
