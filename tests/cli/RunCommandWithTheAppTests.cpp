// tolvane-cli run and save-flow against the real app, opened headless by
// the run itself: flows are checked against the tools the app lists and
// their calls go through the app's command-line server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "RealAppTest.h"
#include "StandInSimulators.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

using RunWithTheApp = testing::RealAppTest;

TEST_F(RunWithTheApp, ChecksWithoutOpeningTheAppThenRunsThroughIt) {
    const auto flows = dir / "flows";
    testing::writeFile(flows / "devices.yaml", "name: Devices\nsteps:\n  - list_devices\n");
    testing::writeFile(dir / "misspelt.yaml", "name: Misspelt\nsteps:\n  - list_devicez\n");

    // Not running, no tools saved yet: --check never opens the app.
    auto check = cli({"run", flows.string(), "--check"});
    EXPECT_EQ(check.status, 69) << check.out << check.err;
    EXPECT_NE(check.err.find("Tolvane isn't running and hasn't saved its tools yet"), std::string::npos) << check.err;

    const auto junit = dir / "out" / "results.xml";
    auto run = cli({"run", flows.string(), "--launch", "--headless", "--json", "--junit", junit.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["junit"], junit.string());
    EXPECT_NE(run.err.find("Devices"), std::string::npos) << run.err;
    EXPECT_EQ(std::system(("xmllint --noout '" + junit.string() + "'").c_str()), 0);

    auto status = nlohmann::json::parse(cli({"status", "--json"}).out);
    ASSERT_TRUE(status["app"]["pid"].is_number_integer()) << status.dump();
    appPid = status["app"]["pid"].get<int>();

    // Running now: the check asks the app for its tools.
    check = cli({"run", flows.string(), (dir / "misspelt.yaml").string(), "--check"});
    EXPECT_EQ(check.status, 64) << check.out << check.err;
    EXPECT_NE(check.err.find("misspelt.yaml:3: step 1: No tool named list_devicez. Did you mean list_devices"),
              std::string::npos)
        << check.err;
    EXPECT_NE(check.err.find("Error: 1 problem: nothing ran."), std::string::npos) << check.err;

    // The command line's own calls only read: nothing to save.
    auto save = cli({"save-flow", "-"});
    EXPECT_EQ(save.status, 1) << save.out << save.err;
    EXPECT_EQ(save.out, "");

    EXPECT_EQ(cli({"app", "quit"}).status, 0);
}

TEST_F(RunWithTheApp, AFlowActsOnAVirtualSimulator) {
    testing::StandInSimulators simulators;
    const auto udid = simulators.create("Flow Phone");
    simulators.boot(udid);
    testing::writeFile(dir / "home.yaml",
                       "name: Home\ndevice: " + udid + "\nsteps:\n  - press_button: home\n  - take_screenshot\n");
    auto run = cli({"run", (dir / "home.yaml").string(), "--launch", "--headless", "--artifacts", (dir / "shots").string()});
    auto status = nlohmann::json::parse(cli({"status", "--json"}).out);
    if (status["app"]["pid"].is_number_integer()) appPid = status["app"]["pid"].get<int>();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The header names the simulator the flow gives by UDID.
    EXPECT_EQ(run.out.rfind("\u25b6 Home \u00b7 " + (dir / "home.yaml").string() + " \u00b7 Flow Phone\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\u2713 Home passed: 2 steps in "), std::string::npos) << run.out;
    // The screenshot was kept in the artifacts folder.
    const auto picture = dir / "shots" / "home" / "2-take_screenshot.jpg";
    ASSERT_TRUE(std::filesystem::exists(picture));
    EXPECT_GT(std::filesystem::file_size(picture), 0u);
}

}  // namespace
}  // namespace tolvane
