// The Android engine's processes, app in front, volume and radios: the
// readers over answers as phones print them, the rules around the commands
// with a scripted adb, and the changes end to end on the virtual phone
// judged by its own settings.
#include <gtest/gtest.h>

#include <set>

#include "AndroidEngineOnPhone.h"
#include "ManualClockRunner.h"
#include "Refusal.h"
#include "ScopedManualClock.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "androidengine/AndroidEngine.h"
#include "devicedata/PSProcesses.h"

using namespace tolvane;
using tolvane::testing::AndroidEngineOnPhone;
using tolvane::testing::ScriptedAndroidEngine;
using tolvane::testing::testAppPackage;
using tolvane::testing::callsMatching;
using tolvane::testing::ManualClockRunner;
using tolvane::testing::plainFailure;
using tolvane::testing::scriptedADB;
using tolvane::testing::ScopedManualClock;
using tolvane::testing::TempDir;

TEST(AndroidEngineSystem, ProcessListLines) {
    const auto processes = processesFromPS(
        "  PID USER           NAME\n"
        "    1 root           init\n"
        "    2 root           [kthreadd]\n"
        "  812 system         system_server\r\n"
        " 1430 u0_a150        com.google.android.apps.nexuslauncher\n"
        " 4242 u10_a200       com.example.app:remote\n"
        " 4243 u0_a201        com.example.two words\n"
        " nope u0_a1          com.example.x\n"
        " 99 onlytwo\n");
    // A list in any order comes back in process-id order.
    const auto sorted = processesFromPS("  10 root later\n   3 root sooner\n");
    // Asserted and not just expected, because the lines below index into the list.
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].pid, 3);
    EXPECT_EQ(sorted[1].pid, 10);
    // Five of the eight rows survive. Dropped are the kernel thread in square brackets, the row
    // whose process id is not a number and the row with two columns; the header is no process
    // either.
    ASSERT_EQ(processes.size(), 5u);
    EXPECT_EQ(processes[0], (DeviceProcess{1, "init", std::nullopt, false, std::nullopt}));
    EXPECT_EQ(processes[1], (DeviceProcess{812, "system_server", std::nullopt, false, std::nullopt}));
    EXPECT_EQ(processes[2].bundleID, "com.google.android.apps.nexuslauncher");
    // The name keeps its ":remote" suffix, but the bundle ID is cut at the colon, so an app's
    // extra processes can be matched to its package. The user u10_a200 shows that apps of a second
    // Android user count too.
    EXPECT_EQ(processes[3], (DeviceProcess{4242, "com.example.app:remote", std::nullopt, true, "com.example.app"}));
    // The name is everything after the user column, so a space inside it doesn't cut it short.
    EXPECT_EQ(processes[4].name, "com.example.two words");
}

TEST(AndroidEngineSystem, VolumeAnswers) {
    const auto range = AndroidEngine::volumeRange("[V] will control stream=3 (STREAM_MUSIC)\n[V] will get volume\n"
                                                  "[V] volume is 5 in range [0..15]\n");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->current, 5);
    EXPECT_EQ(range->highest, 15);
    // A range with a single level leaves nothing to set, so it counts as no answer.
    EXPECT_FALSE(AndroidEngine::volumeRange("volume is 3 in range [3..3]"));
    EXPECT_FALSE(AndroidEngine::volumeRange("cmd: Can't find service: media_session"));
    // The upper bound doesn't fit in 64 bits. It must give no range instead of an exception or a
    // wrapped number.
    EXPECT_FALSE(AndroidEngine::volumeRange("volume is 1 in range [0..99999999999999999999]"));
    // The level is the percentage of the range's span, with halves rounded up: 50 % of 15 is 7.5
    // and gives 8, 10 % is 1.5 and gives 2, 3 % is 0.45 and gives 0.
    const std::pair<std::int64_t, std::int64_t> levels[] = {{50, 8}, {100, 15}, {0, 0}, {10, 2}, {3, 0}};
    for (auto [percent, level] : levels) EXPECT_EQ(AndroidEngine::volumeLevel({5, 0, 15}, percent), level) << percent;
    EXPECT_EQ(AndroidEngine::volumeLevel({0, 1, 4}, 50), 3);  // 1.5 is taken up, then the lowest added
}

