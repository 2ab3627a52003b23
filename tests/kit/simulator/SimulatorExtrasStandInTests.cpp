// Locations, settings, the clean status bar and app data against the
// stand-in xcrun, through the real Shell: what the framework sends is read
// back from the simulator's state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/CleanStatusBar.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"
#include "simulator/LocationCommands.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorAppData.h"
#include "simulator/SimulatorSettings.h"
#include "support/ScriptedEngine.h"
#include "support/StandInSimulators.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own booted device. The member order matters: sims is declared before udid
// because the constructor calls sims.create to initialise udid.
class StandInExtrasTest : public ::testing::Test {
protected:
    StandInExtrasTest() : udid(sims.create("Extras")) { sims.boot(udid); }
    // A destructor is noexcept by default, so an exception leaving it would end the whole test
    // run. A failed shutdown is swallowed for that reason. The body runs before the members are
    // destroyed, so sims is still usable here.
    ~StandInExtrasTest() override {
        try {
            sims.run({"simctl", "shutdown", "all"});
        } catch (const std::exception&) {
        }
    }

    // Reads the file afresh on each call, so every expectation sees the state after the latest
    // command. A missing file gives a null value, which is how a cleared location shows up;
    // indexing that null by key yields another null, so a comparison fails rather than crashes.
    json location() const {
        auto path = sims.home() / "devices" / udid / "runtime" / "location.json";
        return fs::exists(path) ? json::parse(testing::readFile(path)) : json();
    }
    json settings() const { return json::parse(testing::readFile(sims.home() / "devices" / udid / "settings.json")); }
    // Put together by hand rather than looked up. It states that the device is booted, which holds
    // because the constructor booted it.
    DeviceRecord record() const {
        SimulatorInfo info;
        info.udid = DeviceIdentifier(udid);
        info.name = "Extras";
        info.state = SimulatorState::booted;
        return DeviceRecord(info);
    }

    testing::StandInSimulators sims;
    std::string udid;
};

TEST_F(StandInExtrasTest, LocationsReachTheSimulator) {
    Simctl::setLocation(udid, 37.7749, -122.4194);
    EXPECT_EQ(location()["kind"], "coordinate");
    EXPECT_EQ(location()["latitude"], 37.7749);

    // The last waypoint is given in whole numbers and expected as 38.0 and -122.0. The JSON
    // library compares integers and floats by value, so either stored form matches.
    Simctl::startLocationRoute(udid, {{37.7749, -122.4194}, {37.8, -122.41}, {38, -122}}, 20);
    EXPECT_EQ(location()["kind"], "route");
    EXPECT_EQ(location()["speed"], 20.0);
    EXPECT_EQ(location()["waypoints"], json::parse("[[37.7749,-122.4194],[37.8,-122.41],[38.0,-122.0]]"));

    // The scenario name comes from the list instead of being written into the test. The assertion
    // guards front(), which is undefined on an empty list.
    auto scenarios = DeviceCtl::locationScenarios(udid);
    ASSERT_FALSE(scenarios.empty());
    Simctl::runLocationScenario(udid, scenarios.front());
    EXPECT_EQ(location()["name"], scenarios.front());

    Simctl::clearLocation(udid);
    EXPECT_TRUE(location().is_null());

    // Setting a location needs a running device, so the same call that worked above must now
    // throw.
    sims.shutdown(udid);
    EXPECT_THROW(Simctl::setLocation(udid, 1, 2), Simctl::Failure);
}

