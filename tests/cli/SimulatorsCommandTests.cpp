// simulators list, start, stop and delete: what each sends, with which
// time-out, and what it prints, against an app played by the test.
#include "cli/SimulatorsCommand.h"

#include "ToolCallTable.h"
#include "cli/DevicesCommand.h"

namespace tolvane {
namespace {

using nlohmann::json;
using SimulatorsCommand = testing::ToolCallTableTest;

TEST_F(SimulatorsCommand, RefusesStartsThatArentOneDeviceBeforeSendingAnything) {
    const std::string oneDevice = "Give a simulator's name, or --model.";
    expectUsageErrors({
        {{"simulators", "start"}, oneDevice},
        {{"simulators", "start", "--os", "27", "--full"}, oneDevice},
        {{"simulators", "start", "iPhone 17", "--model", "iPhone 17 Pro"}, oneDevice},
        {{"simulators", "start", "iPhone 17", "--name", "Mine"}, "--name names a new simulator: give it with --model."},
        {{"simulators", "stop"}, "Missing expected argument '<name>'."},
        {{"simulators", "delete"}, "Missing expected argument '<name>'."},
        {{"simulators", "stop", "iPhone", "--device", "x"}, "Unknown option '--device'."},
        {{"simulators", "list", "--all"}, "Unknown option '--all'."},
        {{"simulators", "start", "--model"}, "Missing value for '--model <model>'."},
    });
}

TEST_F(SimulatorsCommand, SendsItsToolTheDeviceItNamesAndOnlyTheOptionsGiven) {
    expectCalls({
        {{"simulators"}, "list_devices", {{"include_all_simulators", true}}, "list its simulators", 120},
        {{"simulators", "list"}, "list_devices", {{"include_all_simulators", true}}, "list its simulators", 120},
        {{"simulators", "start", "--model", "iPhone 17 Pro", "--os", "27", "--name", " Mine ", "--full"},
         "start_simulator",
         {{"model", "iPhone 17 Pro"}, {"name", " Mine "}, {"os", "27"}, {"full", true}},
         "start the simulator",
         600},
        {{"simulators", "start", "iPhone 17", "--os", "26.0"}, "start_simulator", {{"simulator", "iPhone 17"}, {"os", "26.0"}},
         "start the simulator", 600},
        {{"simulators", "start", "0A1B-2C3D"}, "start_simulator", {{"simulator", "0A1B-2C3D"}}, "start the simulator", 600},
        {{"simulators", "start", "--model", "Pixel 10", "--os", "API 36"}, "start_simulator",
         {{"model", "Pixel 10"}, {"os", "API 36"}}, "start the simulator", 600},
        {{"simulators", "stop", "iPhone 17"}, "shut_down_simulator", {{"device", "iPhone 17"}}, "shut the simulator down",
         180},
        {{"simulators", "delete", "Mine"}, "shut_down_simulator", {{"device", "Mine"}, {"delete", true}},
         "delete the simulator", 300},
    });
}

TEST_F(SimulatorsCommand, ListPrintsTheFullDeviceListAndItsDataWithJSON) {
    const json data{{"devices", json::array()},
                    {"otherSimulators",
                     {{{"name", "iPad Air"}, {"udid", "S-2"}, {"kind", "simulator"}, {"platform", "iOS"},
                       {"osVersion", "27.0"}, {"state", "Shutdown"}}}},
                    {"simulatorModels", {"iPhone 17"}},
                    {"simulatorOSVersions", {"27.0"}},
                    {"emulatorModels", json::array()},
                    {"emulatorOSVersions", json::array()}};
    auto result = dataResult("No devices in Tolvane yet.", data);
    answerWith(result);
    const auto text = cli({"simulators"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, deviceListText(result, true) + "\n");
    EXPECT_TRUE(text.out.starts_with("No devices in Tolvane's list.\n")) << text.out;
    EXPECT_NE(text.out.find("Not in the list (simulators start <name> adds one):"), std::string::npos) << text.out;
    EXPECT_EQ(json::parse(cli({"simulators", "list", "--json"}).out), data);
}

TEST_F(SimulatorsCommand, StartAndDeletePrintTheDeviceTheyNameAndStopItsMessage) {
    auto started = dataResult("iPhone 17 Pro is running.", {{"name", "iPhone 17 Pro"}, {"udid", "U-9"}});
    started.device = CLIToolResult::Device{"iPhone 17 Pro", "U-9"};
    answerWith(started);
    EXPECT_EQ(cli({"simulators", "start", "--model", "iPhone 17 Pro"}).out, "iPhone 17 Pro is running.\n");
    EXPECT_EQ(json::parse(cli({"simulators", "start", "--model", "iPhone 17 Pro", "--json"}).out),
              (json{{"name", "iPhone 17 Pro"}, {"udid", "U-9"}, {"device", {{"name", "iPhone 17 Pro"}, {"udid", "U-9"}}}}));

    auto stopped = toolResult("iPhone 17 Pro shut down.");
    stopped.device = CLIToolResult::Device{"iPhone 17 Pro", "U-9"};
    answerWith(stopped);
    EXPECT_EQ(json::parse(cli({"simulators", "stop", "U-9", "--json"}).out),
              (json{{"message", "iPhone 17 Pro shut down."}, {"device", {{"name", "iPhone 17 Pro"}, {"udid", "U-9"}}}}));

    answerWith(dataResult("Deleted Mine.", {{"name", "Mine"}, {"udid", "U-3"}}));
    EXPECT_EQ(json::parse(cli({"simulators", "delete", "Mine", "--json"}).out), (json{{"name", "Mine"}, {"udid", "U-3"}}));

    answerWith(toolResult("Declined in Tolvane: delete iPhone 15.", true));
    const auto declined = cli({"simulators", "delete", "iPhone 15"});
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(declined.err, "Error: Declined in Tolvane: delete iPhone 15.\n");
}

}  // namespace
}  // namespace tolvane
