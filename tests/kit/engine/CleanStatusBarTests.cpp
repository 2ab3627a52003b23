#include "engine/CleanStatusBar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "android/ADB.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "kit/simulator/RecordingXcrun.h"
#include "support/SampleUdids.h"
#include "support/ScriptedEngine.h"
#include "Deadlines.h"
#include "StandardDefaults.h"

using tolvane::testing::simulatorUdid;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Battery = StatusBarValues::BatteryState;

// Lets a test pair any device record with any engine kind. CleanStatusBar::live is judged by both:
// the same emulator record can be refused for its missing serial or accepted with one.
class KindEngine : public testing::ScriptedEngine {
public:
    KindEngine(DeviceRecord record, EngineKind kind) : ScriptedEngine(std::move(record)), kind_(kind) {}
    EngineKind kind() const override { return kind_; }

private:
    EngineKind kind_;
};

DeviceRecord simulatorRecord() {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(simulatorUdid);
    info.name = "iPhone 17";
    info.state = SimulatorState::booted;
    info.productFamily = "iPhone";
    return DeviceRecord(info);
}

// The two names serve different ends: the AVD name becomes part of the defaults key, as in
// cleanStatusBar.android.Pixel_9, while the serial is what adb is addressed by. Without a serial
// there is no bar to switch.
DeviceRecord emulatorRecord(std::optional<std::string> serial, bool tv = false) {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    emulator.serial = std::move(serial);
    emulator.isAndroidTV = tv;
    emulator.state = AndroidEmulator::State::booted;
    return DeviceRecord(emulator);
}

// Errors reported by switches, in order, once the main queue has run them.
struct Reported {
    std::vector<std::string> messages;
    // The closure holds a pointer to this object, which therefore must stay in place until the
    // last switch has reported. Rethrowing is the way to reach the message inside an
    // exception_ptr.
    CleanStatusBar::ErrorHandler handler() {
        return [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                messages.push_back(e.what());
            }
        };
    }
};

// The order matters: errors reach the handler through the main queue, so draining before the task
// has ended could miss the ones it posts.
void finish(const Task<>& task) {
    tolvane::testing::waitReady(task);
    MainQueue::drain();
}

class CleanStatusBarTest : public ::testing::Test {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;
    // The destructor's body runs before the members go, so the queue is reset while the error list
    // and the defaults still exist.
    ~CleanStatusBarTest() override {
        MainQueue::resetForTesting();
    }
    Reported reported;
};

TEST(StatusBarValuesTest, OverrideArguments) {
    EXPECT_EQ(StatusBarValues::clean().overrideArguments(),
              (Words{"--time", "9:41", "--battery-state", "draining", "--battery-level", "100", "--wifi-mode", "active",
                     "--wifi-strength", "3", "--cellular-mode", "active", "--cellular-strength", "4", "--data-network",
                     "wifi"}));
    // A strength of 0 means the radio is absent: its mode becomes notSupported and the strength
    // argument is left out. With both at 0 the data network is hidden.
    StatusBarValues none{"12:00", 5, Battery::charged, 0, 0};
    EXPECT_EQ(none.overrideArguments(),
              (Words{"--time", "12:00", "--battery-state", "charged", "--battery-level", "5", "--wifi-mode",
                     "notSupported", "--cellular-mode", "notSupported", "--data-network", "hide"}));
    EXPECT_EQ(fromRawValue<Battery>(std::string("charging")), Battery::charging);
    EXPECT_EQ(fromRawValue<Battery>(std::string("full")), std::nullopt);
}

TEST(StatusBarValuesTest, DemoClock) {
    // Hours wrap at 24 and minutes at 60, also from below: 25:70 gives 01 and 10, and -1:-1 gives
    // 23 and 59. Empty pieces between colons are skipped, so ::7::8:: is 07 and 08. Text that
    // isn't a number, or a number too large to hold, falls back to 0941.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9:41", "0941"}, {"25:70", "0110"}, {"noon", "0941"}, {"9:41:30", "0941"}, {"23:05", "2305"},
        {"::7::8::", "0708"}, {"-1:-1", "2359"}, {"+3:4", "0304"}, {"9:4x", "0941"}, {"99999999999999999999:1", "0941"},
    };
    for (const auto& [time, clock] : cases) {
        StatusBarValues values;
        values.time = time;
        EXPECT_EQ(values.demoClock(), clock) << time;
    }
}

