// The Android device source against Debian's real adb server and four
// virtual phones: one full refresh (the device list and every phone's
// details, a fresh source each time), the refresh the 2-second cadence
// repeats (details cached), and one `adb shell` round trip through our
// runner beside the same command spawned by hand.
//
//   scripts/build-release AndroidBench tolvane-androiddevice && build-release/bin/AndroidBench
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "android/ADB.h"
#include "android/ADBAndroidSource.h"
#include "android/ADBServer.h"
#include "foundation/Shell.h"
#include "foundation/UserDefaults.h"

extern char** environ;

namespace tolvane {
namespace {

constexpr const char* adbPath = "/usr/bin/adb";
constexpr int phoneCount = 4;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::filesystem::path binFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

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

int freePort() {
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

// The adb server and the phones, made once for all benchmarks.
struct Rig {
    std::filesystem::path home;
    std::unique_ptr<Child> server;
    std::vector<std::unique_ptr<Child>> phones;
    std::vector<std::string> serials;
    AndroidSDK sdk;

    Rig() {
        home = std::filesystem::temp_directory_path() / ("tolvane-android-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        const auto port = std::to_string(freePort());
        ::setenv("ANDROID_ADB_SERVER_PORT", port.c_str(), 1);
        server = std::make_unique<Child>(adbPath, std::vector<std::string>{"adb", "-P", port, "nodaemon", "server"}, false);
        sdk.adb = adbPath;
        for (int i = 0; i < 200 && !ADB::listDevices(ADBServer::current()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < phoneCount; ++i) {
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
            for (const auto& d : devices) online += d.isOnline();
            if (online == phoneCount) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        fail("the phones never came online");
    }
    ~Rig() {
        phones.clear();
        server.reset();
        std::error_code error;
        std::filesystem::remove_all(home, error);
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

std::shared_ptr<ADBAndroidSource> source() {
    ADBAndroidSource::Environment environment;
    environment.defaults = UserDefaults::inMemory();
    return ADBAndroidSource::create(nullptr, environment);
}

void BM_AndroidFullRefresh(benchmark::State& state) {
    rig();
    for (auto _ : state) {
        auto list = source()->list();
        if (list.phones.size() != phoneCount || !list.phones.front().model) state.SkipWithError("details missing");
    }
}
BENCHMARK(BM_AndroidFullRefresh)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_AndroidCachedRefresh(benchmark::State& state) {
    rig();
    auto cached = source();
    cached->list();
    for (auto _ : state) benchmark::DoNotOptimize(cached->list());
}
BENCHMARK(BM_AndroidCachedRefresh)->Unit(benchmark::kMillisecond);

void BM_ShellThroughOurRunner(benchmark::State& state) {
    auto& r = rig();
    for (auto _ : state) benchmark::DoNotOptimize(ADB::shell(r.serials.front(), "true", r.sdk, 30));
}
BENCHMARK(BM_ShellThroughOurRunner)->Unit(benchmark::kMillisecond);

void BM_ShellByHand(benchmark::State& state) {
    auto& r = rig();
    for (auto _ : state) {
        Child child(adbPath, {"adb", "-s", r.serials.front(), "shell", "true"}, false);
        ::waitpid(child.pid, nullptr, 0);
        child.pid = -1;
    }
}
BENCHMARK(BM_ShellByHand)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
