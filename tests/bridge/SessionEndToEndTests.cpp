#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BridgeHarness.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

std::vector<std::string> eventsOf(HarnessRecorder* recorder) {
    std::vector<std::string> events;
    HarnessReport report;
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        if (!report.is_reply)
            events.push_back(std::to_string(report.kind) + " " + std::to_string(report.code) + " " + report.text);
    return events;
}

std::string shown(const std::vector<std::string>& events) {
    std::string text;
    for (const auto& event : events) text += event + "\n";
    return text;
}

// A session started through the C interface reaches the virtual iPhone the
// way it reaches a real one: usbmuxd, lockdown, the CoreDevice proxy's
// tunnel and RSD.
TEST(SessionEndToEnd, ASessionFindsTheUsbLinkAndOpensTheTunnel) {
    VirtualIPhone phone;
    ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    ScopedEnv tunnel("TOLVANE_TUNNEL", nullptr);
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(phone.udid().c_str(), recorder);
    ASSERT_TRUE(session);
    tb_session_set_transport(session, 1);
    ASSERT_EQ(tb_session_start(session), 0);

    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_STATE, 1, 10000), 0);
    int link = harness_wait_event(recorder, 5, 1, 60000);
    EXPECT_GE(link, 0) << shown(eventsOf(recorder));
    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_STATE, 2, 10000), 0) << shown(eventsOf(recorder));
    // What the next pieces continue from: the stream start.
    EXPECT_GE(harness_wait_event(recorder, TB_EVENT_STATE, 3, 20000), 0) << shown(eventsOf(recorder));

    tb_session_stop(session);
    tb_session_free(session);
    auto events = eventsOf(recorder);
    int count = harness_report_count(recorder);
    EXPECT_NE(std::find(events.begin(), events.end(), "5 1 usb"), events.end()) << shown(events);
    EXPECT_NE(std::find(events.begin(), events.end(), "1 2 tunnel ready (usb)"), events.end()) << shown(events);
    EXPECT_NE(std::find(events.begin(), events.end(), "1 3 starting screen stream"), events.end()) << shown(events);
    // Nothing is reported once the session is freed.
    EXPECT_EQ(harness_report_count(recorder), count);
    harness_recorder_free(recorder);
}

// A device usbmuxd doesn't list: no link, and CoreDevice's tunnel isn't
// there either.
TEST(SessionEndToEnd, ADeviceUsbmuxdDoesNotListIsNotConnected) {
    VirtualIPhone phone;
    ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    ScopedEnv tunnel("TOLVANE_TUNNEL", nullptr);
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new("00008110-0000000000000000", recorder);
    ASSERT_EQ(tb_session_start(session), 0);
    ASSERT_GE(harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_FAILED, 30000), 0) << shown(eventsOf(recorder));
    tb_session_free(session);
    auto events = eventsOf(recorder);
    EXPECT_NE(std::find(events.begin(), events.end(), "2 2 device is not connected"), events.end()) << shown(events);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "3 0 usbmuxd has no Wi-Fi link to the device: trying CoreDevice's (Xcode's) connection"),
              events.end())
        << shown(events);
    harness_recorder_free(recorder);
}

}  // namespace
}  // namespace tolvane::bridge
