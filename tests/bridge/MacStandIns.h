#pragma once
// The Mac's tools as the bridge's CoreDevice side runs them, played by the
// stand-ins (xcrun's devicectl, launchctl, netstat, log) over a Mac state
// folder of the test's own, and small servers on ::1 that answer a
// connection the way a port that isn't RSD does.
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "Callbacks.h"
#include "CoreDeviceTools.h"
#include "TestSupport.h"
#include "appledevice/DeviceState.h"
#include "appledevice/NetworkFace.h"
#include "appledevice/TunnelServices.h"
#include "macstate/MacState.h"
#include "platform/ProcessList.h"
#include "Deadlines.h"

namespace tolvane::testing {

// A process's arguments joined by blanks; empty once it is gone.
inline std::string commandLineOf(std::int32_t pid) {
    std::string line;
    for (const auto& argument : ProcessList::machine().arguments(pid).value_or(std::vector<std::string>{}))
        line += (line.empty() ? "" : " ") + argument;
    return line;
}

// A holder's devicectl outlives its shell for up to 2 seconds, and would
// meanwhile show to any ps on the machine as a leftover holder (parent 1):
// the test process becomes the reaper of its orphaned descendants, and
// waits for those still ending before it goes on.
struct OrphanKeeper {
    OrphanKeeper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphanKeeper() {
        waitUntil([] { return orphanedObservers() == 0; }, std::chrono::seconds(60));
    }
    // Our adopted children that observe devicectl's notifications and still run.
    static int orphanedObservers() {
        int found = 0;
        for (const auto& process : ProcessList::machine().all().value_or(std::vector<ProcessInfo>{}))
            // An observer that has ended and waits to be reaped counts as gone.
            if (process.parentPid == ::getpid() && ProcessList::machine().start(process.pid) &&
                commandLineOf(process.pid).find(" notification observe ") != std::string::npos)
                ++found;
        return found;
    }
};

// TOLVANE_XCRUN for the object's lifetime, with the bridge's devicectl looked
// up again through it as it begins and ends: the process keeps the first
// devicectl it finds, and a test would otherwise go on with an earlier one's.
class ScopedXcrun {
public:
    explicit ScopedXcrun(const std::string& path) : variable_("TOLVANE_XCRUN", path) {
        bridge::coredevice::forgetDevicectlForTesting();
    }
    ~ScopedXcrun() { bridge::coredevice::forgetDevicectlForTesting(); }
    ScopedXcrun(const ScopedXcrun&) = delete;
    ScopedXcrun& operator=(const ScopedXcrun&) = delete;

private:
    ScopedEnv variable_;
};

// A shell script the test writes, to run as a real child; its path.
inline std::string writeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
}

struct MacStandIns {
    OrphanKeeper orphans;
    TempDir folder;
    ScopedEnv state{"TOLVANE_MAC_STATE", (folder.path() / "mac").string()};
    ScopedEnv simulators{"TOLVANE_SIM_HOME", (folder.path() / "simulators").string()};
    ScopedXcrun xcrun{binPath("xcrun").string()};
    ScopedEnv launchctl{"TOLVANE_LAUNCHCTL", binPath("launchctl").string()};
    ScopedEnv netstat{"TOLVANE_NETSTAT", binPath("netstat").string()};
    ScopedEnv log{"TOLVANE_LOG", binPath("log").string()};
    // The bridge's remote-pairing identities: none unless a test saves one.
    ScopedEnv pairings{"TOLVANE_RP_DIR", (folder.path() / "remotepairing").string()};

