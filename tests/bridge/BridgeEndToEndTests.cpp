// The bridge's C interface, called from C, against the virtual iPhone.
#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"

namespace tolvane::bridge {
namespace {

using tolvane::testing::ScopedEnv;
using tolvane::testing::VirtualIPhone;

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
