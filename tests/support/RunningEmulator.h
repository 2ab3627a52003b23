#pragma once
// What a running emulator leaves for the system to find, played by the
// test's own children: a process whose program is named like the
// emulator's, its discovery file, and its registration with the real adb
// server as an emulator (the server then reaches the adb port and lists
// "emulator-<adb port - 1>"). The virtual phone can be that adb port.
//
//   EmulatorLikeProcess emulator;
//   writeDiscoveryFile(folder, emulator.pid(), {{"avd.id", "Pixel_9"}, {"port.serial", "5554"}});
//   auto serial = registerEmulatorWithADB(adb, phone.port());
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "VirtualAndroidPhone.h"
#include "android/ADBServer.h"

namespace tolvane::testing {

// A copy of sleep under the emulator program's name, running until the
// object goes or end() is called.
class EmulatorLikeProcess {
public:
    explicit EmulatorLikeProcess(const std::string& programName = "qemu-system-x86_64") {
        const std::filesystem::path sleep = std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
        program_ = folder_ / programName;
        std::filesystem::copy_file(sleep, program_);
        child_ = std::make_unique<ChildProcess>(program_, std::vector<std::string>{programName, "600"}, output_.path());
        // The spawn returns as the program replaces the child, a moment
        // before the system shows the new program's arguments and
        // environment, which read empty till then; what the app reads of a
        // running emulator is there by the time it looks.
        const auto shown = [pid = child_->pid()](const char* what) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/" + what);
            return file.get() != std::ifstream::traits_type::eof();
        };
        if (!waitUntil([&] { return shown("cmdline") && shown("environ"); }, std::chrono::seconds(30)))
            throw std::runtime_error("the emulator-like process never showed its arguments and environment");
    }
    pid_t pid() const { return child_->pid(); }
    // Kills the process and reaps it: its id names no process afterwards.
    void end() {
        if (!child_) return;
        child_->signal(SIGKILL);
        child_->waitForEnd(std::chrono::seconds(30));
    }

private:
    TempDir folder_;
    TempDir output_;
    std::filesystem::path program_;
    std::unique_ptr<ChildProcess> child_;
};

// "pid_<pid>.ini" in the folder with the values as key=value lines.
inline std::filesystem::path writeDiscoveryFile(const std::filesystem::path& folder, pid_t pid,
                                                const std::map<std::string, std::string>& values) {
    std::filesystem::create_directories(folder);
    std::string text;
    for (const auto& [key, value] : values) text += key + "=" + value + "\n";
    const auto file = folder / ("pid_" + std::to_string(pid) + ".ini");
    writeFile(file, text);
    return file;
}

// Tells the adb server that an emulator's adb port is `adbPort`, as a
// starting emulator does ("host:emulator:<port>", which the server doesn't
// answer), and waits until the server lists it. Returns its serial.
inline std::string registerEmulatorWithADB(const AdbServerProcess& server, std::uint16_t adbPort,
                                           const std::string& state = "device") {
    if (!ADB::announceEmulator(adbPort, {"127.0.0.1", server.port()}))
        throw std::runtime_error("the adb server takes no connection");
    const auto serial = "emulator-" + std::to_string(adbPort - 1);
    EXPECT_TRUE(waitUntil([&] { return server.stateOf(serial) == state; }, std::chrono::seconds(30)))
        << "adb lists " << serial << " as '" << server.stateOf(serial) << "'";
    return serial;
}

}  // namespace tolvane::testing