TEST_F(CleanStatusBarTest, OnlyDevicesWithAnOverrideGetOne) {
    auto record = [](std::string deviceClass, std::string productType) {
        DeviceRecord r("X", "X");
        r.deviceClass = std::move(deviceClass);
        r.productType = std::move(productType);
        return r;
    };
    AndroidPhone tvPhone("tv", {{true, "SERIAL", AndroidPhone::State::online}});
    // This flag alone makes the phone a TV; it is online like the plain phone further down, which
    // does get a bar.
    tvPhone.tvBuild = true;
    const std::vector<std::pair<std::string, KindEngine>> none = {
        {"Apple TV simulator", KindEngine(record("AppleTV", "AppleTV14,1"), EngineKind::simulator)},
        {"Vision simulator", KindEngine(record("RealityDevice", "RealityDevice14,1"), EngineKind::simulator)},
        {"Vision by model", KindEngine(record("", "RealityDevice14,1"), EngineKind::simulator)},
        {"Android TV emulator", KindEngine(emulatorRecord("emulator-5554", true), EngineKind::android)},
        {"Android TV phone", KindEngine(DeviceRecord(tvPhone), EngineKind::android)},
        {"real iPhone", KindEngine(record("iPhone", "iPhone17,1"), EngineKind::native)},
        {"emulator without serial", KindEngine(emulatorRecord(std::nullopt), EngineKind::android)},
    };
    // A device without an override gives a null pointer, not a bar that does nothing, so callers
    // have to check before they use it.
    for (const auto& [what, engine] : none)
        EXPECT_EQ(CleanStatusBar::live(engine, StatusBarValues::clean()), nullptr) << what;
    AndroidPhone phone("p", {{true, "PHONE1", AndroidPhone::State::online}});
    EXPECT_NE(CleanStatusBar::live(KindEngine(DeviceRecord(phone), EngineKind::android), {}), nullptr);
    EXPECT_NE(CleanStatusBar::live(KindEngine(simulatorRecord(), EngineKind::simulator), {}), nullptr);
}

