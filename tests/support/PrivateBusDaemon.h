#pragma once
// A message bus daemon of the test's own, on a socket in a temporary folder,
// where a test can play a system service (the login manager, the desktop's
// notifications) without touching the machine's buses.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane::testing {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusCloser>;

class PrivateBusDaemon {
public:
    static constexpr const char* program = "/usr/bin/dbus-daemon";
    static bool available() { return std::filesystem::exists(program); }

    // Starts the daemon with its socket in `folder`; true once it takes
    // connections (the socket's file shows when the daemon binds it, a
    // moment before it listens).
    bool start(const std::filesystem::path& folder) {
        const auto socket = folder / "bus";
        address_ = "unix:path=" + socket.string();
        daemon_ = std::make_unique<ChildProcess>(
            program,
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
            folder);
        return waitUntil([&] { return acceptsConnections(socket); }, std::chrono::seconds(60));
    }

    const std::string& address() const { return address_; }

    // A client connection to the daemon.
    BusConnection connect() const {
        sd_bus* bus = nullptr;
        EXPECT_GE(sd_bus_new(&bus), 0);
        EXPECT_GE(sd_bus_set_address(bus, address_.c_str()), 0);
        EXPECT_GE(sd_bus_set_bus_client(bus, 1), 0);
        EXPECT_GE(sd_bus_start(bus), 0);
        return BusConnection(bus);
    }

private:
    static bool acceptsConnections(const std::filesystem::path& socket) {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const auto path = socket.string();
        if (path.size() >= sizeof where.sun_path) return false;
        std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        ::close(fd);
        return connected;
    }

    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
};

// The result of a call running on a thread of its own, while whatever it
// asks of `service` (none: nothing is served here) is answered on this one.
template <typename T>
T answeredWhileRunning(sd_bus* service, const Aside<T>& running) {
    EXPECT_TRUE(waitUntil(
        [&] {
            if (service)
                while (sd_bus_process(service, nullptr) > 0) {
                }
            if (running.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return true;
            if (service) sd_bus_wait(service, 10'000);
            return false;
        },
        std::chrono::seconds(20)));
    return running.get();
}

// The session's bus as the environment tells of it, for the object's
// lifetime: DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR, each unset where
// none is given.
class ScopedSessionBus {
public:
    ScopedSessionBus(const std::optional<std::string>& address, const std::optional<std::string>& runtime)
        : address_(address ? ScopedEnv("DBUS_SESSION_BUS_ADDRESS", *address)
                           : ScopedEnv("DBUS_SESSION_BUS_ADDRESS", nullptr)),
          runtime_(runtime ? ScopedEnv("XDG_RUNTIME_DIR", *runtime) : ScopedEnv("XDG_RUNTIME_DIR", nullptr)) {}

private:
    ScopedEnv address_, runtime_;
};

}  // namespace tolvane::testing
