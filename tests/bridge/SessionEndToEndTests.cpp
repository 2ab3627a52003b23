#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "LiveSessionRequests.h"
#include "PhoneSession.h"
#include "TestSupport.h"
#include "ThreadCount.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using bridge::testing::PhoneSession;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;
using tolvane::testing::threadsNamed;
using tolvane::testing::VirtualIPhone;

// The session reaches the virtual iPhone the way it reaches a real one:
// usbmuxd, lockdown, the CoreDevice proxy's tunnel and RSD.
TEST(SessionEndToEnd, ASessionFindsTheUsbLinkAndOpensTheTunnel) {
    PhoneSession phone(1);
    EXPECT_GE(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_CONNECTING, 10000), 0);
    EXPECT_GE(harness_wait_event(phone.recorder, TB_EVENT_LINK, 1, 60000), 0) << phone.shown();
    EXPECT_GE(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 10000), 0) << phone.shown();
    // What the next pieces continue from: the stream start.
    EXPECT_GE(harness_wait_event(phone.recorder, TB_EVENT_STATE, TB_STATE_STARTING_STREAM, 20000), 0) << phone.shown();

    tb_session_stop(phone.session);
    tb_session_free(phone.session);
    phone.session = nullptr;
    int count = harness_report_count(phone.recorder);
    EXPECT_TRUE(phone.saw("5 1 usb")) << phone.shown();
    EXPECT_TRUE(phone.saw("1 2 tunnel ready (usb)")) << phone.shown();
    EXPECT_TRUE(phone.saw("1 3 starting screen stream")) << phone.shown();
    // Nothing is reported once the session is freed.
    EXPECT_EQ(harness_report_count(phone.recorder), count);
}

// A device usbmuxd doesn't list: no link, and CoreDevice's tunnel isn't
// there either.
TEST(SessionEndToEnd, ADeviceUsbmuxdDoesNotListIsNotConnected) {
    PhoneSession other(0, "00008110-0000000000000000");
    ASSERT_GE(harness_wait_event(other.recorder, TB_EVENT_STATE, TB_STATE_FAILED, 30000), 0) << other.shown();
    EXPECT_TRUE(other.saw("2 2 device is not connected")) << other.shown();
    EXPECT_TRUE(other.saw("3 0 usbmuxd has no Wi-Fi link to the device: trying CoreDevice's (Xcode's) connection"))
        << other.shown();
}

// Wi-Fi only: the phone's USB link is not taken, and nothing else reaches it.
TEST(SessionEndToEnd, WiFiOnlyLeavesTheUsbLinkAlone) {
    PhoneSession wifi(2);
    ASSERT_GE(harness_wait_event(wifi.recorder, TB_EVENT_STATE, TB_STATE_FAILED, 30000), 0) << wifi.shown();
    EXPECT_TRUE(wifi.saw("2 2 device is not connected over Wi-Fi")) << wifi.shown();
    EXPECT_FALSE(wifi.saw("5 1 usb")) << wifi.shown();
}

// With a link limit the connections are paced at the process-wide rate,
// whose sampler thread then runs; an empty limit paces nothing, and starts
// no sampler (one an earlier test's paced session made runs on).
TEST(SessionEndToEnd, APacedLinkCarriesTheTunnelToo) {
    TempDir folder;
    tolvane::testing::writeFile(folder.path() / "limit", "100\n");
    ScopedEnv limit("TOLVANE_LINK_LIMIT", (folder.path() / "limit").string());
    PhoneSession paced(1);
    ASSERT_GE(harness_wait_event(paced.recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 60000), 0) << paced.shown();
    EXPECT_EQ(threadsNamed("tolvane-link-limit"), 1);
}

TEST(SessionEndToEnd, AnEmptyLinkLimitPacesNothing) {
    ScopedEnv limit("TOLVANE_LINK_LIMIT", std::string());
    const int samplers = threadsNamed("tolvane-link-limit");
    PhoneSession plain(1);
    ASSERT_GE(harness_wait_event(plain.recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 60000), 0) << plain.shown();
    EXPECT_EQ(threadsNamed("tolvane-link-limit"), samplers);
}

// A session freed while its accessibility connection is still served (the
// connection stays open for a while after a tree is read): the session
// says goodbye to the service and waits a few seconds for the device's
// answer, then ends the connection's tasks and its runtime with them still
// pending. Ending them must touch nothing the runtime already freed (which
// a sanitizer or valgrind sees). A phone paused as the session ends never
// answers the goodbye; one that answers lets the tasks end on their own.
TEST(SessionEndToEnd, ASessionEndsWhileItsAccessibilityConnectionIsServed) {
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "the phone paused" : "the phone answering");
        VirtualIPhone phone;
        const pid_t device = phone.process().pid();
        const auto answers = testing::askLiveSession(phone, {R"({"op":"ax_tree"})"}, {}, [&](HarnessRecorder*) {
            if (paused) kill(device, SIGSTOP);
            return true;
        });
        if (paused) kill(device, SIGCONT);
        ASSERT_TRUE(answers.live) << answers.shown;
        ASSERT_EQ(answers.replies.size(), 1u);
        EXPECT_EQ(answers.replies[0].rfind("1 ", 0), 0u) << answers.replies[0];
    }
}

}  // namespace
}  // namespace tolvane::bridge