TEST_F(CleanStatusBarTest, ASimulatorOverrideIsSentOnceAndClearedAlsoAfterACrash) {
    testing::RecordingXcrun xcrun;
    KindEngine engine(simulatorRecord(), EngineKind::simulator);
    // The flag is kept per simulator. True means that an override was sent and has yet to be
    // cleared.
    const std::string key = "cleanStatusBar.simulator." + simulatorUdid;
    {
        auto bar = CleanStatusBar::live(engine, StatusBarValues::clean());
        EXPECT_FALSE(bar->requiresRestoration());
        // The first switch isn't waited for. Switches of one bar run in order, so the end of the
        // second means the first is done as well, and the single recorded call shows that the
        // second found nothing to send.
        bar->setEnabled(true, std::nullopt, reported.handler());
        finish(bar->setEnabled(true, std::nullopt, reported.handler()));
        EXPECT_TRUE(bar->active());
        EXPECT_EQ(UserDefaults::standard()->boolean(key), true);
        // The instance goes without switching off: as after a crash.
    }
    auto calls = xcrun.argumentLists();
    ASSERT_EQ(calls.size(), 1u);
    Words expected{"devicectl", "device", "simulate", "statusBar", "override", "--device", simulatorUdid};
    auto arguments = StatusBarValues::clean().overrideArguments();
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.insert(expected.end(), {"--json-output", "-", "--quiet"});
    EXPECT_EQ(calls[0], expected);

    auto next = CleanStatusBar::live(engine, StatusBarValues::clean());
    // The debt comes from the stored flag, so an instance that sent nothing itself still knows of
    // it. Being active is a matter of the instance, hence false here.
    EXPECT_TRUE(next->requiresRestoration());
    EXPECT_FALSE(next->active());
    finish(next->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_FALSE(next->requiresRestoration());
    // The flag is set to false once cleared; the Android key is removed instead.
    EXPECT_EQ(UserDefaults::standard()->boolean(key), false);
    EXPECT_EQ(xcrun.argumentLists().back(), (Words{"devicectl", "device", "simulate", "statusBar", "clear", "--device",
                                                   simulatorUdid, "--json-output", "-", "--quiet"}));
    // Owing nothing, switching off runs nothing.
    finish(next->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_EQ(xcrun.argumentLists().size(), 2u);
    EXPECT_TRUE(reported.messages.empty());
}

TEST_F(CleanStatusBarTest, AFailedApplyIsTakenBackAndReported) {
    std::vector<std::string> ran;
    bool restoreFails = false;
    // Both callbacks hold references to the locals above, which are declared first and so outlive
    // the bar.
    auto bar = std::make_shared<CleanStatusBar>(
        [&] {
            ran.push_back("apply");
            throw TolvaneError("apply failed");
        },
        [&] {
            ran.push_back("restore");
            if (restoreFails) throw TolvaneError("restore failed");
        },
        false);
    finish(bar->setEnabled(true, std::nullopt, reported.handler()));
    // An apply that throws may have done part of its work, so the restore runs at once. As it
    // succeeds, nothing is owed afterwards and the one error reported is that of the apply.
    EXPECT_EQ(ran, (Words{"apply", "restore"}));
    EXPECT_EQ(reported.messages, (Words{"apply failed"}));
    EXPECT_FALSE(bar->active());
    EXPECT_FALSE(bar->requiresRestoration());

    restoreFails = true;
    reported.messages.clear();
    finish(bar->setEnabled(true, std::nullopt, reported.handler()));
    // When taking back fails too, both errors are reported, the restore's first because the
    // apply's is held until the restore has been tried. The debt stays, so a later switch off can
    // try again.
    EXPECT_EQ(reported.messages, (Words{"restore failed", "apply failed"}));
    EXPECT_FALSE(bar->active());
    EXPECT_TRUE(bar->requiresRestoration());
}

TEST_F(CleanStatusBarTest, SwitchesRunOneAfterAnotherAndAfterTheTaskTheyAreGiven) {
    // The callbacks run away from the test's own thread, so the list they share needs a lock.
    std::mutex mutex;
    std::vector<std::string> ran;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        ran.push_back(std::move(what));
    };
    auto bar = std::make_shared<CleanStatusBar>([&] { note("apply"); }, [&] { note("restore"); }, false);
    std::mutex gate;
    // Taken before the task is spawned, so "earlier" can't be noted until all three switches are
    // queued. A bar that ignored the task it was given would note "apply" ahead of it.
    gate.lock();
    auto earlier = Task<>::spawn([&] {
        std::lock_guard wait(gate);
        note("earlier");
    });
    // The first switch alone is given the task; the other two follow it by waiting for the switch
    // before them.
    bar->setEnabled(true, earlier, reported.handler());
    bar->setEnabled(false, std::nullopt, reported.handler());
    auto last = bar->setEnabled(true, std::nullopt, reported.handler());
    // This must come before the wait below: the last switch waits for the earlier task, which
    // waits for this lock.
    gate.unlock();
    finish(last);
    // The changes are not folded into the final state: on, off, on runs apply, restore, apply,
    // although the first and last ask for the same.
    EXPECT_EQ(ran, (Words{"earlier", "apply", "restore", "apply"}));
    EXPECT_TRUE(bar->active());
}

// A fake Android device behind a fake adb: settings, the demo-mode state
// and every shell command it got, in files beside it.
class FakeAndroid {
public:
    FakeAndroid() : home_("ANDROID_HOME", (dir_.path() / "sdk").string()) {
        auto adb = dir_.path() / "sdk/platform-tools/adb";
        // The script logs the serial and the raw command first, so refused commands are logged
        // too. Then eval splits the quoted words as a device's shell would, and the numbers mean
        // something new: for 'settings' 'put' 'global' 'name' '1' the name is $4 and the value $5,
        // and for a demo broadcast $7 is the command, such as enter. An unset setting reads as the
        // word null with exit 0, and demo mode is false until the first enter.
        testing::writeFile(adb, R"sh(#!/bin/bash
state=$(cd "$(dirname "$0")/../.." && pwd)
[[ $1 == -s && $3 == shell ]] || { echo "adb: usage" >&2; exit 1; }
echo "$2|$4" >>"$state/commands"
eval "set -- $4"
case "$1 $2" in
  "dumpsys activity") echo "DemoModeController state:"; echo "  isInDemoMode=$(cat "$state/demo" 2>/dev/null || echo false)" ;;
  "settings get") cat "$state/settings/$4" 2>/dev/null || echo null ;;
  "settings put") mkdir -p "$state/settings"; printf '%s\n' "$5" >"$state/settings/$4" ;;
  "settings delete") rm -f "$state/settings/$4"; echo "Deleted 1 rows" ;;
  "am broadcast")
    if [[ $7 == enter ]]; then echo true >"$state/demo"; fi
    if [[ $7 == exit ]]; then echo false >"$state/demo"; fi
    echo "Broadcasting: Intent { act=com.android.systemui.demo flg=0x400000 (has extras) }"
    echo "Broadcast completed: result=0" ;;
  *) echo "/system/bin/sh: $1: inaccessible or not found" >&2; exit 127 ;;
