#include "simulator/LocationCommands.h"

#include <gtest/gtest.h>

#include "RecordingXcrun.h"
#include "simulator/Simctl.h"
#include "support/SampleUdids.h"

using tolvane::testing::simulatorUdid;

namespace tolvane {
namespace {

using Words = std::vector<std::string>;

TEST(LocationCommandsTest, CommandLinesWriteNumbersInTheirShortestForm) {
    testing::RecordingXcrun xcrun;
    Simctl::setLocation(simulatorUdid, 37.7749, -122.4194);
    Simctl::setLocation(simulatorUdid, 20, 0.1 + 0.2);
    Simctl::runLocationScenario(simulatorUdid, "City Run");
    Simctl::clearLocation(simulatorUdid);
    auto calls = xcrun.argumentLists();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Words{"simctl", "location", simulatorUdid, "set", "37.7749,-122.4194"}));
    EXPECT_EQ(calls[1], (Words{"simctl", "location", simulatorUdid, "set", "20.0,0.30000000000000004"}));
    EXPECT_EQ(calls[2], (Words{"simctl", "location", simulatorUdid, "run", "City Run"}));
    EXPECT_EQ(calls[3], (Words{"simctl", "location", simulatorUdid, "clear"}));
}

TEST(LocationCommandsTest, ARouteGoesInOneLinePerWaypoint) {
    testing::RecordingXcrun xcrun;
    Simctl::startLocationRoute(simulatorUdid, {{37.7749, -122.4194}, {37.8, -122.41}, {38, -122}}, 20);
    auto calls = xcrun.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (Words{"simctl", "location", simulatorUdid, "start", "--speed=20.0", "--interval=1", "-"}));
    EXPECT_EQ(calls[0].input, "37.7749,-122.4194\n37.8,-122.41\n38.0,-122.0\n");
}

TEST(LocationCommandsTest, AScenarioNameThatCouldPassForAnOptionIsRefused) {
    testing::RecordingXcrun xcrun;
    for (const std::string name : {"", "-h", "--help"}) {
        try {
            Simctl::runLocationScenario(simulatorUdid, name);
            FAIL() << name;
        } catch (const TolvaneError& error) {
            EXPECT_TRUE(error.message().starts_with("Nothing was sent: ")) << error.message();
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
        }
    }
    EXPECT_TRUE(xcrun.calls().empty());
}

TEST(LocationCommandsTest, FailuresOfSimctlPassOn) {
    testing::RecordingXcrun xcrun;
    xcrun.answer("simctl location " + simulatorUdid + " clear", "", 2, "Invalid device: " + simulatorUdid + "\n");
    try {
        Simctl::clearLocation(simulatorUdid);
        FAIL();
    } catch (const Simctl::Failure& failure) {
        EXPECT_EQ(failure.message(), "Invalid device: " + simulatorUdid);
        EXPECT_EQ(failure.output(), "Invalid device: " + simulatorUdid + "\n");
    }
}

TEST(LocationCommandsTest, ScenariosAreTheTextNamesOfAWellFormedList) {
    testing::RecordingXcrun xcrun;
    const std::vector<std::pair<std::string, Words>> answers = {
        {R"({"result":{"availableScenarios":[{"name":"City Run"},{"id":3},{"name":7},{"name":"Freeway Drive"}]}})",
         {"City Run", "Freeway Drive"}},
        {R"({"result":{"availableScenarios":[{"name":"City Run"},"Apple"]}})", {}},
        {R"({"result":{"availableScenarios":{"name":"City Run"}}})", {}},
        {R"({"result":{}})", {}},
        {"not json", {}},
    };
    for (const auto& [answer, names] : answers) {
        xcrun.answer("devicectl device simulate location list", answer);
        EXPECT_EQ(DeviceCtl::locationScenarios(simulatorUdid), names) << answer;
    }
    EXPECT_EQ(xcrun.argumentLists().back(), (Words{"devicectl", "device", "simulate", "location", "list", "--device",
                                                   simulatorUdid, "--json-output", "-", "--quiet"}));

    xcrun.answer("devicectl device simulate location list",
                 R"({"error":{"userInfo":{"NSLocalizedDescription":{"string":"The device is not booted."}}}})", 1);
    try {
        DeviceCtl::locationScenarios(simulatorUdid);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The device is not booted.");
    }
}

}  // namespace
}  // namespace tolvane