    std::filesystem::path mac() const { return folder.path() / "mac"; }
    std::string devicectl() const { return binPath("devicectl").string(); }
    // A fault file of macstate/MacState.h ("launchd/refuse-submit", ...).
    void fault(const std::string& name, const std::string& text = "") const { writeFile(mac() / name, text); }
    // The launchd jobs still recorded.
    std::vector<std::string> jobs() const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(mac() / "launchd", error))
            if (file.path().extension() == ".json") out.push_back(file.path().stem().string());
        return out;
    }
    // A device record as a network face writes it; `pid` must be alive.
    void device(const std::string& udid, std::uint16_t rsdPort, const std::string& deviceType = "iPhone",
                pid_t pid = ::getpid()) const {
        auto text = nlohmann::json{{"udid", udid},
                                   {"identifier", "5F1A07D8-0C5E-4C45-9D9F-" + udid.substr(udid.size() - 12)},
                                   {"name", "iPhone"},
                                   {"deviceType", deviceType},
                                   {"pairingState", "paired"},
                                   {"transportType", "localNetwork"},
                                   {"tunnelAddress", "::1"},
                                   {"rsdPort", rsdPort},
                                   {"pid", pid}}
                        .dump();
        writeFile(mac() / "coredevice" / (udid + ".json"), text);
    }
    // Marks the device's tunnel held, as a live observer does.
    void hold(const std::string& udid) const {
        writeFile(mac() / "coredevice" / (udid + ".holders") / std::to_string(::getpid()), "test\n");
    }
    // One line of remotepairingd's log, `age` seconds old.
    void logged(const std::string& message, double age = 0) const {
        auto line = nlohmann::json{{"time", standin::mac::now() - age},
                                   {"process", "remotepairingd"},
                                   {"pid", 401},
                                   {"subsystem", "com.apple.dt.remotepairing:tunnel"},
                                   {"message", message}};
        std::filesystem::create_directories(mac() / "log");
        auto path = mac() / "log" / "lines.jsonl";
        std::string all;
        std::error_code error;
        if (std::filesystem::exists(path, error)) all = readFile(path);
        writeFile(path, all + line.dump() + "\n");
    }
};

// A virtual iPhone hosted in the test with its network face: its RSD
// answers on ::1, and the Mac state folder describes it.
struct HostedFace {
    TempDir home;
    appledevice::DeviceState state{appledevice::DeviceHome(home.path() / "iphone"), appledevice::DeviceIdentity{}};
    appledevice::NetworkFace face;
    explicit HostedFace(const MacStandIns& mac) : face(state, mac.mac()) {}
    std::string udid() const { return state.identity().udid; }
    std::uint16_t rsdPort() const { return face.services().rsdPort(); }
};

// The log lines a Callbacks handle carries, from any thread.
struct LoggedLines {
    std::shared_ptr<bridge::CallbackTarget> target = std::make_shared<bridge::CallbackTarget>();
    bridge::Callbacks callbacks{target};
    std::mutex mutex;
    std::vector<std::string> lines;
    static void record(void* ctx, uint32_t kind, int64_t, const char* text) {
        auto* self = static_cast<LoggedLines*>(ctx);
        std::lock_guard lock(self->mutex);
        if (kind == TB_EVENT_LOG) self->lines.emplace_back(text);
    }
    LoggedLines() {
        target->ctx = this;
        target->event = record;
    }
    bool saw(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // How many lines begin with `prefix`.
    std::size_t count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
    }
    std::string shown() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& line : lines) out += line + "\n";
        return out;
    }
};

// A TCP server on ::1 at a port the system picks, answering each
// connection on its own thread until it goes.
class Ipv6Server {
public:
    enum class Answer { closeAtOnce, silence, garbage };
    explicit Ipv6Server(Answer answer) : answer_(answer) {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin6_port);
        thread_ = EndingThread([this] { serve(); });
    }
    ~Ipv6Server() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::close(fd);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        for (;;) {
            int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++accepted_;
            if (answer_ == Answer::closeAtOnce) {
                // Reset, whether or not the client's first bytes have come:
                // a plain close before they arrive ends with an orderly
                // close instead, which the search tells apart.
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(fd);
                continue;
            }
            if (answer_ == Answer::garbage) {
                static const char junk[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n0123456789abcdef0123456789";
                [[maybe_unused]] auto sent = ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
            }
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
        }
    }
    Answer answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    EndingThread thread_;
    std::mutex mutex_;
    std::vector<int> open_;
};

// A port on ::1 that refuses connections: bound, never listening.
class RefusedPort {
public:
    RefusedPort() {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin6_port);
    }
    ~RefusedPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tolvane::testing