esac
)sh");
        fs::permissions(adb, fs::perms::owner_all);
    }

    void setting(const std::string& name, const std::string& value) {
        // The newline matches what the script's own put writes, and the reader below cuts exactly
        // one character off the end.
        testing::writeFile(dir_.path() / "settings" / name, value + "\n");
    }
    std::optional<std::string> setting(const std::string& name) const {
        auto path = dir_.path() / "settings" / name;
        // No file means the setting is unset, which differs from a setting that holds "0" or
        // "null".
        if (!fs::exists(path)) return std::nullopt;
        auto value = testing::readFile(path);
        return value.substr(0, value.size() - 1);
    }
    // Each command as the device's shell split it, with the serial first.
    std::vector<Words> commands() const {
        std::vector<Words> out;
        if (!fs::exists(dir_.path() / "commands")) return out;
        std::istringstream lines(testing::readFile(dir_.path() / "commands"));
        for (std::string line; std::getline(lines, line);) out.push_back({line});
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // An entry of commands() holds one string, the whole logged line, such as
        // PHONE1|'settings' 'get' and so on, so its first element is all there is.
        for (auto& command : commands()) out.push_back(command[0]);
        return out;
    }
    bool inDemoMode() const {
        const auto path = dir_.path() / "demo";
        return fs::exists(path) && testing::readFile(path) == "true\n";
    }
    // The demo clock the status bar shows ("0941"); none out of demo mode.
    std::optional<std::string> shownClock() const {
        // The log just grows, so without this check the last clock sent would still be found after
        // demo mode has ended.
        if (!inDemoMode()) return std::nullopt;
        std::optional<std::string> shown;
        // The last match wins, as a later broadcast replaces an earlier clock. The searched text
        // is eight characters long, so the four digits begin at + 8: 'hhmm' '0307' gives 0307.
        for (const auto& line : lines())
            if (const auto at = line.find("'hhmm' '"); at != std::string::npos) shown = line.substr(at + 8, 4);
        return shown;
    }

private:
    testing::TempDir dir_;
    testing::ScopedEnv home_;
};

