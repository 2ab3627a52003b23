// The stand-in SDK's emulator as the system relies on it: its console
// through Debian's adb, its refusal of a locked AVD, the files it keeps
// while it runs and removes as it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "EmulatorConsole.h"
#include "StandInEmulator.h"
#include "TestSupport.h"
#include "android/AVDFiles.h"
#include "android/EmulatorEndpoint.h"
#include "androidengine/EmulatorScreen.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST(StandInEmulatorConsole, CommandsWaitForTheTokenAndCheckTheirArguments) {
    std::vector<std::string> seen;
    emulator::ConsoleHandlers handlers;
    handlers.avdName = "Pixel_9_API_35";
    handlers.token = "s3cret";
    handlers.tokenFile = "/home/u/.emulator_console_auth_token";
    handlers.geoFix = [&](double lon, double lat, std::optional<double> alt) {
        seen.push_back(fmt::format("geo {} {} {}", lon, lat, alt ? std::to_string(*alt) : "-"));
    };
    handlers.acceleration = [&](std::array<double, 3> a) { seen.push_back(fmt::format("acc {} {} {}", a[0], a[1], a[2])); };
    emulator::ConsoleSession session(handlers);
    EXPECT_NE(session.greeting().find("Authentication required"), std::string::npos);
    EXPECT_TRUE(session.greeting().ends_with("OK\r\n"));

    const std::vector<std::pair<std::string, std::string>> script{
        {"avd name", "KO: unknown command, try 'help'\r\n"},
        {"auth wrong", "KO: authentication token does not match ~/.emulator_console_auth_token\r\n"},
        {"kill", "KO: unknown command, try 'help'\r\n"},
        {"auth s3cret", "Android Console: type 'help' for a list of commands\r\nOK\r\n"},
        {"avd name", "Pixel_9_API_35\r\nOK\r\n"},
        {"geo fix -122.084 37.422", "OK\r\n"},
        {"geo fix -122.084 37.422 12.5", "OK\r\n"},
        {"geo fix west 37.422", "KO: argument 'west' is not a number\r\n"},
        {"geo fix 200 37", "KO: the coordinates are out of range\r\n"},
        {"geo fix 1", "KO: not enough arguments: see 'help geo fix' for details\r\n"},
        {"sensor get acceleration", "acceleration = 0:9.80665:0\r\nOK\r\n"},
        {"sensor set acceleration 0:9.81:0.5", "OK\r\n"},
        {"sensor set acceleration 0:9.81", "KO: Invalid sensor values\r\n"},
        {"sensor set acceleration a:b:c", "KO: Invalid sensor values\r\n"},
        {"rotate everything", "KO: unknown command, try 'help'\r\n"},
    };
    for (const auto& [line, reply] : script) {
        const auto answer = session.answer(line);
        EXPECT_EQ(answer.text, reply) << line;
        EXPECT_FALSE(answer.close) << line;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"geo -122.084 37.422 -", "geo -122.084 37.422 12.500000", "acc 0 9.81 0.5"}));
    const auto kill = session.answer("kill");
    EXPECT_EQ(kill.text, "OK: killing emulator, bye bye\r\n");
    EXPECT_TRUE(kill.close && kill.kill);
    EXPECT_TRUE(session.answer("quit").close);
    EXPECT_FALSE(session.answer("quit").kill);
}

TEST(StandInEmulatorConsole, AnEmptyTokenFileTurnsAuthenticationOff) {
    TempDir home;
    const auto file = (home / ".emulator_console_auth_token").string();
    const auto made = emulator::consoleToken(file);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 24u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(emulator::consoleToken(file), made);
    writeFile(file, "  \n");
    EXPECT_EQ(emulator::consoleToken(file), std::nullopt);
}

