// The app model over the real registry and the stand-in's simulators: a
// booted virtual iPhone gets a session whose engine streams its screen, and
// shutting the simulator down ends that session, and a recording of it.
#include <atomic>

#include <nlohmann/json.hpp>

#include "AppModelLifecycleHarness.h"
#include "AppModelOverStandIns.h"
#include "Deadlines.h"
#include "StandInSimulators.h"
#include "appmodel/AppAgentHost.h"
#include "appmodel/ScreenMediaService.h"
#include "mcp/MCPAgent.h"
#include "media/ScreenRecorder.h"
#include "screentools/ScreenHandlers.h"
#include "simulator/SimctlSimulatorSource.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolRows.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A started model over the stand-in's simulators, one of them booted, whose
// recordings go into a folder of the test's.
struct AppModelLifecycleStandIn : ::testing::Test {
    StandInSimulators sims;
    TempDir dir;
    ScopedEnv endpoint{"TOLVANE_MCP_ENDPOINT_FILE", (dir / "mcp.json").string()};
    ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    std::string udid;
    std::shared_ptr<DeviceRegistry> registry;
    std::unique_ptr<AppModel> model;

    void startModel(const std::string& name) {
        udid = sims.create(name);
        sims.boot(udid);
        MainQueue::resetForTesting();

        auto defaults = UserDefaults::inMemory();
        DeviceRegistry::Sources sources;
        sources.defaults = defaults;
        sources.simulatorSource = std::make_shared<SimctlSimulatorSource>();
        registry = DeviceRegistry::create(std::move(sources));
        AppModel::Services services;
        services.defaults = defaults;
        services.registry = registry;
        services.handoff = std::make_shared<HandoffCenter>(std::make_shared<LifecycleQuietNotifications>());
        services.actForUser =
            std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.appmodel-test"});
        model = std::make_unique<AppModel>(false, std::move(services));
        startOverStandIns(*model, dir.path());
    }

    // The registry lists the booted phone; a simulator is never chosen by
    // default, but once selected it is mirrored and streams.
    std::shared_ptr<DeviceSession> selectStreaming() {
        EXPECT_TRUE(MainQueue::runUntil([&] { return registry->device(udid).has_value(); },
                                        std::chrono::seconds(30)));
        EXPECT_EQ(model->selectedUDID().get(), std::nullopt);
        model->select(udid);
        EXPECT_TRUE(model->sessions().count(udid));
        if (!model->sessions().count(udid)) return nullptr;
        auto session = model->sessions().at(udid);
        EXPECT_TRUE(MainQueue::runUntil(
            [&] {
                return session->status().get().phase == EngineStatus::Phase::streaming &&
                       session->acceptsInput();
            },
            std::chrono::seconds(30)));
        return session;
    }

    void waitUntilShutDown() {
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                auto record = registry->device(udid);
                return record && !record->isRunning();
            },
            std::chrono::seconds(30)));
        model->reconcileDevices();
        EXPECT_FALSE(model->sessions().count(udid));
    }

    void TearDown() override {
        if (model) {
            std::atomic<bool> finished{false};
            model->shutDown([&] { finished = true; });
            EXPECT_TRUE(MainQueue::runUntil([&] { return finished.load(); }, std::chrono::seconds(30)));
            model.reset();
        }
        MainQueue::drain();
        HandoffCenter::install(nullptr);
    }
};

}  // namespace

TEST_F(AppModelLifecycleStandIn, ABootedVirtualPhoneStreamsUntilItsSimulatorShutsDown) {
    startModel("Lifecycle Phone");
    const auto session = selectStreaming();
    ASSERT_TRUE(session);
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
    waitUntilShutDown();
    EXPECT_TRUE(model->simulatorsStopping().get().empty());
}

// The simulator an agent records is shut down outside the app (simctl, as
// another agent's tools or a person do): its movie is saved as its mirror
// ends, and the agent's next stop_recording names that movie and says how
// the recording ended, though the simulator no longer runs.
TEST_F(AppModelLifecycleStandIn, ARecordingEndedByItsSimulatorsShutDownIsNamedByTheNextStop) {
    startModel("Census Phone");
    ASSERT_TRUE(selectStreaming());
    TolvaneTools::ToolContext context;
    context.host = std::make_shared<AppAgentHost>(*model);
    auto agent = std::make_shared<MCPAgent>();
    agent->setDeviceUDID(udid);
    const auto call = [&](TolvaneTools::ContextHandler handler) {
        std::optional<std::string> answer;
        // Read on this thread while the call's writes it: `answer` only once it is set.
        std::atomic<bool> answered{false};
        EndingThread calling([&] {
            try {
                answer = MCPAgent::withCurrent(
                    agent, [&] { return handler(nlohmann::json::object(), context).at(0).text; });
            } catch (const std::exception& error) {
                answer = std::string("failed: ") + error.what();
            }
            answered = true;
        });
        EXPECT_TRUE(MainQueue::runUntil([&] { return answered.load(); }, std::chrono::seconds(60)));
        calling.join("the tool's end");
        return answer.value_or("");
    };

    const auto started = call(TolvaneTools::startRecording);
    ASSERT_EQ(started.rfind("Recording Census Phone to ", 0), 0u) << started;
    const auto to = started.find(" to ") + 4;
    const std::string movie = started.substr(to, started.find(". Call stop_recording") - to);
    const auto recorder = model->media().recorders().get().at(udid).recorder;
    ASSERT_TRUE(MainQueue::runUntil([&] { return recorder->framesEncoded() > 0; }, std::chrono::seconds(30)));

    EndingThread shutting([&] { sims.shutdown(udid); });
    waitUntilShutDown();
    shutting.join();

    const auto stopped = call(TolvaneTools::stopRecording);
    EXPECT_EQ(stopped.rfind("Saved Census Phone's recording (", 0), 0u) << stopped;
    EXPECT_NE(stopped.find("): " + movie +
                           "\nThe recording ended when Census Phone was shut down, before this stop."),
              std::string::npos)
        << stopped;
    EXPECT_TRUE(ScreenRecorder::duration(movie)) << "not a movie: " << movie;
    EXPECT_EQ(call(TolvaneTools::stopRecording).rfind("failed: ", 0), 0u);
}
