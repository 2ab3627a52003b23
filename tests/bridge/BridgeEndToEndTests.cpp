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

}  // namespace
}  // namespace tolvane::bridge