TEST(AndroidEngineSystem, RadioStates) {
    using States = std::map<DeviceRadio, bool>;
    // The first line is Wi-Fi, the second Bluetooth, and the third changes how a Bluetooth 2 is
    // read: with a third line of 0 it means on, with 1 it means off. Wi-Fi counts 1 and 2 as on. A
    // null or absent value leaves the radio out of the map, so unknown is never shown as off.
    const std::pair<const char*, States> cases[] = {
        {"1\n0\n0\n", {{DeviceRadio::wifi, true}, {DeviceRadio::bluetooth, false}}},
        {"2\n2\n1\n", {{DeviceRadio::wifi, true}, {DeviceRadio::bluetooth, false}}},
        {"0\n2\n0\n", {{DeviceRadio::wifi, false}, {DeviceRadio::bluetooth, true}}},
        {"null\n1\n0\n", {{DeviceRadio::bluetooth, true}}},
        {" 1 \n\n\tnull\n", {{DeviceRadio::wifi, true}}},
        {"", {}},
        {"3\n", {{DeviceRadio::wifi, false}}},
    };
    for (const auto& [answer, states] : cases) EXPECT_EQ(AndroidEngine::radioStates(answer), states) << answer;
    // A refusal is recognised by the text printed, so each wording that a phone may use needs its
    // own row here.
    for (const char* refused : {"Unknown command 'bluetooth'", "usage: svc bluetooth", "cmd: Can't find service: x",
                                "java.lang.SecurityException", "Error: x"})
        EXPECT_TRUE(AndroidEngine::looksRefused(refused)) << refused;
    // These tools usually print nothing when they succeed, so silence must not pass for a refusal.
    EXPECT_FALSE(AndroidEngine::looksRefused(""));
    EXPECT_FALSE(AndroidEngine::looksRefused("Bluetooth enabled"));
}

TEST(AndroidEngineSystem, ProcessIDReadsTheFirstAndNeverThrows) {
    // The script matches on all of adb's arguments joined together. A package it doesn't name,
    // such as com.example.empty, falls through with no output and a successful exit, which must
    // also read as not running.
    ScriptedAndroidEngine device("case \"$*\" in *pidof*com.example.two*) echo '1234 5678';; *pidof*com.example.none*) exit 1;; esac");
    EXPECT_EQ(device.engine->processID("com.example.two"), 1234);
    EXPECT_EQ(device.engine->processID("com.example.none"), std::nullopt);
    EXPECT_EQ(device.engine->processID("com.example.empty"), std::nullopt);
    const auto before = device.calls();
    // A semicolon would start a second command in the phone's shell, so a name like this is turned
    // away before adb runs. The unchanged call count proves it.
    EXPECT_EQ(device.engine->processID("x; reboot"), std::nullopt);
    EXPECT_EQ(device.calls(), before);
}

TEST(AndroidEngineSystem, WiFiOffOverWiFiIsRefusedUnsent) {
    // The two forms a wireless serial takes: an address with a port, and the service name that
    // wireless debugging announces.
    for (const char* serial : {"192.168.1.20:5555", "adb-R5CT1-abc._adb-tls-connect._tcp"}) {
        ScriptedAndroidEngine device("echo 1", {serial});
        try {
            device.engine->setRadio(DeviceRadio::wifi, false);
            // The exception is caught by hand, since its message, code and inputSent are all
            // checked; a call that returns normally has to be reported as a failure here.
            ADD_FAILURE() << serial;
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(),
                      "Nothing was sent: Work Phone is connected over Wi-Fi: turning its Wi-Fi off would disconnect it "
                      "from Tolvane. Connect it with a USB cable first.");
            EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
            // Tells the caller that the phone is unchanged.
            EXPECT_EQ(error.inputSent(), false);
        }
        // Not even the radio's state was read: the link is judged from the serial before any adb
        // call. This must stay ahead of the setRadio call below, which does use adb.
        EXPECT_EQ(device.calls(), 0u);
        EXPECT_TRUE(device.engine->isWiFiLink());
        // Turning it on (here: finding it on) is no danger.
        EXPECT_TRUE(device.engine->setRadio(DeviceRadio::wifi, true));
    }
    // The same address-and-port form as the first serial above, but for an emulator, and it must
    // not count as a Wi-Fi link.
    ScriptedAndroidEngine emulator("printf '1\\n0\\n0\\n'", {"127.0.0.1:5555", true});
    EXPECT_FALSE(emulator.engine->isWiFiLink());
    ScriptedAndroidEngine cabled("printf '1\\n0\\n0\\n'");
    EXPECT_FALSE(cabled.engine->isWiFiLink());
    // Already on: nothing is changed.
    EXPECT_TRUE(cabled.engine->setRadio(DeviceRadio::wifi, true));
    // setRadio returns true when the radio was already as asked. It had to read the state to know
    // that, but no switching command was sent.
    EXPECT_EQ(cabled.calls("svc"), 0u);
}

