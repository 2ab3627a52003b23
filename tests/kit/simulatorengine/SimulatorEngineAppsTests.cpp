// Apps, processes, the clipboard, locations and settings of the simulator
// engine against a virtual iPhone booted by the stand-in: what the device
// shows (the app in front, the URL it was handed, the home screen), the
// state the stand-in keeps (location, clipboard, settings), and the exact
// commands simctl received; and what TVs and headsets refuse, or answer
// empty, without asking the simulator anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "EngineTestSupport.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "platform/ProcessList.h"
#include "simulator/Simctl.h"
#include "simulator/SimulatorAccessibility.h"
#include "simulator/SimulatorSettings.h"
#include "simulatorengine/SimulatorEngine.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

class SimulatorEngineAppsOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    // Has to stay declared before cacheEnv: members are built in order of declaration, and the
    // variable takes its value from this folder's path.
    testing::TempDir caches;
    testing::ScopedEnv cacheEnv{"XDG_CACHE_HOME", caches.path().string()};

    void SetUp() override { bootLive("Apps"); }

    fs::path runtime() const { return sims.home() / "devices" / udid / "runtime"; }
    // The process of the app in front, as the device's accessibility tells it.
    std::int64_t frontPid() {
        // The first element of a reading stands for the app in front. An empty reading or an
        // element without a pid gives 0, which a caller that needs a real process must rule out.
        const auto reading = SimulatorAccessibility::read(*device, false);
        return reading.elements.empty() ? 0 : reading.elements.front().pid.value_or(0);
    }
    // The last command simctl got whose first words are these.
    std::vector<std::string> last(const std::vector<std::string>& start) const {
        // Later matches overwrite earlier ones, so the newest command wins, and an empty result
        // means no command began with these words. The length is compared first because std::equal
        // reads as many words as start has.
        std::vector<std::string> found;
        for (const auto& words : sims.invocations())
            if (words.size() >= start.size() && std::equal(start.begin(), start.end(), words.begin())) found = words;
        return found;
    }
};

TEST_F(SimulatorEngineAppsOnAVirtualPhone, ALaunchReturnsWithTheAppInFrontAndEndingItShowsTheHomeScreen) {
    engine->launchApp(testApp);
    EXPECT_TRUE(element("counter").has_value()) << "the launch returned before the app was in front";
    EXPECT_EQ(last({"simctl", "launch"}),
              (std::vector<std::string>{"simctl", "launch", "--terminate-running-process", udid, testApp}));

    engine->terminateApp(testApp);
    // The home screen is recognised by two signs together: the app's counter is gone and an
    // element labelled Tolvane Test, the app's name, is there.
    EXPECT_TRUE(testing::waitUntil([&] { return !element("counter") && element("Tolvane Test"); }, 10s));
    // An app that doesn't run counts as ended.
    engine->terminateApp(testApp);
    EXPECT_EQ(last({"simctl", "terminate"}), (std::vector<std::string>{"simctl", "terminate", udid, testApp}));
}

// A running copy survives only when relaunch is false and neither arguments nor variables are
// passed. A process receives both as it starts, so a copy that is already running could not take
// new ones, and passing either ends it even with relaunch turned down.
TEST_F(SimulatorEngineAppsOnAVirtualPhone, ARunningCopyEndsUnlessAPlainRelaunchIsTurnedDown) {
    using Launch = std::function<void(SimulatorEngine&)>;
    const std::vector<std::string> none;
    const std::map<std::string, std::string> noVariables;
    struct Case {
        const char* what;
        Launch launch;
        bool terminates;
    } cases[] = {
        {"the plain launch", [](SimulatorEngine& e) { e.launchApp(testApp); }, true},
        {"with nothing passed", [&](SimulatorEngine& e) { e.launchApp(testApp, none, noVariables); }, true},
        {"no relaunch, nothing passed", [&](SimulatorEngine& e) { e.launchApp(testApp, none, noVariables, false); },
         false},
        {"no relaunch, an argument", [&](SimulatorEngine& e) { e.launchApp(testApp, {"-demo"}, noVariables, false); },
         true},
        {"no relaunch, a variable",
         [&](SimulatorEngine& e) { e.launchApp(testApp, none, {{"MODE", "demo"}}, false); }, true},
        {"a relaunch", [&](SimulatorEngine& e) { e.launchApp(testApp, none, noVariables, true); }, true},
    };
    // Gives the first case a running copy to end or keep; later cases find the one the case before
    // them left in front.
    engine->launchApp(testApp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be read before the launch, as it is the only trace of the old process once that has
        // ended.
        const auto before = frontPid();
        c.launch(*engine);
        const auto words = last({"simctl", "launch"});
        EXPECT_EQ(std::find(words.begin(), words.end(), "--terminate-running-process") != words.end(), c.terminates);
        // The app in front is a new process exactly when the old one was
        // ended (the home screen may show for a moment in between).
        EXPECT_TRUE(testing::waitUntil([&] { return element("counter").has_value(); }, 10s));
        EXPECT_EQ(frontPid() != before, c.terminates);
    }
}

