#include "android/ADBLocalNetwork.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "android/ADB.h"
#include "android/ADBServer.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "logging/Log.h"

namespace tolvane {
namespace {

using Steady = std::chrono::steady_clock;

// Waits on the socket until it connects, fails or the deadline passes.
ADBLocalNetwork::Reach attempt(const addrinfo& address, Steady::time_point deadline) {
    int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ADBLocalNetwork::Reach::unreachable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
    if (result == 0) return ADBLocalNetwork::Reach::reached;
    if (errno == ECONNREFUSED) return ADBLocalNetwork::Reach::reached;
    if (errno != EINPROGRESS) return ADBLocalNetwork::Reach::unreachable;
    while (true) {
        this_task::checkCancellation();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return ADBLocalNetwork::Reach::unreachable;
        pollfd pfd{fd, POLLOUT, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR) return ADBLocalNetwork::Reach::unreachable;
        if (ready <= 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0 || error == ECONNREFUSED) return ADBLocalNetwork::Reach::reached;
        return ADBLocalNetwork::Reach::unreachable;
    }
}

}  // namespace

std::string ADBLocalNetwork::Turns::run(const std::function<std::string()>& operation) {
    std::unique_lock guard(mutex);
    const auto ticket = nextTicket++;
    turn.wait(guard, [&] { return serving == ticket; });
    guard.unlock();
    struct Next {
        Turns& turns;
        ~Next() {
            std::lock_guard guard(turns.mutex);
            ++turns.serving;
            turns.turn.notify_all();
        }
    } next{*this};
    return operation();
}

ADBLocalNetwork::Reach ADBLocalNetwork::probe(const std::string& host, std::uint16_t port, double timeout) {
    const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(timeout));
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Only the address itself is dialled: a phone's is numeric, and no name
    // is looked up on its behalf.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    Reach answer = Reach::unreachable;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) == 0 && found) {
        answer = attempt(*found, deadline);
        ::freeaddrinfo(found);
    }
    // Any other failure is told only at the time-out, as a slow network is.
    if (answer == Reach::unreachable) {
        auto left = deadline - Steady::now();
        if (left > Steady::duration::zero()) this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    return answer;
}

std::optional<std::vector<ADBDevice>> ADBLocalNetwork::adbDevices() {
    try {
        return ADB::listDevices(ADBServer::current());
    } catch (const TolvaneError&) {
        return std::nullopt;
    }
}

const ADBLocalNetwork& ADBLocalNetwork::live() {
    static const ADBLocalNetwork instance = [] {
        ADBLocalNetwork network;
        network.reach = [](const std::string& host, std::uint16_t port) { return probe(host, port, 3.0); };
        network.restartServer = [] { ADB::restartServer(AndroidSDK::locate()); };
        network.serverInUse = [] {
            auto devices = adbDevices();
            if (!devices) return false;
            for (const auto& device : *devices)
                if (device.state == "device") return true;
            return false;
        };
        return network;
    }();
    return instance;
}

std::string ADBLocalNetwork::connect(const std::string& address, const ADBRunner& run, bool restartNow) const {
    auto answer = text::trimmed(run({"connect", address}, std::nullopt));
    if (answer.find("No route to host") == std::string::npos) return answer;
    if (!restartNow && serverInUse()) throw RestartPostponed();
    Log::info("adb: its server has no route to a phone this computer reaches: restarting it");
    restartServer();
    answer = text::trimmed(run({"connect", address}, std::nullopt));
    if (answer.find("No route to host") != std::string::npos) throw TolvaneError(blockedText());
    return answer;
}

std::string ADBLocalNetwork::deniedText() {
    static const std::string text = Localization::lookup(
        "This computer doesn't let Tolvane reach the local network, so the phone can't be reached. Allow it in the "
        "firewall, then try again.");
    return text;
}

std::string ADBLocalNetwork::blockedText() {
    static const std::string text = Localization::lookup(
        "This computer reaches the phone, but adb's server still has no route to it after a restart. Check that no "
        "firewall keeps adb off the local network, then try again.");
    return text;
}

}  // namespace tolvane
