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
#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::PrivateBusDaemon;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using Event = SleepWakeMonitor::Event;

namespace tolvane {
void PrintTo(SleepWakeMonitor::Event event, std::ostream* out) {
    *out << (event == SleepWakeMonitor::Event::willSleep ? "willSleep" : "didWake");
}
}  // namespace tolvane

namespace {

using Bus = tolvane::testing::BusConnection;

// A bus daemon of the test's own, where the test can play the login manager.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start(dir.path()));
        address = bus.address();
    }

    Bus connect() const { return bus.connect(); }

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
    PrivateBusDaemon bus;
    std::string address;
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