TEST_F(SimulatorEngineAppsOnAVirtualPhone, TheAppGetsItsArgumentsAndItsVariablesWithoutThePrefix) {
    engine->launchApp(testApp, {"-demo", "two words"}, {{"GREETING", "hello"}}, false);
    const auto pid = frontPid();
    // Rules out the 0 that frontPid gives when it finds no process, before the number is used to
    // look one up on the machine.
    ASSERT_GT(pid, 0);
    const auto arguments = ProcessList::machine().arguments(static_cast<std::int32_t>(pid));
    ASSERT_TRUE(arguments.has_value());
    // The first entry is the program itself and is skipped. "two words" has to arrive as a single
    // argument, which shows that nothing on the way splits it at the space.
    EXPECT_EQ(std::vector<std::string>(arguments->begin() + 1, arguments->end()),
              (std::vector<std::string>{"-demo", "two words"}));
    const auto environment = ProcessList::machine().environment(static_cast<std::int32_t>(pid));
    ASSERT_TRUE(environment.has_value());
    EXPECT_NE(std::find(environment->begin(), environment->end(), "GREETING=hello"), environment->end());
    // simctl itself got the variable with its prefix and handed it on without.
    for (const auto& entry : *environment) EXPECT_FALSE(entry.starts_with("SIMCTL_CHILD_")) << entry;
}

// A phone whose screens also show the Settings app, which keeps the URL it
// was handed.
class SimulatorEngineURLsOnAVirtualPhone : public SimulatorEngineAppsOnAVirtualPhone {
protected:
    // Boots once and shuts down, rewrites screens.json while the phone is off, and boots again so
    // that the phone comes up with the Settings app among its screens. The device is looked up and
    // the engine made only after the second boot.
    void SetUp() override {
        boot("URLs");
        sims.shutdown(udid);
        const auto file = sims.home() / "devices" / udid / "data" / "VirtualDevice" / "screens.json";
        auto screens = nlohmann::json::parse(testing::readFile(file));
        // The value in braces is filled from the state of the same name, which urlState below ties
        // to the URL the app is handed. The id is what shown() searches for, so the two must
        // agree.
        const nlohmann::json shown = {{"id", "openedURL"}, {"role", "staticText"}, {"label", "Opened URL"},
                                      {"value", "{openedURL}"}, {"frame", {20, 120, 300, 50}}};
        screens["apps"][settingsApp] = {
            {"name", "Settings"},
            {"start", "main"},
            {"state", {{"openedURL", ""}}},
            {"urlState", "openedURL"},
            {"screens", {{"main", {{"title", "Settings"}, {"elements", nlohmann::json::array({shown})}}}}}};
        testing::writeFile(file, screens.dump());
        sims.boot(udid);
        device = CoreSimulator::device(udid);
        engine = SimulatorEngine::make(testing::bootedSimulatorRecord(udid, "URLs"), backend);
        engine->start();
        ASSERT_TRUE(engine->status().inputReady);
        // Input being ready doesn't mean a picture has arrived, so the setup also waits for the
        // first frame before a test goes on.
        ASSERT_TRUE(testing::waitUntil([&] { return engine->video()->frameSerial() > 0; }));
    }
    static constexpr const char* settingsApp = "com.apple.Preferences";

    // The app in front and the URL it shows.
    std::pair<std::optional<std::string>, std::optional<std::string>> shown() {
        // Both halves come from one reading, so the app and the URL belong to the same moment.
        // Either half stays empty when its element is missing, for instance while the home screen
        // shows.
        const auto reading = SimulatorAccessibility::read(*device, false);
        std::pair<std::optional<std::string>, std::optional<std::string>> seen;
        if (!reading.elements.empty()) seen.first = reading.elements.front().label;
        for (const auto& e : reading.elements)
            if (e.identifier == "openedURL") seen.second = e.value;
        return seen;
    }
};

