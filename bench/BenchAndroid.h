#pragma once
// What the Android benchmarks share: Debian's real adb server on a private
// port with a home of its own in a temporary folder, and virtual phones
// (the device program built beside the benchmark) connected to it over
// loopback.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "android/ADB.h"
#include "android/ADBServer.h"
#include "android/UIAutomatorTree.h"
#include "platform/Shell.h"

extern char** environ;

namespace tolvane::bench {

// The frame, in screen pixels, of the element with this resource id in a
// UI Automator dump; none when no element has it.
inline std::optional<Rect> elementFrame(std::string_view xml, const std::string& resourceId) {
    const auto parsed = UIAutomatorTree::parse(xml);
    for (const auto& element : parsed.elements) {
        const auto id = element.attributes.find("resource-id");
        const auto bounds = element.attributes.find("bounds");
        if (id == element.attributes.end() || id->second != resourceId || bounds == element.attributes.end()) continue;
        if (auto frame = UIAutomatorTree::frame(bounds->second, 1)) return *frame;
    }
    return std::nullopt;
}

inline constexpr const char* adbPath = "/usr/bin/adb";

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

inline std::filesystem::path binFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// A child whose standard output goes to a pipe we read lines from.
struct Child {
    pid_t pid = -1;
    int out = -1;

    Child(const std::string& path, const std::vector<std::string>& words, bool captureOutput) {
        int pipeEnds[2] = {-1, -1};
        if (captureOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureOutput) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) fail("spawn " + path);
        posix_spawn_file_actions_destroy(&actions);
        if (captureOutput) {
            ::close(pipeEnds[1]);
            out = pipeEnds[0];
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::string line() {
        std::string text;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
    }
};

inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The adb server and `count` phones, online when the constructor returns.
// HOME and XDG_CONFIG_HOME point into the temporary folder, so neither the
// server's keys nor the app's settings touch the user's; so do the
// emulators' runtime folder and AVD home, so no emulator of the user's is
// found through its files. The server looks for no emulators on the ports
// the user's listen on (ADB_EMU=0), and the rig waits for its own phones
// alone, whatever else a server lists.
struct AndroidRig {
    std::filesystem::path home;
    std::unique_ptr<Child> server;
    std::vector<std::unique_ptr<Child>> phones;
    std::vector<std::string> serials;  // "127.0.0.1:<port>"
    AndroidSDK sdk;

    explicit AndroidRig(int count) {
        home = std::filesystem::temp_directory_path() / ("tolvane-android-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / "run");
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home / "avd");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        ::setenv("ANDROID_AVD_HOME", (home / "avd").c_str(), 1);
        ::setenv("ADB_EMU", "0", 1);
        ::unsetenv("ANDROID_ADB_SERVER_ADDRESS");
        ::unsetenv("ADB_SERVER_SOCKET");
        const auto port = std::to_string(freePort());
        ::setenv("ANDROID_ADB_SERVER_PORT", port.c_str(), 1);
        server = std::make_unique<Child>(adbPath, std::vector<std::string>{"adb", "-P", port, "nodaemon", "server"}, false);
        sdk.adb = adbPath;
        for (int i = 0; i < 200 && !ADB::listDevices(ADBServer::current()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < count; ++i) {
            const auto folder = home / ("phone" + std::to_string(i));
            phones.push_back(std::make_unique<Child>(
                (binFolder() / "tolvane-androiddevice").string(),
                std::vector<std::string>{"tolvane-androiddevice", "--listen", "127.0.0.1:0", "--home", folder.string(),
                                         "--serial", "BENCH" + std::to_string(i)},
                true));
            auto ready = phones.back()->line();
            if (!ready.starts_with("ready ")) fail("a phone did not start");
            serials.push_back(ready.substr(6));
            ADB::run({"connect", serials.back()}, std::nullopt, sdk, 30);
        }
        for (int i = 0; i < 400; ++i) {
            auto devices = ADB::listDevices(ADBServer::current()).value_or(std::vector<ADBDevice>{});
            int online = 0;
            for (const auto& d : devices)
                online += d.isOnline() && std::find(serials.begin(), serials.end(), d.serial) != serials.end();
            if (online == count) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        fail("the phones never came online");
    }
    ~AndroidRig() {
        phones.clear();
        server.reset();
        std::error_code error;
        std::filesystem::remove_all(home, error);
    }
    AndroidRig(const AndroidRig&) = delete;
    AndroidRig& operator=(const AndroidRig&) = delete;

    // `adb shell` on the phone: its output; throws when the command fails.
    std::string shell(std::size_t phone, const std::string& command) const {
        return ADB::shell(serials.at(phone), command, sdk, 30);
    }
};

}  // namespace tolvane::bench