TEST(AndroidEngineSystem, BluetoothFallsBackAndIsConfirmed) {
    // svc without bluetooth: the manager takes it, and the state follows.
    ScriptedAndroidEngine device(
        "state=\"$(dirname \"$0\")/bt\"\n"
        "case \"$*\" in\n"
        "  *'svc bluetooth'*) echo 'usage: svc [help|power|data|wifi|usb|nfc] ...';;\n"
        "  *bluetooth_manager*) echo 1 > \"$state\";;\n"
        "  *settings*) printf '1\\n%s\\n0\\n' \"$(cat \"$state\" 2>/dev/null || echo 0)\";;\n"
        "esac");
    // Traced through the script: the state file is missing, so Bluetooth reads 0; svc prints its
    // usage text, which looks refused; the manager then writes 1, and the next reading confirms
    // it. The result is false because the radio wasn't on beforehand.
    EXPECT_FALSE(device.engine->setRadio(DeviceRadio::bluetooth, true));
    EXPECT_EQ(device.calls("shell cmd bluetooth_manager enable"), 1u);
    EXPECT_EQ(device.engine->radios(), (std::map<DeviceRadio, bool>{{DeviceRadio::wifi, true}, {DeviceRadio::bluetooth, true}}));
}

TEST(AndroidEngineSystem, RadioThatNeverChangesFailsAfterSixSeconds) {
    // Everything but the settings query succeeds silently, so the command seems taken while
    // Bluetooth keeps reading 0. Success must therefore rest on the state read back and not on the
    // command's silence.
    ScriptedAndroidEngine device("case \"$*\" in *settings*) printf '1\\n0\\n0\\n';; esac");
    const auto start = Clock::shared()->now();
    EXPECT_EQ(plainFailure([&] { device.engine->setRadio(DeviceRadio::bluetooth, true); }),
              "Work Phone's Bluetooth is still off 6 s later.");
    const auto waited = std::chrono::duration<double>(Clock::shared()->now() - start).count();
    EXPECT_GE(waited, 6.0);
    // Leaves up to a second for the last check to end, but no more.
    EXPECT_LT(waited, 7.0);

    // Here the phone says no in words, so the error must carry that text and not the message about
    // the radio still being off.
    ScriptedAndroidEngine refusing("case \"$*\" in *svc*) echo 'Error: no wifi here';; *) printf '0\\n0\\n0\\n';; esac");
    EXPECT_EQ(plainFailure([&] { refusing.engine->setRadio(DeviceRadio::wifi, true); }),
              "Work Phone didn't take it: Error: no wifi here");
}

TEST(AndroidEngineSystem, VolumeFallsBackToTheMediaTool) {
    ScriptedAndroidEngine device(
        "case \"$*\" in\n"
        "  *media_session*) echo \"cmd: Can't find service: media_session\";;\n"
        "  *'media volume --stream 3 --get'*) echo '[v] volume is 3 in range [3..3]';;\n"
        "esac");
    // The first tool is missing, so the engine asks the second, whose range [3..3] has no room.
    // The error quotes the second answer, the last one received.
    EXPECT_EQ(plainFailure([&] { device.engine->setVolume(50); }),
              "Work Phone didn't say its volume's range: [v] volume is 3 in range [3..3]");
    // Without a usable range a percentage can't be turned into a level, so nothing may be set.
    EXPECT_EQ(device.calls("--set"), 0u);
}