// An agent's override is the agent's until it clears it: a session's
// instances made after it (as when mirroring starts again or the device
// reconnects) neither take it back nor put the clean bar over it; once the
// agent has cleared it, they act again. Judged by what the device was last
// told: the time its bar shows, none for its real bar.
TEST_F(CleanStatusBarTest, AnAgentsOverrideStandsUntilTheAgentClearsIt) {
    testing::RecordingXcrun xcrun;
    FakeAndroid android;
    KindEngine simulator(simulatorRecord(), EngineKind::simulator);
    KindEngine emulator(emulatorRecord("emulator-5554"), EngineKind::android);
    // Replays the recorded calls in order. Any statusBar call forgets the time shown so far, and
    // an override then sets the word after --time, so a clear leaves none. Calls for other things
    // are passed over.
    auto simulatorTime = [&]() -> std::optional<std::string> {
        std::optional<std::string> shown;
        for (const auto& words : xcrun.argumentLists()) {
            if (words.size() < 5 || words[3] != "statusBar") continue;
            shown.reset();
            if (words[4] == "override")
                shown = *(std::find(words.begin(), words.end(), "--time") + 1);
        }
        return shown;
    };
    auto emulatorTime = [&] { return android.shownClock(); };
    // The engine is held by reference and the time by a function, so one sequence of checks serves
    // both kinds. The expected times differ in form: a simulator is told 3:07, an Android device
    // 0307.
    struct Case {
        const char* kind;
        KindEngine& engine;
        std::function<std::optional<std::string>()> shown;
        std::string agents, clean;
    };
    const std::vector<Case> cases{
        {"simulator", simulator, simulatorTime, "3:07", "9:41"},
        {"emulator", emulator, emulatorTime, "0307", "0941"},
    };
    const StatusBarValues values{"3:07", 7, Battery::draining, 3, 4};
    // A fresh instance is made for every switch, as the agent keeps none between calls. It has to
    // be marked as the agent's before it is switched, and for switching off it is also told that
    // the device is overridden, since it didn't put the bar there itself.
    auto agentSwitch = [&](KindEngine& engine, bool on) {
        auto bar = CleanStatusBar::live(engine, values);
        bar->serveAgent();
        if (!on) bar->assumeOverridden();
        finish(bar->setEnabled(on, std::nullopt, reported.handler()));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        agentSwitch(c.engine, true);
        // An assertion that ends the test, as the checks below mean nothing if the agent's bar
        // never appeared.
        ASSERT_EQ(c.shown(), c.agents);

        // Without serveAgent this is a session's instance. Both directions are tried: its restore
        // must not remove the agent's bar, and its clean values must not replace it.
        auto session = CleanStatusBar::live(c.engine, StatusBarValues::clean());
        finish(session->setEnabled(false, std::nullopt, reported.handler()));
        EXPECT_EQ(c.shown(), c.agents) << "a session's restore";
        finish(session->setEnabled(true, std::nullopt, reported.handler()));
        EXPECT_EQ(c.shown(), c.agents) << "a session's clean bar";
        auto reconnected = CleanStatusBar::live(c.engine, StatusBarValues::clean());
        finish(reconnected->setEnabled(false, std::nullopt, reported.handler()));
        EXPECT_EQ(c.shown(), c.agents) << "the next session's restore";

        agentSwitch(c.engine, false);
        EXPECT_EQ(c.shown(), std::nullopt) << "the agent's clear";
        // This instance was made while the agent's bar still stood, and now it acts. Whose bar it
        // is must therefore be looked up at each switch, not once when the instance is made.
        finish(reconnected->setEnabled(true, std::nullopt, reported.handler()));
        EXPECT_EQ(c.shown(), c.clean) << "the session's clean bar once the agent's is gone";
        finish(reconnected->setEnabled(false, std::nullopt, reported.handler()));
        EXPECT_EQ(c.shown(), std::nullopt);
    }
    // The streamed part is evaluated on failure alone, so front() isn't called on an empty list.
    EXPECT_TRUE(reported.messages.empty()) << reported.messages.front();
}

