// The headless app's quit ends the app, not the devices: a simulator it
// booted itself is still booted afterwards, as the README says, and the next
// run lists it running at once; an emulator it started outlives a Control-C
// at the app's terminal and the terminal's hang-up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/AVDFiles.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct QuitLeavesTheDevices : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(QuitLeavesTheDevices, ASimulatorTheAppBootedStaysBootedAfterItsQuit) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Quit Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    std::string udid;
    for (const auto& device : app->cli({"devices", "--json"}).json().value("devices", json::array()))
        if (device.value("name", "") == "Quit Phone") udid = device.value("udid", "");
    ASSERT_FALSE(udid.empty());

    // The typed quit ends the app by itself: a Control-C sent while it is
    // still on its way out would be a second quit, not this one.
    app->type("quit");
    ASSERT_TRUE(app->waitForEvent("quit")) << app->output();
    const auto stopped = app->ended();
    ASSERT_TRUE(stopped && stopped->exited && stopped->code == 0)
        << (!stopped ? std::string("still running") : (stopped->exited ? "exit " : "signal ") + std::to_string(stopped->code))
        << "\n" << app->output();

    const auto listed = app->inside(binPath("xcrun"), {"simctl", "list", "devices"});
    EXPECT_NE(listed.out.find("Quit Phone (" + udid + ") (Booted)"), std::string::npos) << listed;

    app->start();
    std::string state;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& device : app->cli({"call", "list_devices", "--json"}).json().value("devices", json::array()))
                if (device.value("udid", "") == udid) state = device.value("state", "");
            return state == "running";
        },
        std::chrono::seconds(60)))
        << state;
}

// The console port of the one emulator running from the machine's
// discovery folder, once there is one.
std::optional<int> runningConsole(const EmulatorMachine& machine) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(machine.discoveryFolder(), error)) {
        if (!entry.path().filename().string().starts_with("pid_")) continue;
        const auto values = tolvane::AVDFiles::readINI(entry.path());
        if (values && values->contains("port.serial")) return std::stoi(values->at("port.serial"));
    }
    return std::nullopt;
}

TEST(QuitAtTheTerminal, AnEmulatorTheAppStartedOutlivesAControlCAndAHangUp) {
    if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
    struct Case {
        const char* what;
        std::function<void(RunningHeadlessApp&)> end;
    };
    const std::vector<Case> cases = {
        {"Control-C", [](RunningHeadlessApp& app) { app.interruptTerminal(); }},
        {"hang-up", [](RunningHeadlessApp& app) { app.hangUpTerminal(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeadlessAppHome home;
        EmulatorMachine machine;
        machine.writeAVD();
        // Its space, and what runs in it, ends before the machine does.
        auto app = std::make_unique<RunningHeadlessApp>(home.dir.path());
        app->start();
        const auto started = app->cli({"call", "start_simulator", "simulator=Pixel 9 API 35"});
        ASSERT_EQ(started.status(), 0) << started << app->output();
        std::optional<int> console;
        ASSERT_TRUE(waitUntil([&] { return (console = runningConsole(machine)).has_value(); },
                              std::chrono::seconds(30)));
        const auto serial = "emulator-" + std::to_string(*console);
        const auto named = [&] { return machine.adb.run({"-s", serial, "emu", "avd", "name"}, 10).out; };
        ASSERT_EQ(named().rfind("Pixel_9_API_35", 0), 0u) << named();

        c.end(*app);
        ASSERT_TRUE(waitUntil([&] { return app->appGone(); }, std::chrono::seconds(30))) << app->output();
        EXPECT_EQ(named().rfind("Pixel_9_API_35", 0), 0u) << named() << app->output();
        EXPECT_EQ(runningConsole(machine), console);
    }
}

}  // namespace