TEST(AndroidEngineSystem, OnTheVirtualPhone) {
    AndroidEngineOnPhone on(AndroidEngineOnPhone::Kind::emulator);
    auto& engine = *on.engine;

    // Volume: the music stream of the phone's own state.
    EXPECT_EQ(engine.setVolume(50), "music stream 8 of 15");
    EXPECT_EQ(on.answer("settings get system volume_music_speaker"), "8");
    // Percentages outside 0 to 100 are clamped: 150 ends at the top level, 15, and -20 at 0.
    EXPECT_EQ(engine.setVolume(150), "music stream 15 of 15");
    EXPECT_EQ(engine.setVolume(-20), "music stream 0 of 15");
    EXPECT_EQ(on.answer("cmd media_session volume --stream 3 --get | grep 'volume is'"), "[V] volume is 0 in range [0..15]");

    // Radios: switched in the phone's settings, and already-there answered.
    on.answer("settings put global wifi_on 1; settings put global bluetooth_on 0; settings put global airplane_mode_on 0");
    EXPECT_EQ(engine.radios(), (std::map<DeviceRadio, bool>{{DeviceRadio::wifi, true}, {DeviceRadio::bluetooth, false}}));
    // False means that the radio had to be switched. The same call two lines on returns true,
    // because Bluetooth is on by then.
    EXPECT_FALSE(engine.setRadio(DeviceRadio::bluetooth, true));
    EXPECT_EQ(on.answer("settings get global bluetooth_on"), "1");
    EXPECT_TRUE(engine.setRadio(DeviceRadio::bluetooth, true));
    EXPECT_FALSE(engine.setRadio(DeviceRadio::wifi, false));
    EXPECT_EQ(on.answer("settings get global wifi_on"), "0");

    // Processes and the app in front.
    engine.launchApp(testAppPackage);
    EXPECT_EQ(engine.resumedPackage(), testAppPackage);
    const auto pid = engine.processID(testAppPackage);
    ASSERT_TRUE(pid);
    // Compared with the phone's own pidof, so the engine's reading is checked against an
    // independent one.
    EXPECT_EQ(std::to_string(*pid), on.answer("pidof " + testAppPackage));
    // The process id, the app flag and the package must all match on one process; matches spread
    // over several would prove nothing.
    bool listed = false;
    for (const auto& process : engine.processes())
        listed = listed || (process.pid == *pid && process.isApp && process.bundleID == testAppPackage);
    EXPECT_TRUE(listed);
    // An app started beside it runs in a process of its own, and the first
    // one goes on; a relaunch ends the app and starts it afresh, in a new
    // process.
    engine.launchApp("com.android.settings");
    const auto settings = engine.processID("com.android.settings");
    ASSERT_TRUE(settings);
    EXPECT_NE(*settings, *pid);
    EXPECT_EQ(engine.processID(testAppPackage), pid);
    // The last argument asks for a relaunch. Without it, starting an app that already runs need
    // not give it a new process.
    engine.launchApp(testAppPackage, {}, {}, true);
    const auto relaunched = engine.processID(testAppPackage);
    ASSERT_TRUE(relaunched);
    EXPECT_NE(*relaunched, *pid);
    EXPECT_EQ(engine.processID("com.android.settings"), settings);
    // Comparing whole sets shows that the process from before the relaunch is gone, and that
    // neither app has a second one left over.
    std::set<std::int64_t> apps;
    for (const auto& process : engine.processes())
        if (process.isApp && (process.bundleID == testAppPackage || process.bundleID == "com.android.settings"))
            apps.insert(process.pid);
    EXPECT_EQ(apps, (std::set<std::int64_t>{*relaunched, *settings}));
    engine.terminateApp(testAppPackage);
    EXPECT_EQ(engine.processID(testAppPackage), std::nullopt);
    // Settings still has a process, yet ending the app in front leads back to the launcher and not
    // to Settings.
    EXPECT_EQ(engine.resumedPackage(), "com.google.android.apps.nexuslauncher");
}

TEST(AndroidEngineSystem, APhoneOverWiFiKeepsItsWiFi) {
    AndroidEngineOnPhone on;
    // Wi-Fi starts on, so turning it off is a real change and can't be answered as already done.
    // The reading at the end then shows that the refusal left the phone as it was.
    on.answer("settings put global wifi_on 1");
    EXPECT_THROW(on.engine->setRadio(DeviceRadio::wifi, false), TolvaneError);
    EXPECT_EQ(on.answer("settings get global wifi_on"), "1");
}
