// The agent host over the stand-in's simulators that the tool server's test
// program serves: the registry lists them, tools resolve them, and a booted
// one gets a live engine the first time a tool asks.
#include <gtest/gtest.h>

#include "StandInSimulators.h"
#include "Refusal.h"
#include "SimHomeAgentHost.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

TEST(SimHomeAgentHost, ListsTheSimulatorsAndStartsAnEngineForABootedOneOnFirstUse) {
    testing::StandInSimulators sims;
    const auto phone = sims.create("Host Phone");
    const auto idle = sims.create("Idle Phone");
    sims.boot(phone);
    testing::SimHomeAgentHost host;

    ASSERT_TRUE(testing::waitUntil([&] {
        const auto record = host.registry().device(phone);
        return record && record->isRunning();
    }, std::chrono::seconds(20)));
    std::vector<std::string> names;
    for (const auto& record : host.devices()) names.push_back(record.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "Host Phone"), names.end());

    EXPECT_EQ(host.resolveDevice(std::nullopt).udid.text(), phone)
        << "the booted simulator when nothing is selected";
    EXPECT_EQ(host.resolveDevice(std::string("Host Phone")).udid.text(), phone);
    EXPECT_EQ(testing::errorMessage([&] { host.resolveDevice(std::string("Nothing")); }), "No device named Nothing.");

    EXPECT_EQ(host.runningEngine(idle), nullptr) << "a simulator that isn't booted has no engine";
    auto engine = host.runningEngine(phone);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->status().message, "Live");
    EXPECT_TRUE(engine->status().inputReady);
    EXPECT_EQ(host.runningEngine(phone), engine) << "one engine per simulator";
    sims.shutdown(phone);
}

}  // namespace
}  // namespace tolvane