TEST(StandInEmulator, ItsConsoleAnswersAdbsEmuCommandsAndMovesThePhone) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    StandInEmulator emulator(machine);
    const auto serial = emulator.serial();

    const auto name = machine.adb.run({"-s", serial, "emu", "avd", "name"});
    EXPECT_EQ(name.status, 0) << name.err;
    EXPECT_EQ(name.out, "Pixel_9_API_35\r\nOK\r\n");

    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "geo", "fix", "-122.084", "37.422", "12"}).out, "OK\r\n");
    const auto location = machine.adb.run({"-s", serial, "shell", "dumpsys", "location"}).out;
    EXPECT_NE(location.find("last location=Location[gps 37.422000,-122.084000 hAcc=5.0 alt=12]"), std::string::npos)
        << location;
    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "sensor", "set", "acceleration", "0:9.81:0"}).out, "OK\r\n");
    const auto state = nlohmann::json::parse(readFile(folder / "phone/state.json"));
    EXPECT_EQ(state.at("acceleration"), nlohmann::json::parse("[0.0, 9.81, 0.0]"));
    EXPECT_EQ(machine.adb.run({"-s", serial, "emu", "sensor", "get", "acceleration"}).out,
              "acceleration = 0:9.81:0\r\nOK\r\n");

    // The phone is of the AVD's make.
    EXPECT_EQ(machine.adb.run({"-s", serial, "shell", "wm", "size"}).out, "Physical size: 1080x2424\n");
    EXPECT_TRUE(emulator.waitForBoot());
}

TEST(StandInEmulator, ItRefusesASecondStartOfItsAVDAndCleansUpOnTermination) {
    EmulatorMachine machine;
    emulator::StandInAVD avd;
    avd.width = 1200;
    avd.height = 1920;
    avd.density = 320;
    avd.gpuMode = "lavapipe";
    const auto folder = machine.writeAVD(avd);
    StandInEmulator first(machine);
    EXPECT_EQ(AVDFiles::runningPID(folder), first.process().pid());
    EXPECT_EQ(AVDFiles::runningGPUMode(folder), "host");
    EXPECT_EQ(machine.adb.run({"-s", first.serial(), "shell", "wm", "size"}).out, "Physical size: 1200x1920\n");

    TempDir output;
    ChildProcess second(standInSDK() / "emulator/emulator", {"emulator", "-avd", "Pixel_9_API_35"}, output.path());
    EXPECT_EQ(second.waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(1));
    EXPECT_NE(second.standardError().find("ERROR   | Running multiple emulators with the same AVD"), std::string::npos)
        << second.standardError();
    EXPECT_EQ(AVDFiles::runningPID(folder), first.process().pid());

    first.process().signal(SIGTERM);
    EXPECT_EQ(first.process().waitForEnd(std::chrono::seconds(30)), ChildProcess::exitedWith(0));
    EXPECT_FALSE(std::filesystem::exists(first.discoveryFile()));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini.lock"));
    EXPECT_FALSE(std::filesystem::exists(folder / "hardware-qemu.ini"));
    EXPECT_TRUE(waitUntil([&] { return machine.adb.stateOf(first.serial()).empty(); }, std::chrono::seconds(30)));
}

TEST(StandInEmulator, ALockLeftByAProcessThatIsGoneIsTakenOver) {
    EmulatorMachine machine;
    const auto folder = machine.writeAVD();
    // The process id of a child that has ended and been reaped.
    TempDir output;
    ChildProcess gone("/bin/true", {"true"}, output.path());
    ASSERT_TRUE(gone.waitForEnd());
    writeFile(folder / "hardware-qemu.ini.lock", std::to_string(gone.pid()) + "\n");
    StandInEmulator emulator(machine);
    EXPECT_EQ(AVDFiles::runningPID(folder), emulator.process().pid());
}

TEST(StandInEmulator, WithoutATokenItsScreenTakesJWTsSignedByKeysPlacedInItsFolder) {
    EmulatorMachine machine;
    machine.writeAVD();
    StandInEmulator emulator(machine, "Pixel_9_API_35", true, {"-qt-hide-window"});
    const auto endpoint = EmulatorEndpoint::forSerial(emulator.serial(), machine.discoveryFolder());
    ASSERT_TRUE(endpoint);
    ASSERT_TRUE(std::holds_alternative<EmulatorEndpoint::JWT>(endpoint->auth));
    EmulatorScreen screen(machine.discoveryFolder());
    std::atomic<int> frames{0};
    screen.start(emulator.serial(), [&](const EmulatorFrame& frame) { frames += frame.picture ? 1 : 0; },
                 [](const std::string&) {});
    EXPECT_TRUE(waitUntil([&] { return frames > 0; }, std::chrono::seconds(30)));
    screen.stop();
}