// The scheme alone picks the route, whatever its case: SETTINGS-NAVIGATION in capitals still goes
// to Settings, while tolvanetest:prefs goes to the test app although prefs appears after the
// colon.
TEST_F(SimulatorEngineURLsOnAVirtualPhone, AURLReachesItsAppAndSettingsURLsGoToTheSettingsApp) {
    struct Case {
        const char* url;
        bool inSettings;
    } cases[] = {
        {"tolvanetest:hello", false},
        {"prefs:root=General", true},
        {"App-Prefs:root=WIFI", true},
        {"SETTINGS-NAVIGATION://com.apple.Settings", true},
        // Only the scheme counts.
        {"tolvanetest:prefs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Marks where this case's commands begin, so the search below can't find the opening
        // command of an earlier case.
        const auto before = sims.invocations().size();
        // Whether the picture changed within the watch depends on how fast
        // the device draws; what the app shows doesn't.
        engine->openURL(c.url);
        const std::string app = c.inSettings ? "Settings" : "Tolvane Test";
        EXPECT_TRUE(testing::waitUntil([&] { return shown() == std::pair(std::optional(app), std::optional<std::string>(c.url)); }, 10s))
            << shown().first.value_or("(none)") << " shows " << shown().second.value_or("(none)");
        // What the stand-in got: simctl's openurl, or the open-app tool for
        // Settings (after the read of the lock state that comes first).
        const auto all = sims.invocations();
        // Takes the first openurl or the first spawn that isn't notifyutil, which is how the lock
        // state is read. The length check has to come first because w[3] is looked at.
        const auto opening = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), [](const auto& w) {
            return w.size() > 3 && w[0] == "simctl" && (w[1] == "openurl" || (w[1] == "spawn" && w[3] != "notifyutil"));
        });
        ASSERT_NE(opening, all.end());
        const auto& words = *opening;
        if (c.inSettings) {
            // For prefs:root=General the six words are simctl, spawn, the udid, the tool's path,
            // com.apple.Preferences and the URL. Only part of the path is compared; the other
            // words must match exactly. The size check is fatal because words[3] is read next.
            ASSERT_EQ(words.size(), 6u);
            EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 3),
                      (std::vector<std::string>{"simctl", "spawn", udid}));
            EXPECT_NE(words[3].find("open-app"), std::string::npos) << words[3];
            EXPECT_EQ(std::vector<std::string>(words.begin() + 4, words.end()),
                      (std::vector<std::string>{settingsApp, c.url}));
        } else {
            EXPECT_EQ(words, (std::vector<std::string>{"simctl", "openurl", udid, c.url}));
        }
        // Ends the app that took the URL, so the next case doesn't start with it still in front.
        engine->terminateApp(c.inSettings ? settingsApp : testApp);
    }
}

TEST_F(SimulatorEngineAppsOnAVirtualPhone, AppsAreListedAndRemovedAndProcessesListedWithTheirPaths) {
    const auto has = [](const std::vector<DeviceCtl::AppInfo>& apps) {
        return std::any_of(apps.begin(), apps.end(), [](const auto& app) { return app.bundleID == testApp; });
    };
    EXPECT_TRUE(has(engine->listApps()));

    engine->launchApp(testApp);
    const auto pid = frontPid();
    const auto processes = engine->processes();
    const auto process = std::find_if(processes.begin(), processes.end(),
                                      [&](const DeviceProcess& p) { return p.bundleID == testApp; });
    ASSERT_NE(process, processes.end());
    // The two numbers come by different ways, one from the engine's process list and one from the
    // accessibility reading, and must name the same process.
    EXPECT_EQ(process->pid, pid);
    const auto path = engine->processPath(pid);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->ends_with("/TolvaneTest.app/TolvaneTest")) << *path;

    engine->uninstallApp(testApp);
    EXPECT_FALSE(has(engine->listApps()));
    // The app was still running when it was uninstalled, so its screen has to go as well as its
    // entry in the list.
    EXPECT_TRUE(testing::waitUntil([&] { return !element("counter"); }, 10s));
}

