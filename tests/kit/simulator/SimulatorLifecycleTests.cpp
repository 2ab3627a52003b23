#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "devices/SimulatorTypes.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"
#include "simulator/SimulatorSlimmer.h"

namespace tolvane {
namespace {

using Values = std::map<std::string, bool>;

// Simulators of the stand-in, whose launchd reads its list from a store of
// the test's own when it boots.
class SimulatorLifecycleTest : public ::testing::Test {
protected:
    testing::StandInSimulators sims;
    testing::TempDir dir;
    testing::ScopedEnv launchdRoot{"TOLVANE_SIM_LAUNCHD_ROOT", (dir / "launchd").string()};
    SimulatorLaunchdStore store{SimulatorLaunchdStore::defaultRoot()};
    std::shared_ptr<SimulatorSlimmer> slimmer =
        std::make_shared<SimulatorSlimmer>(store, dir / "slim-simulators", SimulatorSlimCatalog::simslim());
    SimctlLifecycle lifecycle{slimmer};

    SimulatorInfo listed(const std::string& udid) {
        for (const auto& simulator : Simctl::list().simulators)
            if (simulator.udid.text() == udid) return simulator;
        throw std::runtime_error("not listed: " + udid);
    }
};

TEST_F(SimulatorLifecycleTest, ASlimStartBootsSlimAndLeavesTheNextBootFull) {
    const auto udid = lifecycle.create("Slim Phone", testing::StandInSimulators::iPhone,
                                       testing::StandInSimulators::iOSRuntime);
    const auto simulator = listed(udid);
    ASSERT_TRUE(SimulatorSlim::canStartSlim(simulator));
    const auto turnOff = SimulatorSlim::servicesToTurnOff(simulator, false, slimmer->catalog());

    EXPECT_TRUE(lifecycle.prepareStart(udid, true, turnOff));
    EXPECT_TRUE(lifecycle.boot(udid));
    lifecycle.finishStart(udid, true);

    // The simulator runs with what its launchd read at boot ...
    const SimulatorSlimState state(lifecycle.disabledServices(udid), slimmer->catalog());
    EXPECT_TRUE(state.isSlim());
    EXPECT_EQ(state.servicesOff, turnOff);
    // ... while its list is back as it was; the entry stays after a wait.
    EXPECT_EQ(store.read(udid), Values{});
    EXPECT_EQ(SlimUndoRecords::read(slimmer->recordFile()).count(udid), 1u);

    // The next boot, full, reads the list as it is now.
    lifecycle.shutdown(udid);
    EXPECT_FALSE(lifecycle.prepareStart(udid, false, {}));
    EXPECT_TRUE(lifecycle.boot(udid));
    lifecycle.finishStart(udid, false);
    EXPECT_FALSE(SimulatorSlimState(lifecycle.disabledServices(udid), slimmer->catalog()).isSlim());
    EXPECT_FALSE(std::filesystem::exists(slimmer->recordFile()));
    EXPECT_FALSE(lifecycle.boot(udid));  // booted already
    lifecycle.shutdown(udid);
    lifecycle.deleteSimulator(udid);
}

TEST_F(SimulatorLifecycleTest, TheListIsPutBackWhenWaitingForTheBootFails) {
    const auto udid = sims.create("Stuck Phone");
    store.update(udid, {{"com.apple.searchd", false}});
    EXPECT_TRUE(lifecycle.prepareStart(udid, true, {"com.apple.searchd", "com.apple.siriactionsd"}));
    sims.addFault({{"command", nlohmann::json{"simctl", "bootstatus"}}, {"stderr", "Timed out\n"}, {"status", 1}});
    lifecycle.finishStart(udid, true);
    EXPECT_EQ(store.read(udid), (Values{{"com.apple.searchd", false}}));
    // A simulator without an entry: nothing changes.
    lifecycle.finishStart(sims.create("Other Phone"), false);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.root), {}), 1);
}

// simctl's bootstatus hangs past the wait's time-out: what the simulator's
// state then says is the answer. A boot under way goes on and is told as
// such, one that just finished is done, and a simulator that isn't booting
// is the wait's failure as simctl's runner words it.
TEST_F(SimulatorLifecycleTest, AWaitForTheBootThatEndsAtItsTimeOutTellsWhatTheSimulatorIsDoing) {
    struct Row {
        const char* state;
        SimulatorState listed;
        std::string answer;  // empty: the wait returns
    };
    const Row rows[] = {
        {"Booting", SimulatorState::booting,
         "Slow Phone is still booting, and its boot goes on. Call list_devices to see when it has booted, or call "
         "start_simulator (simulator=\"Slow Phone\") again to wait for it."},
        {"Booted", SimulatorState::booted, ""},
        {"Shutdown", SimulatorState::shutdown, "simctl bootstatus didn't answer within 0.5 s and was ended"},
    };
    sims.addFault({{"command", nlohmann::json{"simctl", "bootstatus"}}, {"hang", true}});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        const auto udid = sims.create("Slow Phone");
        // A booted one runs its virtual device; a booting one is only said to boot.
        const bool booted = row.listed == SimulatorState::booted;
        if (booted)
            sims.boot(udid);
        else
            sims.setState(udid, row.state);
        std::string answer;
        try {
            lifecycle.waitUntilBooted(udid, 0.5);
        } catch (const SimulatorStillBooting& booting) {
            answer = booting.message();
            EXPECT_EQ(booting.code(), ToolErrorCode::deviceNotReady);
            EXPECT_EQ(booting.inputSent(), false);
        } catch (const Simctl::Failure& failure) {
            answer = failure.message();
            EXPECT_TRUE(failure.timedOut());
        }
        EXPECT_EQ(answer, row.answer);
        // Nothing was done to the simulator.
        EXPECT_EQ(listed(udid).state, row.listed);
        if (booted)
            sims.shutdown(udid);
        else
            sims.setState(udid, "Shutdown");
        lifecycle.deleteSimulator(udid);
    }
}

}  // namespace
}  // namespace tolvane
