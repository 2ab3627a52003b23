// A mirrored simulator whose device program is killed, against the real
// headless app: the app and its tools say it shut down within seconds, as
// the stand-in simctl does, and no tool answers for it as if it were still
// there.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "StandInSimulators.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct SimulatorThatDies : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }

    // The state list_devices gives the simulator ("running", "shut down", …).
    std::string listedState(const std::string& udid) const {
        const auto listed = app->cli({"call", "list_devices", "include_all_simulators=true", "--json"});
        for (const auto& device : listed.json().value("devices", json::array()))
            if (device.value("udid", "") == udid) return device.value("state", "");
        return {};
    }
    // The state the stand-in's simctl lists, run beside the app.
    std::string simctlState(const std::string& udid) const { return simulatorNamed(udid).value("state", ""); }
    // The stand-in simctl's entry of the simulator with that UDID or name.
    json simulatorNamed(const std::string& key) const {
        const auto listing = app->inside(binPath("xcrun"), {"simctl", "list", "-j", "devices"}).json();
        if (!listing.is_object() || !listing.contains("devices")) return json::object();
        for (const auto& [runtime, devices] : listing["devices"].items())
            for (const auto& device : devices)
                if (device.value("udid", "") == key || device.value("name", "") == key) return device;
        return json::object();
    }

    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(SimulatorThatDies, IsToldShutDownAndNoToolAnswersForIt) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Dying Phone", "--json"});
    ASSERT_EQ(started.status(), 0) << started;
    const auto udid = simulatorNamed("Dying Phone").value("udid", "");
    ASSERT_FALSE(udid.empty()) << started;
    // Mirrored and taking input before its program goes.
    const auto tapped = app->cli({"call", "tap", "device=Dying Phone", "x=100", "y=100"});
    ASSERT_EQ(tapped.status(), 0) << tapped;
    ASSERT_EQ(listedState(udid), "running");

    const auto record = json::parse(readFile(dir / "sims" / "devices" / udid / "runtime" / "simdevice.json"));
    const auto killed = app->inside("/bin/kill", {"-KILL", std::to_string(record["pid"].get<long>())});
    ASSERT_EQ(killed.status(), 0) << killed;
    // The signal is sent when kill returns; the program is gone (its end of
    // the simulator's connection closed) only once it has ended: no entry
    // in the space's /proc, or one that is only left for its parent to reap.
    const auto pid = std::to_string(record["pid"].get<long>());
    ASSERT_TRUE(waitUntil(
        [&] {
            return app->inside("/bin/sh", {"-c", "! test -e /proc/" + pid + " || grep -q '^[^)]*) Z' /proc/" +
                                                     pid + "/stat"})
                       .status() == 0;
        },
        std::chrono::seconds(20)));

    const auto late = app->cli({"call", "tap", "device=Dying Phone", "x=100", "y=100"});
    if (late.status() == 0) {
        // On a busy machine the app may have seen the simulator shut down
        // before the tap came: a tap then starts it again, as a screenshot
        // does (below). Its success must be the new run's, never an answer
        // for the program that is gone.
        const auto again = json::parse(readFile(dir / "sims" / "devices" / udid / "runtime" / "simdevice.json"));
        EXPECT_NE(again["pid"], record["pid"]) << late;
        EXPECT_EQ(simctlState(udid), "Booted");
        return;
    }
    // A tap before the app saw it go is no success.
    EXPECT_EQ(late.out.find("Tapped"), std::string::npos) << late;

    // It says what happened: the connection closed, or (once the platform
    // told) the simulator shut down.
    EXPECT_TRUE(std::regex_search(late.err, std::regex("Dying Phone.*(The connection to the simulator closed|"
                                                       "The simulator shut down)")))
        << late;

    EXPECT_TRUE(waitUntil([&] { return listedState(udid) == "shut_down"; }, std::chrono::seconds(20)))
        << listedState(udid) << "\n" << app->output();
    EXPECT_EQ(simctlState(udid), "Shutdown");

    // Shut down as the platform leaves a crashed simulator: an agent's
    // screenshot starts it again, and the picture is the new run's.
    const auto shot = app->cli({"call", "take_screenshot", "device=Dying Phone"});
    EXPECT_EQ(shot.status(), 0) << shot;
    EXPECT_EQ(simctlState(udid), "Booted");
    const auto rebooted = json::parse(readFile(dir / "sims" / "devices" / udid / "runtime" / "simdevice.json"));
    EXPECT_NE(rebooted["pid"], record["pid"]);
}

}  // namespace
