// The bridge's C interface, called from C, against the virtual iPhone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "BridgeHarness.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

std::vector<std::string> eventsOf(HarnessRecorder* recorder, uint32_t kind) {
    std::vector<std::string> out;
    HarnessReport report;
    for (int i = 0; harness_report(recorder, i, &report); ++i)
        if (!report.is_reply && report.kind == kind) out.push_back(std::to_string(report.code) + " " + report.text);
    return out;
}

TEST(BridgeEndToEnd, ASessionFindsTheVirtualIPhoneOverUsbAndEndsQuietly) {
    VirtualIPhone phone;
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(phone.udid().c_str(), recorder);
    ASSERT_NE(session, nullptr);
    tb_session_set_transport(session, 1);
    ASSERT_EQ(tb_session_start(session), 0);

    ASSERT_GE(harness_wait_event(recorder, TB_EVENT_LINK, 1, 30000), 0)
        << ::testing::PrintToString(eventsOf(recorder, TB_EVENT_LOG));
    ASSERT_GE(harness_wait_event(recorder, TB_EVENT_STATE, TB_STATE_TUNNEL_READY, 30000), 0);
    auto states = eventsOf(recorder, TB_EVENT_STATE);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], "1 connecting");
    EXPECT_EQ(states[1], "2 tunnel ready (usb)");
    EXPECT_EQ(eventsOf(recorder, TB_EVENT_LINK).front(), "1 usb");

    tb_session_stop(session);
    tb_session_free(session);
    int atFree = harness_report_count(recorder);
    // Nothing arrives once free has returned; the device's end makes any
    // straggler of the session fail, which it would then report.
    phone.end();
    EXPECT_EQ(harness_report_count(recorder), atFree);
    harness_recorder_free(recorder);
}

TEST(BridgeEndToEnd, OneShotCallsAnswerFromC) {
    VirtualIPhone phone;
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    EXPECT_STREQ(harness_version(), "tolvane-bridge 0.1.0 (quellink 0.1.68)");
    char answer[512];
    harness_one_shot(tb_probe, "00000000-NOT-THERE", answer, sizeof answer);
    EXPECT_STREQ(answer, "{\"connected\":false}");
    harness_one_shot(tb_probe, nullptr, answer, sizeof answer);
    EXPECT_STREQ(answer, "{\"error\":\"invalid request\"}");
}

TEST(BridgeEndToEnd, TheProbeTellsPairedFromUnpairedFromC) {
    char answer[1024];
    {
        VirtualIPhone phone;
        ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
        harness_one_shot(tb_probe, phone.udid().c_str(), answer, sizeof answer);
        auto probe = nlohmann::json::parse(answer);
        EXPECT_EQ(probe["connected"], true) << answer;
        EXPECT_EQ(probe["paired"], true) << answer;
        EXPECT_EQ(probe["trusted"], true) << answer;
        EXPECT_FALSE(probe.contains("error")) << answer;
        EXPECT_FALSE(probe.contains("lockdown_error")) << answer;
    }
    {
        VirtualIPhone::Options options;
        options.trust = VirtualIPhone::Trust::leaveAlone;
        VirtualIPhone phone(options);
        ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
        harness_one_shot(tb_probe, phone.udid().c_str(), answer, sizeof answer);
        EXPECT_STREQ(answer, "{\"connected\":true,\"paired\":false}");
    }
}

TEST(BridgeEndToEnd, DeviceTasksReportThroughACCallback) {
    HarnessRecorder* recorder = harness_recorder_new();
    EXPECT_EQ(harness_task("UDID", 1, "{\"op\":\"list\"}", nullptr), -1);
    EXPECT_EQ(harness_task(nullptr, 1, "{}", recorder), -1);
    // Not JSON: the task still starts, and ends with one failed event.
    ASSERT_EQ(harness_task("UDID", 41, "not json", recorder), 0);
    int failed = harness_wait_task(recorder, TB_TASK_FAILED, 30000);
    ASSERT_GE(failed, 0);
    HarnessReport report;
    ASSERT_TRUE(harness_report(recorder, failed, &report));
    EXPECT_EQ(report.code, 41);
    EXPECT_EQ(std::string(report.text).rfind("{\"error\":", 0), 0u) << report.text;
    EXPECT_FALSE(report.on_caller_thread);
    harness_recorder_free(recorder);
}

}  // namespace
}  // namespace tolvane::bridge