TEST(SimulatorEngineProcessPath, HostPathsComeBackRepairedAndUnderPrivate) {
    // A program under /tmp in a folder whose name isn't UTF-8.
    std::string pattern = "/tmp/tolvane-path-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on pattern holds the real folder's name;
    // that is why it is a writable string and why the expected path below can be built from it.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    // The byte 0xFF can't occur in valid UTF-8. In the returned path it is replaced by U+FFFD, the
    // bytes EF BF BD, so the result is fit for display but no longer names the file on disk.
    const fs::path odd = folder / "bin\xff";
    fs::create_directories(odd);
    // A copy of sleep gives a process that really runs from the odd folder and, asked for 60
    // seconds, is still there when its path is read.
    fs::copy_file("/bin/sleep", odd / "napper");
    std::optional<testing::ChildProcess> child;
    child.emplace(odd / "napper", std::vector<std::string>{"napper", "60"}, folder);

    auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord("0000-PATH", "Paths"));
    EXPECT_EQ(engine->processPath(child->pid()), "/private" + pattern + "/bin\xEF\xBF\xBD/napper");
    // None of these fits a process: 0, a negative number, and 1 << 33, which would turn into 0 if
    // it were cut down to 32 bits.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-4}, std::int64_t{1} << 33})
        EXPECT_EQ(engine->processPath(pid), std::nullopt) << pid;
    // The child goes before the folder that holds its program is removed.
    child.reset();
    fs::remove_all(folder);
}

TEST_F(SimulatorEngineAppsOnAVirtualPhone, TheClipboardIsReadAsTextAndEmptyAsNone) {
    Simctl::setPasteboard(udid, "Grüße aus dem Simulator");
    // The umlauts and the ß take more than one byte in UTF-8, so the comparison also shows that
    // the text comes through undamaged.
    EXPECT_EQ(engine->pasteboard(), (PasteboardContents{"Grüße aus dem Simulator", std::nullopt, std::nullopt}));
    Simctl::setPasteboard(udid, "");
    EXPECT_EQ(engine->pasteboard(), PasteboardContents{});
}

TEST_F(SimulatorEngineAppsOnAVirtualPhone, TheLocationIsRecordedOnlyOnceTheSimulatorTookIt) {
    const auto simulated = [&] { return nlohmann::json::parse(testing::readFile(runtime() / "location.json")); };
    EXPECT_EQ(engine->simulatedLocation(), std::nullopt);

    engine->setLocation(48.8566, 2.3522);
    EXPECT_EQ(simulated()["kind"], "coordinate");
    EXPECT_EQ(simulated()["latitude"], 48.8566);
    const auto paris = SimulatedLocation::coordinate({48.8566, 2.3522});
    EXPECT_EQ(engine->simulatedLocation(), paris);

    // Refused by the simulator, or before anything is sent: the record stays.
    EXPECT_NE(testing::errorMessage([&] { engine->setLocation(100, 0); }), "(no failure)");
    // A route with one place is turned down by the engine itself, unlike latitude 100 above, which
    // is out of range. The empty result of last() below confirms that no start command went out,
    // and the record must still say Paris.
    EXPECT_EQ(testing::plainFailure([&] {
                  engine->startLocationRoute(LocationRoute("Alone", {{1, 2}}, 10));
              }),
              "A route needs at least two places");
    EXPECT_EQ(last({"simctl", "location", udid, "start"}), std::vector<std::string>{});
    EXPECT_EQ(engine->simulatedLocation(), paris);

    const LocationRoute route("Walk", {{51.5, -0.12}, {51.51, -0.13}}, 1.5);
    engine->startLocationRoute(route);
    EXPECT_EQ(simulated()["kind"], "route");
    EXPECT_EQ(simulated()["speed"], 1.5);
    // The waypoints are kept as latitude and longitude pairs in the order of the route.
    EXPECT_EQ(simulated()["waypoints"], nlohmann::json::parse("[[51.5,-0.12],[51.51,-0.13]]"));
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::route(route));

    const auto scenarios = engine->locationScenarios();
    EXPECT_EQ(scenarios, (std::vector<std::string>{"Apple", "City Bicycle Ride", "City Run", "Freeway Drive"}));
    engine->runLocationScenario("City Run");
    EXPECT_EQ(simulated()["name"], "City Run");
    EXPECT_EQ(engine->simulatedLocation(), SimulatedLocation::scenario("City Run"));

    engine->clearLocation();
    EXPECT_FALSE(fs::exists(runtime() / "location.json"));
    EXPECT_EQ(engine->simulatedLocation(), std::nullopt);
}

TEST_F(SimulatorEngineAppsOnAVirtualPhone, SettingsAreAppliedAndReadBackAndTheVolumeIsClamped) {
    DeviceSettings change;
    change.appearance = DeviceSettings::Appearance::dark;
    change.volume = 30;
    const auto applied = engine->apply(change);
    EXPECT_EQ(applied.appearance, DeviceSettings::Appearance::dark);
    EXPECT_EQ(applied.volume, 30);
    // apply returns the settings as they stand after the change, so a separate read directly
    // afterwards must give the same.
    EXPECT_EQ(engine->settings(), applied);

    // Pairs of the volume asked for and the volume set: 150 comes down to 100, -5 comes up to 0,
    // and 1 and 55 lie within the range and pass unchanged.
    const std::pair<std::int64_t, std::int64_t> volumes[] = {{150, 100}, {-5, 0}, {1, 1}, {55, 55}};
    for (const auto& [asked, set] : volumes) {
        EXPECT_EQ(engine->setVolume(asked), "the simulator's volume setting");
        EXPECT_EQ(engine->settings().volume, set) << asked;
    }
}

