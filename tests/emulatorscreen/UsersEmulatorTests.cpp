// An emulator of the user's runs beside the tests, as one started from
// Android Studio or a shell does: on the ports adb servers look at for
// emulators, its discovery file in the user's runtime folder, its AVD in the
// user's AVD home. Neither the benchmarks' phone rig nor a test program sees
// it: the rig comes online with its own phones and lists those alone, and a
// test program started in the user's environment finds none of its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "BenchAndroid.h"
#include "ChildProcess.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/ADB.h"
#include "android/ADBServer.h"
#include "android/EmulatorEndpoint.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

constexpr const char* serialVariable = "TOLVANE_TEST_USERS_EMULATOR";

// The user's emulator of the machine's AVD, on the first free pair of the
// ports a real one takes (5554 and up).
struct UsersEmulator {
    EmulatorMachine machine;
    std::optional<StandInEmulator> emulator;

    UsersEmulator() {
        machine.writeAVD();
        ScopedEnv ports("TOLVANE_EMULATOR_PORTS", nullptr);
        emulator.emplace(machine, "Pixel_9_API_35", false);
    }
};

// What the app would find of an emulator in this process's environment: its
// discovery file, and its serial in adb's list. The app follows an emulator
// of adb's list to the process on its console port (and so to its files and
// the server file beside its program); one that adb doesn't list it never
// asks about.
void expectNothingOf(const std::string& serial) {
    const auto folders = EmulatorEndpoint::discoveryFolders(AndroidSDK::locate().avdHome);
    EXPECT_TRUE(EmulatorEndpoint::running(folders).empty()) << ::testing::PrintToString(folders);
    std::vector<ADBDevice> listed;
    try {
        listed = ADB::listDevices(ADBServer::current()).value_or(listed);
    } catch (const std::exception&) {
        // An adb port that turns every client away lists nothing.
    }
    for (const auto& device : listed) EXPECT_NE(device.serial, serial);
}

}  // namespace

TEST(TheUsersEmulator, TheBenchmarksPhoneRigComesOnlineWithItsOwnPhonesAlone) {
    UsersEmulator users;
    const auto console = users.emulator->consolePort();
    ASSERT_TRUE(console >= 5554 && console <= 5584) << console;
    // A benchmark run by hand starts from the user's environment, where adb
    // servers look for emulators; the rig's changes go with the test.
    std::vector<std::unique_ptr<ScopedEnv>> restored;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "ANDROID_AVD_HOME", "ANDROID_ADB_SERVER_PORT",
                             "ANDROID_ADB_SERVER_ADDRESS", "ADB_SERVER_SOCKET"})
        if (const char* value = std::getenv(name)) restored.push_back(std::make_unique<ScopedEnv>(name, std::string(value)));
        else restored.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    ScopedEnv scanning("ADB_EMU", nullptr);

    bench::AndroidRig rig(2);
    auto listed = ADB::listDevices(ADBServer::current()).value_or(std::vector<ADBDevice>{});
    std::vector<std::string> serials;
    for (const auto& device : listed) serials.push_back(device.serial);
    std::sort(serials.begin(), serials.end());
    auto own = rig.serials;
    std::sort(own.begin(), own.end());
    EXPECT_EQ(serials, own);
    expectNothingOf(users.emulator->serial());
}

// The helper case: run only as the test program of the case below, in the
// user's environment, with the user's emulator's serial.
TEST(TheUsersEmulator, DISABLED_LooksForItsFiles) {
    const char* serial = std::getenv(serialVariable);
    ASSERT_TRUE(serial);
    expectNothingOf(serial);
}

TEST(TheUsersEmulator, ATestProgramStartedInTheUsersEnvironmentFindsNoneOfItsFiles) {
    UsersEmulator users;
    // The emulator is found in that environment as it stands.
    ASSERT_TRUE(EmulatorEndpoint::forSerial(users.emulator->serial(),
                                            EmulatorEndpoint::discoveryFolders(users.machine.avdHome())));
    ScopedEnv serial(serialVariable, users.emulator->serial());
    TempDir output;
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    ChildProcess test(program, {program.string(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=TheUsersEmulator.DISABLED_LooksForItsFiles"},
                      output.path());
    const auto end = test.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (ChildProcess::End{true, 0})) << test.standardOutput() << test.standardError();
}
