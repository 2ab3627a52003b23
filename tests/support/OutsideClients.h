#pragma once
// Clients written by others, run against the virtual iPhone as they run
// against a real one: Debian's libimobiledevice tools and go-ios, each a
// child of the test, reaching the device through its usbmuxd socket
// (USBMUXD_SOCKET_ADDRESS, in the form each of them reads). A tool that is
// missing fails the test: setup installs them all.
//
//   const auto info = runLibimobiledevice(phone, "ideviceinfo", {"-k", "DeviceName"});
//   EXPECT_EQ(info.end, ChildProcess::exitedWith(0));
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::testing {

// A phone whose Trust prompt goes as `trust` says.
inline VirtualIPhone::Options withTrust(VirtualIPhone::Trust trust) {
    VirtualIPhone::Options options;
    options.trust = trust;
    return options;
}

// How a tool ended and what it printed.
struct ToolRun {
    ChildProcess::End end;
    std::string output;
    std::string errors;
    bool succeeded() const { return end == ChildProcess::exitedWith(0); }
};

inline std::ostream& operator<<(std::ostream& out, const ToolRun& run) {
    return out << run.end << "\nstdout: " << run.output << "\nstderr: " << run.errors;
}

// The program of that name on PATH, where Debian's packages put it.
inline std::filesystem::path programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
            return std::filesystem::path(folder) / name;
    ADD_FAILURE() << name << " is not installed (scripts/setup installs it)";
    return "/usr/bin/" + name;
}

// go-ios as setup installs it in the source tree's Node packages.
inline std::filesystem::path goIosProgram() {
#if defined(__aarch64__)
    constexpr const char* build = "go-ios-linux-arm64_linux_arm64";
#else
    constexpr const char* build = "go-ios-linux-amd64_linux_amd64";
#endif
    auto program = sourcePath(std::string("tests/support/node/node_modules/go-ios/dist/") + build + "/ios");
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program << " is missing (scripts/setup installs it)";
    return program;
}

// Runs the program to its end (killed after two minutes, which no answer of
// the device takes, even on a loaded machine).
inline ToolRun runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    TempDir output;
    std::vector<std::string> argv{program.filename().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(program, argv, output.path());
    const auto end = child.waitForEnd(std::chrono::minutes(2));
    if (!end) {
        ADD_FAILURE() << program << " did not end";
        child.signal(SIGKILL);
        child.waitForEnd();
    }
    return {end.value_or(ChildProcess::killedBy(SIGKILL)), child.standardOutput(), child.standardError()};
}

// libusbmuxd names a Unix socket as "UNIX:<path>".
inline std::string libimobiledeviceAddress(const VirtualIPhone& phone) {
    return "UNIX:" + phone.socketPath();
}

inline ToolRun runLibimobiledevice(const VirtualIPhone& phone, const std::string& tool,
                                   std::vector<std::string> arguments) {
    ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", libimobiledeviceAddress(phone));
    arguments.insert(arguments.begin(), {"-u", phone.udid()});
    return runTool(programOnPath(tool), arguments);
}

// go-ios takes the socket's path as it is, and the device by --udid.
inline ToolRun runGoIos(const VirtualIPhone& phone, std::vector<std::string> arguments) {
    ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    arguments.push_back("--udid=" + phone.udid());
    return runTool(goIosProgram(), arguments);
}

}  // namespace tolvane::testing
