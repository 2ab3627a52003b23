#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "foundation/TolvaneError.h"
#include "platform/LogindSleepWakeMonitor.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::ChildProcess;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using Event = SleepWakeMonitor::Event;

namespace tolvane {
void PrintTo(SleepWakeMonitor::Event event, std::ostream* out) {
    *out << (event == SleepWakeMonitor::Event::willSleep ? "willSleep" : "didWake");
}
}  // namespace tolvane

namespace {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// A bus daemon of the test's own, where the test can play the login manager.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
        const auto socket = dir.path() / "bus";
        address = "unix:path=" + socket.string();
        daemon = std::make_unique<ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
            dir.path());
        // The socket's file shows when the daemon binds it, a moment before it
        // listens: wait until a connection is taken.
        ASSERT_TRUE(waitUntil([&] { return acceptsConnections(socket); }, std::chrono::seconds(10)));
    }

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

    Bus connect() const {
        sd_bus* bus = nullptr;
        EXPECT_GE(sd_bus_new(&bus), 0);
        EXPECT_GE(sd_bus_set_address(bus, address.c_str()), 0);
        EXPECT_GE(sd_bus_set_bus_client(bus, 1), 0);
        EXPECT_GE(sd_bus_start(bus), 0);
        return Bus(bus);
    }

    static void announce(sd_bus* bus, bool sleeping) {
        ASSERT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "b", sleeping ? 1 : 0),
                  0);
    }

    // Returns once the daemon has dealt with everything the connection sent.
    static void roundTrip(sd_bus* bus) {
        sd_bus_message* reply = nullptr;
        ASSERT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetId", nullptr, &reply, ""),
                  0);
        sd_bus_message_unref(reply);
    }

    TempDir dir;
    std::string address;
    std::unique_ptr<ChildProcess> daemon;
};

TEST_F(PrivateBus, HearsOnlyTheLoginManagersAnnouncements) {
    std::mutex lock;
    std::vector<Event> events;
    LogindSleepWakeMonitor monitor(address);
    monitor.start([&](Event event) {
        std::lock_guard guard(lock);
        events.push_back(event);
    }, {});

    // Anyone may send the signal; only the name's owner is the login manager.
    Bus impostor = connect();
    announce(impostor.get(), true);
    roundTrip(impostor.get());

    Bus logind = connect();
    ASSERT_GE(sd_bus_request_name(logind.get(), "org.freedesktop.login1", 0), 0);
    announce(logind.get(), true);
    announce(logind.get(), false);
    sd_bus_flush(logind.get());

    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(lock);
        return events.size() >= 2;
    }, std::chrono::seconds(30)));
    std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<Event>{Event::willSleep, Event::didWake}));
}

TEST_F(PrivateBus, ABusThatCantBeReachedFailsTheStart) {
    LogindSleepWakeMonitor monitor("unix:path=" + (dir.path() / "nothing-here").string());
    EXPECT_THROW(monitor.start([](Event) {}, {}), TolvaneError);
}

}  // namespace
