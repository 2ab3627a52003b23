/*
 * Checks the rules that time an update, most of them as plain functions given a fixed moment, so
 * that limits such as ten minutes and twelve hours are met to the second. The idle time is read
 * over D-Bus instead, from a login manager played on a private bus daemon. That fake puts up its
 * object, takes its name and then starts a thread to answer calls; the test changes the hints
 * through atomics while the thread serves them.
 */
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/PrivateBusDaemon.h"
#include "support/TestSupport.h"
#include "updates/UpdateTiming.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace std::chrono_literals;
using AutomaticInstall::Activity;
using AutomaticInstall::Wait;

namespace {

// A fixed moment, so an age such as 599 s is exact and doesn't depend on when the test runs.
const AutomaticInstall::Date now = std::chrono::system_clock::time_point(std::chrono::hours(480000));

TEST(AutomaticInstall, TheFirstReasonInTheOrderOfTheChecksHoldsTheUpdate) {
    struct Case {
        const char* what;
        Activity activity;
        std::optional<Wait> expected;
    };
    // Rows with several reasons set pin the order: with a tool call and a recording both under
    // way, the tool call is named. The limits are exclusive: a call 599 s old holds the update and
    // one 600 s old doesn't, and likewise 599.9 s and 600 s of idle time. An unknown idle time
    // holds nothing.
    const Case cases[] = {
        {"tool call beats recording", {1, std::nullopt, 1, 0, false, false, std::nullopt}, Wait::toolCall},
        {"recording beats waiting", {0, std::nullopt, 1, 2, true, true, 1.0}, Wait::recording},
        {"waiting", {0, std::nullopt, 0, 1, true, false, std::nullopt}, Wait::waitingForUser},
        {"working", {0, now - 1s, 0, 0, true, true, 1.0}, Wait::working},
        {"mirror beats a recent call", {0, now - 1s, 0, 0, false, true, std::nullopt}, Wait::mirrorOnScreen},
        {"call 599 s ago", {0, now - 599s, 0, 0, false, false, 1.0}, Wait::recentToolCall},
        {"call from the future", {0, now + 3600s, 0, 0, false, false, std::nullopt}, Wait::recentToolCall},
        {"call 600 s ago, idle 599.9 s", {0, now - 600s, 0, 0, false, false, 599.9}, Wait::someoneAtTheMac},
        {"idle 600 s", {0, now - 600s, 0, 0, false, false, 600.0}, std::nullopt},
        {"idle unknown", {0, std::nullopt, 0, 0, false, false, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AutomaticInstall::wait(c.activity, now), c.expected) << c.what;
    EXPECT_EQ(rawValue(Wait::recentToolCall), "an agent used Tolvane in the last 10 minutes");
    EXPECT_EQ(fromRawValue<Wait>(std::string_view("a mirror is on screen")), Wait::mirrorOnScreen);
    // The text has to match in full; one more full stop gives no value.
    EXPECT_FALSE(fromRawValue<Wait>(std::string_view("a mirror is on screen.")));
}

TEST(UpdateReminder, ChecksOnComingToTheFrontEveryTwelveHours) {
    // One minute short of twelve hours is too soon, and twelve hours exactly is enough. A last
    // check in the future counts as due, so a clock that was set back can't put checks off.
    EXPECT_FALSE(UpdateReminder::checksOnActivation(true, false, now - (12h - 1min), now));
    EXPECT_TRUE(UpdateReminder::checksOnActivation(true, false, now - 12h, now));
    EXPECT_TRUE(UpdateReminder::checksOnActivation(true, false, std::nullopt, now));
    EXPECT_TRUE(UpdateReminder::checksOnActivation(true, false, now + 1h, now));
    EXPECT_FALSE(UpdateReminder::checksOnActivation(true, true, std::nullopt, now));
    EXPECT_FALSE(UpdateReminder::checksOnActivation(false, false, std::nullopt, now));
    EXPECT_FALSE(UpdateReminder::checksOnActivation(false, false, now - 48h, now));

    UpdateReminder reminder;
    const AvailableUpdate update{"2.1", true, true};
    reminder.found(update, false);
    EXPECT_EQ(reminder.available, update);
    // The second argument marks an update the user asked for, which clears the reminder already
    // there.
    reminder.found(update, true);
    EXPECT_FALSE(reminder.available);
    reminder.found(update, false);
    reminder.dismiss();
    EXPECT_FALSE(reminder.available);

    EXPECT_EQ((AvailableUpdate{"2.1", false, true}.help()),
              "Tolvane 2.1 is available. Click to see what's new and install it.");
    EXPECT_EQ((AvailableUpdate{"2.1", true, true}.help()),
              "Tolvane 2.1 is downloaded and installs once Tolvane and this computer are idle. Click to install it now.");
    EXPECT_EQ((AvailableUpdate{"2.1", true, false}.help()),
              "Tolvane 2.1 is downloaded and installs when Tolvane quits. Click to install it now.");
}

// The login manager's session object, with the idle hints the test sets,
// served on a private bus.
struct UpdatesFakeLogin {
    tolvane::testing::TempDir dir;
    tolvane::testing::PrivateBusDaemon daemon;
    tolvane::testing::BusConnection bus;
    std::atomic<bool> stop{false};
    tolvane::testing::EndingThread serving;
    std::atomic<int> idleHint{0};
    std::atomic<std::uint64_t> idleSince{0};
    // Stays null when no session is served; sd-bus accepts null in the unref.
    sd_bus_slot* slot = nullptr;

    // Serves both properties: a name other than IdleHint gets the time. sd-bus reads a "b"
    // argument as an int and a "t" as 64 bits, which is why the atomics have those types.
    static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* data,
                        sd_bus_error*) {
        auto& self = *static_cast<UpdatesFakeLogin*>(data);
        if (std::string(name) == "IdleHint") return sd_bus_message_append(reply, "b", self.idleHint.load());
        return sd_bus_message_append(reply, "t", self.idleSince.load());
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("IdleHint", "b", property, 0, 0),
        SD_BUS_PROPERTY("IdleSinceHintMonotonic", "t", property, 0, 0),
        SD_BUS_VTABLE_END,
    };

    // The object goes up before the name is taken, so a client that finds the name finds the
    // session too. The thread starts last, as the bus connection must not be used from two threads
    // at once.
    bool start(bool withSession) {
        if (!daemon.start(dir.path())) return false;
        bus = daemon.connect();
        if (withSession &&
            sd_bus_add_object_vtable(bus.get(), &slot, "/org/freedesktop/login1/session/auto",
                                     "org.freedesktop.login1.Session", vtable, this) < 0)
            return false;
        if (sd_bus_request_name(bus.get(), "org.freedesktop.login1", 0) < 0) return false;
        serving = tolvane::testing::EndingThread([this] {
            while (!stop) {
                while (sd_bus_process(bus.get(), nullptr) > 0) {
                }
                // Waits at most 50 ms (the unit is microseconds), which bounds how long the
                // destructor's join takes.
                sd_bus_wait(bus.get(), 50'000);
            }
        });
        return true;
    }
    ~UpdatesFakeLogin() {
        // The thread has to end before the slot and the bus it uses are released. It isn't
        // joinable if start() failed early.
        stop = true;
        if (serving.joinable()) serving.join();
        sd_bus_slot_unref(slot);
    }
};

TEST(MacIdle, ComesFromTheSessionsIdleHints) {
    if (!tolvane::testing::PrivateBusDaemon::available()) GTEST_SKIP() << "no dbus-daemon";
    {
        UpdatesFakeLogin login;
        ASSERT_TRUE(login.start(true));
        login.idleHint = 0;
        EXPECT_EQ(MacIdle::seconds(login.daemon.address()), 0.0);  // someone is at it now
        login.idleHint = 1;
        // Ten minutes ago on the monotonic clock, or its start on a machine up
        // for less; the wall clock says nothing of it.
        const auto now = std::chrono::steady_clock::now();
        // On a machine up for four minutes this is 240 s, and the hint below becomes 0, the
        // clock's start.
        const auto ago = std::chrono::duration_cast<std::chrono::microseconds>(
            std::min<std::chrono::steady_clock::duration>(10min, now.time_since_epoch()));
        login.idleSince = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>((now - ago).time_since_epoch()).count());
        const auto idle = MacIdle::seconds(login.daemon.address());
        ASSERT_TRUE(idle);
        // The time since the hint can only have grown, so the lower bound is exact; the 300 s
        // above it leave room for a slow machine.
        EXPECT_GE(*idle, std::chrono::duration<double>(ago).count());
        EXPECT_LT(*idle, std::chrono::duration<double>(ago).count() + 300.0);
    }
    UpdatesFakeLogin noSession;
    ASSERT_TRUE(noSession.start(false));
    // The name is owned here but no session object answers, so the idle time is unknown rather
    // than zero.
    EXPECT_FALSE(MacIdle::seconds(noSession.daemon.address()));
    EXPECT_FALSE(MacIdle::seconds("unix:path=/nonexistent/bus"));
}

}  // namespace
