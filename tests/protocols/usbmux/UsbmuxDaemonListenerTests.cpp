// The usbmuxd listener against a stand-in daemon: notices become events on
// the listener's own thread, it reconnects after a lost connection, and it
// ends when stopped.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>

#include "foundation/Lock.h"
#include "protocols/usbmux/UsbmuxDaemonListener.h"
#include "support/FakeUsbmuxd.h"
#include "support/ScopedManualClock.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::FakeUsbmuxd;
using tolvane::testing::samplePad;
using tolvane::testing::samplePhone;
using tolvane::testing::waitUntil;
using Type = Usbmux::ConnectionType;

namespace {

// Collects the events and where they were delivered.
struct Events {
    Protected<std::vector<Usbmux::Event>> events;
    Protected<std::vector<std::string>> threadNames;

    UsbmuxListener::Handler handler() {
        return [this](const Usbmux::Event& e) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadNames.append(std::string(name));
            events.append(e);
        };
    }
    std::vector<Usbmux::Event> all() const { return events.get(); }
    bool reach(std::size_t n) {
        return waitUntil([&] { return events.get().size() >= n; });
    }
};

// Drops the test's hold on the listener and waits for its thread to let go
// of it too, which it does only when its loop has ended.
bool threadEnds(std::shared_ptr<UsbmuxDaemonListener>& listener) {
    std::weak_ptr<UsbmuxDaemonListener> weak = listener;
    listener.reset();
    return waitUntil([&] { return weak.expired(); });
}

}  // namespace

TEST(UsbmuxDaemonListener, TurnsNoticesIntoEventsOnItsOwnThread) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(samplePhone);
    Events events;
    auto listener = UsbmuxDaemonListener::make(events.handler(), usbmuxd.socketPath());
    EXPECT_FALSE(listener->running);
    EXPECT_EQ(listener->fd, -1);
    listener->start();
    ASSERT_TRUE(usbmuxd.waitForListener());
    // The daemon tells a new listener of the devices it has.
    ASSERT_TRUE(events.reach(1));

    usbmuxd.attach(samplePad);
    // Notices the listener has no use for are passed over, and the
    // connection stays.
    usbmuxd.notify(PlistDictionary{{"MessageType", "Paired"}, {"DeviceID", 3}});
    usbmuxd.notify(PlistDictionary{{"MessageType", "Detached"}});
    usbmuxd.notify(PlistDictionary{{"MessageType", "Detached"}, {"DeviceID", "3"}});
    usbmuxd.notify(PlistDictionary{{"MessageType", "Attached"}, {"DeviceID", 8}, {"Properties", PlistDictionary{}}});
    usbmuxd.notify(PlistDictionary{{"DeviceID", 3}});
    usbmuxd.detach(3);
    ASSERT_TRUE(events.reach(3));
    EXPECT_EQ(events.all(), (std::vector<Usbmux::Event>{Usbmux::Attached{samplePhone}, Usbmux::Attached{samplePad},
                                                         Usbmux::Detached{3}}));
    EXPECT_EQ(usbmuxd.state().accepted, 1);
    // The thread's name is the label cut to the 15 bytes Linux keeps.
    EXPECT_EQ(events.threadNames.get(), std::vector<std::string>(3, "tolvane.usbmux."));

    // The Listen request, with the client's keys.
    const auto requests = usbmuxd.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].message.find("MessageType"), PropertyList("Listen"));
    EXPECT_EQ(*requests[0].message.find("ProgName"), PropertyList("Tolvane"));

    listener->stop();
    EXPECT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.open == 0; }));
    EXPECT_TRUE(threadEnds(listener));
}

TEST(UsbmuxDaemonListener, ReconnectsForAsLongAsItRuns) {
    tolvane::testing::ScopedManualClock clock;
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(samplePhone);
    Events events;
    auto listener = UsbmuxDaemonListener::make(events.handler(), usbmuxd.socketPath());
    listener->start();
    ASSERT_TRUE(usbmuxd.waitForListener());
    ASSERT_TRUE(events.reach(1));

    // A lost connection: a second's pause, then a new connection, on which
    // the daemon tells of its devices again.
    usbmuxd.dropConnections();
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(listener->fd, -1);
    EXPECT_EQ(usbmuxd.state().accepted, 1);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.accepted == 2 && s.listeners == 1; }));
    ASSERT_TRUE(events.reach(2));
    EXPECT_EQ(events.all()[1], Usbmux::Event(Usbmux::Attached{samplePhone}));

    // The daemon gone: one try a second, each failing, until it is back.
    usbmuxd.goDown();
    for (int second = 0; second < 3; ++second) {
        ASSERT_TRUE(clock->waitForSleepers(1));
        clock->advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(clock->waitForSleepers(1));
    usbmuxd.comeBack();
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.accepted == 3 && s.listeners == 1; }));
    usbmuxd.attach(samplePad);
    ASSERT_TRUE(events.reach(4));
    EXPECT_EQ(events.all()[3], Usbmux::Event(Usbmux::Attached{samplePad}));

    listener->stop();
    EXPECT_TRUE(threadEnds(listener));
}

TEST(UsbmuxDaemonListener, StoppingEndsTheThread) {
    tolvane::testing::ScopedManualClock clock;
    FakeUsbmuxd usbmuxd;
    Events events;

    // Stopped the way the device registry does it, through the fields alone,
    // while the thread waits for a notice; a second start changes nothing.
    auto listener = UsbmuxDaemonListener::make(events.handler(), usbmuxd.socketPath());
    listener->start();
    const auto thread = listener->thread;
    listener->start();
    EXPECT_EQ(listener->thread, thread);
    ASSERT_TRUE(usbmuxd.waitForListener());
    UsbmuxListener& base = *listener;
    const int fd = base.lock.around([&] {
        base.running = false;
        return base.fd;
    });
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);
    EXPECT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.open == 0; }));
    EXPECT_TRUE(threadEnds(listener));
    EXPECT_EQ(usbmuxd.state().accepted, 1);

    // Stopped during the pause after a failure: the thread ends when the
    // pause is over, without trying again.
    usbmuxd.goDown();
    listener = UsbmuxDaemonListener::make(events.handler(), usbmuxd.socketPath());
    listener->start();
    ASSERT_TRUE(clock->waitForSleepers(1));
    listener->stop();
    listener->stop();
    EXPECT_FALSE(listener->running);
    usbmuxd.comeBack();
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(threadEnds(listener));
    EXPECT_EQ(usbmuxd.state().accepted, 1);
    EXPECT_TRUE(events.all().empty());
}