// The engine is not started, so the watch around a command sees no
// picture and runs its whole time on the manual clock.
class SimulatorEngineSettingsWatch : public testing::VirtualPhoneEngine {
protected:
    // Creates the engine but leaves it unstarted, which the timing below depends on.
    void SetUp() override { bootWithEngine("Watched"); }
};

TEST_F(SimulatorEngineSettingsWatch, OnlyAChangeBeyondSoundIsWatchedAndAFailedReadBackSaysSo) {
    testing::ScopedManualClock clock;
    // The runner works on the clock above, so it is declared after it and destroyed before it.
    testing::ManualClockRunner runner(clock.get());
    // Measures a change by how far the runner moved the manual clock meanwhile, so a slow machine
    // doesn't alter the result. Along the way it checks that what apply returned matches a direct
    // reading of the simulator.
    const auto took = [&](const DeviceSettings& change) {
        const auto before = runner.advanced();
        const auto read = engine->apply(change);
        EXPECT_EQ(read, DeviceCtl::simulatorSettings(udid));
        return (runner.advanced() - before).count();
    };
    DeviceSettings sound;
    sound.volume = 20;
    sound.audioOutput = DeviceSettings::AudioRoute::system();
    EXPECT_LT(took(sound), 1000);
    // Starts from the sound settings and adds the appearance, so one setting beyond sound is
    // enough to bring on the watch: the same change took less than 1000 without it and takes at
    // least 1000 with it.
    DeviceSettings shown = sound;
    shown.appearance = DeviceSettings::Appearance::dark;
    EXPECT_GE(took(shown), 1000);

    // Every query of the read-back fails; the change itself went through.
    sims.addFault({{"command", {"devicectl", "device", "info"}},
                   {"devicectlError", {{"code", 3}, {"message", "The device is busy."}}}});
    // The message has to carry both facts, that the command went through and why the reading
    // failed, so that a caller doesn't take the change for undone.
    const auto failure = testing::plainFailure([&] { engine->apply(sound); });
    EXPECT_TRUE(failure.starts_with("The settings command completed, but reading them back failed: ")) << failure;
    EXPECT_NE(failure.find("The device is busy."), std::string::npos) << failure;
}

TEST(SimulatorEngineSettingsRefusals, TVsAndHeadsetsRefuseOrAnswerEmptyWithoutAskingTheSimulator) {
    testing::StandInSimulators sims;
    for (const char* family : {"Apple TV", "Apple Vision"}) {
        SCOPED_TRACE(family);
        auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord("0000-TV", "Den", family));
        EXPECT_TRUE(engine->supportedSettings().empty());
        EXPECT_EQ(engine->settings(), DeviceSettings{});
        EXPECT_TRUE(engine->locationScenarios().empty());
        try {
            engine->setVolume(30);
            // Reached only if setVolume returns, so a missing refusal fails the test instead of
            // passing unnoticed.
            ADD_FAILURE() << "the volume was set";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "Nothing was sent: Den has no volume setting Tolvane can reach.");
            EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
    auto tv = SimulatorEngine::make(testing::bootedSimulatorRecord("0000-TV", "Den", "Apple TV"));
    EXPECT_EQ(testing::errorMessage([&] { tv->pasteboard(); }),
              "Den is an Apple TV: tvOS has no clipboard to read or set here. type_text types into the focused "
              "field.");
    // Checked after the calls for both families and the clipboard, so a single simctl command from
    // any of them would show here.
    EXPECT_TRUE(sims.invocations().empty());

    for (const char* family : {"iPhone", "iPad", "Apple Watch"}) {
        auto engine = SimulatorEngine::make(testing::bootedSimulatorRecord("0000-P", "Pocket", family));
        // Compares only the number of settings: an iPhone, an iPad and a watch must offer as many
        // as the enumeration has.
        EXPECT_EQ(engine->supportedSettings().size(), allCases<DeviceSettings::Setting>().size()) << family;
    }
}

}  // namespace
}  // namespace tolvane
