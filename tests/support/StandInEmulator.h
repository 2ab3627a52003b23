#pragma once
// The stand-in Android SDK (build/bin/android-sdk) with Debian's real adb
// server on a private port, and emulators of it as children of the test.
//
//   EmulatorMachine machine;              // the environment of one test
//   machine.writeAVD();                   // "Pixel 9 API 35"
//   StandInEmulator emulator(machine);    // runs it; waits until adb lists it
//   machine.adb.run({"-s", emulator.serial(), "emu", "avd", "name"});
//
// The machine points this process's environment at a home of its own (HOME,
// the caches, the emulators' discovery folder, the AVD home), at the SDK
// (ANDROID_HOME) and at the adb server, so the framework and the emulators it
// starts find all of them as on a user's machine; emulators take console
// ports the system picks, clear of those adb servers scan for emulators.
// Tests that use it link ts_emulator.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StandInAVD.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/AVDFiles.h"

namespace tolvane::testing {

// The stand-in SDK's root.
inline std::filesystem::path standInSDK() { return binPath("android-sdk"); }

class EmulatorMachine {
public:
    EmulatorMachine() {
        std::filesystem::create_directories(avdHome());
        std::filesystem::create_directories(dir_ / "cache");
        std::filesystem::create_directories(dir_ / "run");
    }

    std::filesystem::path avdHome() const { return dir_ / "home/.android/avd"; }
    std::filesystem::path discoveryFolder() const { return dir_ / "run/avd/running"; }
    std::filesystem::path cache() const { return dir_ / "cache"; }
    // The emulator's log as the lifecycle writes it.
    std::filesystem::path logOf(const std::string& avd) const { return cache() / "Tolvane/Emulators" / (avd + ".log"); }

    // Writes an AVD of the stand-in SDK's system image; its folder.
    std::filesystem::path writeAVD(const emulator::StandInAVD& avd = {}) const {
        return emulator::writeAVD(avdHome(), avd);
    }

    AdbServerProcess adb;

private:
    TempDir dir_;
    ScopedEnv home_{"HOME", adb.home().string()};
    ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").string()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
    ScopedEnv avds_{"ANDROID_AVD_HOME", (dir_ / "home/.android/avd").string()};
    ScopedEnv userHome_{"ANDROID_USER_HOME", nullptr};
    ScopedEnv sdk_{"ANDROID_HOME", standInSDK().string()};
    ScopedEnv sdkRoot_{"ANDROID_SDK_ROOT", nullptr};
    ScopedEnv socket_{"ADB_SERVER_SOCKET", nullptr};
    ScopedEnv address_{"ANDROID_ADB_SERVER_ADDRESS", nullptr};
    ScopedEnv port_{"ANDROID_ADB_SERVER_PORT", std::to_string(adb.port())};
    ScopedEnv ports_{"TOLVANE_EMULATOR_PORTS", "system"};
};

// One emulator of the machine's SDK, started as the app starts it (hidden
// window, host GPU, gRPC token) unless told other flags; ended with SIGTERM
// by the object when it still runs.
class StandInEmulator {
public:
    static std::vector<std::string> appsFlags() { return {"-qt-hide-window", "-gpu", "host", "-grpc-use-token"}; }

    // `discoveryFolder`: where it writes its discovery file when its
    // environment (set around the construction) names another than the
    // machine's.
    explicit StandInEmulator(EmulatorMachine& machine, const std::string& avd = "Pixel_9_API_35",
                             bool waitForADB = true, const std::vector<std::string>& flags = appsFlags(),
                             std::optional<std::filesystem::path> discoveryFolder = std::nullopt)
        : machine_(machine), discoveryFolder_(discoveryFolder.value_or(machine.discoveryFolder())) {
        std::vector<std::string> arguments{"emulator", "-avd", avd};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        process_ = std::make_unique<ChildProcess>(standInSDK() / "emulator/emulator", arguments, output_.path());
        const auto file = discoveryFile();
        if (!waitUntil([&] { return std::filesystem::exists(file); }, std::chrono::seconds(60)))
            throw std::runtime_error("the emulator wrote no discovery file: " + process_->standardError());
        const auto values = AVDFiles::readINI(file).value_or(AVDFiles::Values{});
        console_ = std::stoi(values.at("port.serial"));
        if (waitForADB && !waitUntil([&] { return machine_.adb.stateOf(serial()) == "device"; }, std::chrono::seconds(60)))
            throw std::runtime_error("adb doesn't list " + serial());
    }
    ~StandInEmulator() {
        if (!process_->waitForEnd(std::chrono::milliseconds(0))) {
            process_->signal(SIGTERM);
            process_->waitForEnd(std::chrono::seconds(30));
        }
    }

    int consolePort() const { return console_; }
    std::string serial() const { return "emulator-" + std::to_string(console_); }
    std::filesystem::path discoveryFile() const {
        return discoveryFolder_ / ("pid_" + std::to_string(process_->pid()) + ".ini");
    }
    ChildProcess& process() { return *process_; }
    // Waits until "getprop sys.boot_completed" answers 1.
    bool waitForBoot(std::chrono::seconds limit = std::chrono::seconds(60)) const {
        return waitUntil(
            [&] { return machine_.adb.run({"-s", serial(), "shell", "getprop", "sys.boot_completed"}, 10).out == "1\n"; },
            limit);
    }

private:
    EmulatorMachine& machine_;
    std::filesystem::path discoveryFolder_;
    TempDir output_;
    std::unique_ptr<ChildProcess> process_;
    int console_ = 0;
};

}  // namespace tolvane::testing