TEST_F(StandInExtrasTest, SettingsWrittenAreReadBack) {
    DeviceSettings change;
    change.appearance = DeviceSettings::Appearance::dark;
    change.textSize = "accessibilityLarge";
    change.reduceMotion = true;
    change.colorFilter = DeviceSettings::ColorFilter::protanopia;
    change.liquidGlassOpacity = 0.25;
    change.voiceOver = true;
    // Deliberately beyond the top of the range: 250 goes in and 100 is read back below, so the
    // value is capped rather than refused or kept.
    change.volume = 250;
    change.audioOutput = DeviceSettings::AudioRoute::system();
    DeviceCtl::applySimulatorSettings(change, udid);

    auto read = DeviceCtl::simulatorSettings(udid);
    EXPECT_EQ(read.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(read.textSize, "accessibilityLarge");
    EXPECT_EQ(read.reduceMotion, true);
    EXPECT_EQ(read.colorFilter, DeviceSettings::ColorFilter::protanopia);
    EXPECT_EQ(read.liquidGlassOpacity, 0.25);
    EXPECT_EQ(read.voiceOver, true);
    EXPECT_EQ(read.volume, 100);
    EXPECT_EQ(read.audioOutput, DeviceSettings::AudioRoute::system());

    auto devices = DeviceCtl::hostAudioDevices();
    EXPECT_FALSE(devices.outputs.empty());
}

TEST_F(StandInExtrasTest, TheCleanStatusBarIsPutOnAndTakenOff) {
    const tolvane::testing::StandardDefaults standardDefaults;
    testing::ScriptedEngine engine(record());
    auto bar = CleanStatusBar::live(engine, StatusBarValues::clean());
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> errors;
    // The error arrives as an exception_ptr, whose text can only be reached by rethrowing it. Both
    // the enabling and the disabling call report into the same list.
    auto onError = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            errors.push_back(e.what());
        }
    };
    ASSERT_TRUE(tolvane::testing::waitReady(bar->setEnabled(true, std::nullopt, onError), "the clean status bar"));
    // Runs what is waiting on the main queue before errors is examined, so that a report still
    // queued there is not missed.
    MainQueue::drain();
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(settings()["statusBar"]["time"], "9:41");
    EXPECT_EQ(settings()["statusBar"]["cellular-strength"], 4);

    ASSERT_TRUE(tolvane::testing::waitReady(bar->setEnabled(false, std::nullopt, onError), "the status bar put back"));
    MainQueue::drain();
    EXPECT_TRUE(errors.empty());
    // Taking the bar off must remove the whole entry, not leave one with default values.
    EXPECT_FALSE(settings().contains("statusBar"));
    EXPECT_FALSE(bar->requiresRestoration());
    MainQueue::resetForTesting();
}

TEST_F(StandInExtrasTest, AppDataAndIconsOfAnInstalledApp) {
    testing::TempDir work;
    auto app = work.path() / "Demo.app";
    testing::writeFile(app / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>
        <key>CFBundleIdentifier</key><string>com.example.demo</string><key>CFBundleName</key><string>Demo</string>
        <key>CFBundleIconFiles</key><array><string>AppIcon</string></array></dict></plist>)");
    // The property list names the icon only as AppIcon, while the file carries a size and scale
    // suffix, so the lookup has to match more than the exact name. The content is no real image;
    // getting the same text back at the end shows that the icon is not decoded or redrawn.
    testing::writeFile(app / "AppIcon60x60@2x.png", "PNG icon");
    Simctl::install(udid, app.string());

    auto container = Simctl::dataContainer(udid, "com.example.demo");
    testing::writeFile(container / "Documents/notes.txt", "old");
    SimulatorAppData::downloadContainer("com.example.demo", record(), work.path() / "Download/AppData");
    EXPECT_EQ(testing::readFile(work.path() / "Download/AppData/Documents/notes.txt"), "old");

    testing::writeFile(work.path() / "Source/Documents/notes.txt", "new");
    SimulatorAppData::replaceContainer("com.example.demo", record(), work.path() / "Source");
    EXPECT_EQ(testing::readFile(container / "Documents/notes.txt"), "new");
    // The source folder holds only Documents, so tmp has to be there without having been supplied
    // by it.
    EXPECT_TRUE(fs::is_directory(container / "tmp"));

    auto icons = SimulatorAppData::icons({"com.example.demo"}, record(), work.path() / "Icons");
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(testing::readFile(icons.at("com.example.demo")), "PNG icon");
}

}  // namespace
}  // namespace tolvane
