#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "StandInSimulators.h"
#include "TestSupport.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorLifecycle.h"
#include "simulator/SimulatorSlimState.h"
#include "simulator/SimulatorSlimmer.h"
#include "simulator/SimulatorTypes.h"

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
            if (simulator.udid == udid) return simulator;
        throw std::runtime_error("not listed: " + udid);
    }
};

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

}  // namespace
}  // namespace tolvane