// The agent's bar holds past the app: after a quit or a crash, the next
// app (reading the same defaults file afresh) makes new sessions for the
// device, and their restores and clean bars leave the agent's values on it;
// the next app's agent clears them, after which sessions act again.
TEST_F(CleanStatusBarTest, AnAgentsOverrideOutlivesTheAppThatSetIt) {
    testing::TempDir folder;
    const auto file = folder.path() / "defaults.json";
    const tolvane::testing::StandardDefaults fromTheFile{UserDefaults::file(file)};
    FakeAndroid android;
    KindEngine emulator(emulatorRecord("emulator-5554"), EngineKind::android);
    auto shownClock = [&] { return android.shownClock(); };
    const StatusBarValues values{"3:07", 7, Battery::draining, 3, 4};
    auto agentSwitch = [&](bool on) {
        auto bar = CleanStatusBar::live(emulator, values);
        bar->serveAgent();
        if (!on) bar->assumeOverridden();
        finish(bar->setEnabled(on, std::nullopt, reported.handler()));
    };
    agentSwitch(true);
    ASSERT_EQ(shownClock(), "0307");
    // The app quits: its session's restore leaves the agent's bar.
    finish(CleanStatusBar::live(emulator, StatusBarValues::clean())->setEnabled(false, std::nullopt,
                                                                                reported.handler()));
    ASSERT_EQ(shownClock(), "0307");

    // The next app reads the file anew.
    const tolvane::testing::StandardDefaults readAnew{UserDefaults::file(file)};
    auto session = CleanStatusBar::live(emulator, StatusBarValues::clean());
    // Owing a restore and being allowed to do it are separate: the session knows of the demo mode,
    // yet its switch off leaves the bar alone.
    EXPECT_TRUE(session->requiresRestoration()) << "the device may be in demo mode";
    finish(session->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_EQ(shownClock(), "0307") << "the next app's first session";
    finish(session->setEnabled(true, std::nullopt, reported.handler()));
    EXPECT_EQ(shownClock(), "0307") << "the next app's clean bar";

    agentSwitch(false);
    EXPECT_EQ(shownClock(), std::nullopt) << "the agent's clear, in the next app";
    // The setting was unset at the start, so putting it back means deleting it.
    EXPECT_EQ(android.setting("sysui_demo_allowed"), std::nullopt) << "put back as it was";
    auto later = CleanStatusBar::live(emulator, StatusBarValues::clean());
    finish(later->setEnabled(true, std::nullopt, reported.handler()));
    EXPECT_EQ(shownClock(), "0941") << "sessions act again once the agent's bar is gone";
    finish(later->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_EQ(shownClock(), std::nullopt);
    EXPECT_TRUE(reported.messages.empty()) << reported.messages.front();
}

TEST_F(CleanStatusBarTest, AndroidDemoModeIsEnteredAndTheEarlierSettingPutBack) {
    FakeAndroid device;
    KindEngine engine(emulatorRecord("emulator-5554"), EngineKind::android);
    // Values that need converting: 25:70 is sent as 0110, charging as plugged true, a Wi-Fi
    // strength of 6 as level 4, and a cellular strength of 0 hides the mobile bars.
    StatusBarValues values{"25:70", 80, Battery::charging, 6, 0};
    auto bar = CleanStatusBar::live(engine, values);
    finish(bar->setEnabled(true, std::nullopt, reported.handler()));
    EXPECT_TRUE(reported.messages.empty()) << reported.messages.front();
    EXPECT_TRUE(bar->active());
    EXPECT_EQ(device.setting("sysui_demo_allowed"), "1");
    // The word null is the device's answer for an unset setting. Stored as it came, it tells a
    // later restore to delete the setting instead of writing a value.
    EXPECT_EQ(UserDefaults::standard()->string("cleanStatusBar.android.Pixel_9"), "null");
    const std::string demo = "emulator-5554|'am' 'broadcast' '-a' 'com.android.systemui.demo' ";
    // The order is part of the check. Whether demo mode is in use is asked first, in two ways; the
    // earlier setting is read before it is overwritten, or it would be lost; and demo mode is
    // allowed and entered before the broadcasts that fill the bar.
    EXPECT_EQ(device.lines(),
              (Words{
                  "emulator-5554|'dumpsys' 'activity' 'service' 'com.android.systemui/.SystemUIService' "
                  "'DemoModeController'",
                  "emulator-5554|'settings' 'get' 'global' 'sysui_tuner_demo_on'",
                  "emulator-5554|'settings' 'get' 'global' 'sysui_demo_allowed'",
                  "emulator-5554|'settings' 'put' 'global' 'sysui_demo_allowed' '1'",
                  demo + "'-e' 'command' 'enter'",
                  demo + "'-e' 'command' 'clock' '-e' 'hhmm' '0110'",
                  demo + "'-e' 'command' 'battery' '-e' 'level' '80' '-e' 'plugged' 'true' '-e' 'powersave' 'false'",
                  demo + "'-e' 'command' 'network' '-e' 'wifi' 'show' '-e' 'level' '4' '-e' 'fully' 'true'",
                  demo + "'-e' 'command' 'network' '-e' 'mobile' 'hide'",
                  demo + "'-e' 'command' 'notifications' '-e' 'visible' 'false'",
              }));

    // A new instance (as after a crash) owes the restore and deletes the
    // setting that was unset before.
    auto next = CleanStatusBar::live(engine, values);
    EXPECT_TRUE(next->requiresRestoration());
    finish(next->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_TRUE(reported.messages.empty());
    EXPECT_EQ(device.setting("sysui_demo_allowed"), std::nullopt);
    // The key goes away with the debt; left behind, it would make the next instance owe a restore
    // again.
    EXPECT_EQ(UserDefaults::standard()->string("cleanStatusBar.android.Pixel_9"), std::nullopt);
    auto lines = device.lines();
    // Demo mode is left first, while the setting still allows it, and the setting is put back
    // last.
    EXPECT_EQ(lines[lines.size() - 2], demo + "'-e' 'command' 'exit'");
    EXPECT_EQ(lines.back(), "emulator-5554|'settings' 'delete' 'global' 'sysui_demo_allowed'");
}

TEST_F(CleanStatusBarTest, AnEarlierValueIsPutBackAndCleanBarsShowInOneBroadcast) {
    FakeAndroid device;
    device.setting("sysui_demo_allowed", "0");
    AndroidPhone phone("p", {{true, "PHONE1", AndroidPhone::State::online}});
    KindEngine engine(DeviceRecord(phone), EngineKind::android);
    auto bar = CleanStatusBar::live(engine, StatusBarValues::clean());
    finish(bar->setEnabled(true, std::nullopt, reported.handler()));
    auto lines = device.lines();
    // With both radios shown, one network broadcast carries them; when one is hidden, as in the
    // test above, each gets its own. It is second to last because the notifications broadcast
    // follows.
    EXPECT_EQ(lines[lines.size() - 2],
              "PHONE1|'am' 'broadcast' '-a' 'com.android.systemui.demo' '-e' 'command' 'network' '-e' 'wifi' 'show' "
              "'-e' 'mobile' 'show' '-e' 'level' '4' '-e' 'fully' 'true' '-e' 'datatype' 'none'");
    finish(bar->setEnabled(false, std::nullopt, reported.handler()));
    EXPECT_TRUE(reported.messages.empty());
    EXPECT_EQ(device.setting("sysui_demo_allowed"), "0");
    // A value that was there before is written back, where an unset one is deleted.
    EXPECT_EQ(device.lines().back(), "PHONE1|'settings' 'put' 'global' 'sysui_demo_allowed' '0'");
}

TEST_F(CleanStatusBarTest, ADemoModeInUseIsNeverTakenOver) {
    FakeAndroid device;
    device.setting("sysui_tuner_demo_on", "1");
    KindEngine engine(emulatorRecord("emulator-5554"), EngineKind::android);
    auto bar = CleanStatusBar::live(engine, StatusBarValues::clean());
    finish(bar->setEnabled(true, std::nullopt, reported.handler()));
    EXPECT_EQ(reported.messages,
              (Words{"Android demo mode is already in use. Turn it off on the device to use Clean Status Bar."}));
    EXPECT_FALSE(bar->active());
    EXPECT_FALSE(bar->requiresRestoration());
    // Unlike other failed applies, this one isn't taken back: an exit would end the demo mode
    // somebody else is using.
    EXPECT_EQ(device.lines().size(), 2u);  // the two reads, no exit
}

TEST_F(CleanStatusBarTest, ShellWordsArriveWholeAndRefusalsFail) {
    FakeAndroid device;
    // Every word must reach the device as one word. Unquoted, the apostrophe would open a string
    // and the semicolon would end the command.
    androidShell("S1", {"settings", "put", "global", "it's a test", "a b; rm -rf /"});
    EXPECT_EQ(device.setting("it's a test"), "a b; rm -rf /");
    try {
        androidShell("S1", {"pm", "list"});
        FAIL();
    } catch (const ADB::Failure& failure) {
        // The fake knows no pm and exits 127; the failure's message is what it wrote to standard
        // error, without the final newline.
        EXPECT_EQ(failure.message(), "/system/bin/sh: pm: inaccessible or not found");
    }
}

TEST(AndroidSDKTest, TheFirstAdbNotMarkedForTheEmulatorOnly) {
    // Turns a set of paths into a lookup, so no real files are needed. The same helper answers for
    // executables and for marker files.
    auto executable = [](std::set<std::string> paths) {
        return [paths](const std::string& path) { return paths.contains(path); };
    };
    // An empty ANDROID_HOME counts as not set, and the search goes on to ANDROID_SDK_ROOT.
    std::map<std::string, std::string> env{{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", "/sdk"}};
    EXPECT_EQ(AndroidSDK::locate(env, "/home/u", executable({"/sdk/platform-tools/adb", "/usr/bin/adb"}),
                                 executable({}))
                  .adb,
              "/sdk/platform-tools/adb");
    EXPECT_EQ(AndroidSDK::locate(env, "/home/u", executable({"/sdk/platform-tools/adb", "/usr/bin/adb"}),
                                 executable({"/sdk/platform-tools/.tolvane-emulator-only"}))
                  .adb,
              "/usr/bin/adb");
    // The marker lowers an adb's rank but doesn't rule it out: with no other adb around, the
    // marked one is still used.
    EXPECT_EQ(AndroidSDK::locate(env, "/home/u", executable({"/sdk/platform-tools/adb"}),
                                 executable({"/sdk/platform-tools/.tolvane-emulator-only"}))
                  .adb,
              "/sdk/platform-tools/adb");
    EXPECT_EQ(AndroidSDK::locate({}, "/home/u", executable({}), executable({})).adb, std::nullopt);
}

}  // namespace
}  // namespace tolvane
