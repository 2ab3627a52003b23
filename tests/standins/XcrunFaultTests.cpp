// The fault file: commands made to fail, hang or print given text, a given
// number of times, so that callers' failure paths can be reached.
#include <future>

#include "StandinFixture.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

using XcrunFaults = StandinTest;

TEST_F(XcrunFaults, AMatchingRuleFailsTheCommandWithItsTextsAndStatusInsteadOfRunningIt) {
    auto udid = create("Phone");
    faults(json::array({
        {{"command", {"simctl", "boot", "*"}},
         {"status", 149},
         {"stderr", "An error was encountered processing the command (domain=x, code=1):\nNo\n"},
         {"stdout", "partial\n"}},
    }));
    auto run = simctl({"boot", udid});
    EXPECT_EQ(run.status, 149);
    EXPECT_EQ(run.out, "partial\n");
    EXPECT_EQ(run.err, "An error was encountered processing the command (domain=x, code=1):\nNo\n");
    EXPECT_EQ(listed(udid)["state"], "Shutdown");  // the boot never ran
    // Other commands are not touched, and "*" stands for one word only.
    EXPECT_EQ(simctl({"boot"}).status, 64);
    EXPECT_EQ(simctl({"list", "-j"}).status, 0);
}

TEST_F(XcrunFaults, ARuleWithACountAppliesThatManyTimesThenGoes) {
    auto udid = create("Phone");
    faults(json::array({
        {{"command", {"simctl", "shutdown"}}, {"times", 2}, {"status", 1}, {"stderr", "Domain is tearing down\n"}},
    }));
    ok({"boot", udid});
    for (int i = 0; i < 2; ++i) {
        auto run = simctl({"shutdown", udid});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Domain is tearing down\n");
    }
    ok({"shutdown", udid});
    EXPECT_EQ(listed(udid)["state"], "Shutdown");
    EXPECT_EQ(json::parse(readFile(home / "faults.json")), json::array());
}

TEST_F(XcrunFaults, ARuleWithoutStatusPrintsItsTextsAndTheCommandStillRuns) {
    faults(json::array({{{"command", {"simctl", "create"}}, {"stderr", "warning: something odd\n"}}}));
    auto run = simctl({"create", "Phone", "iPhone 17"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "warning: something odd\n");
    EXPECT_EQ(run.out.size(), 37u);
    EXPECT_TRUE(listed(run.out.substr(0, 36)).is_object());
}

TEST_F(XcrunFaults, ASuccessCanAnswerGivenTextInPlaceOfTheToolsOwn) {
    faults(json::array({{{"command", {"simctl", "create"}}, {"status", 0}, {"stdout", "not a uuid\n"}}}));
    auto run = simctl({"create", "Phone", "iPhone 17"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "not a uuid\n");
    EXPECT_TRUE(list()["devices"]["com.apple.CoreSimulator.SimRuntime.iOS-27-0"].empty());
}

TEST_F(XcrunFaults, AHangingCommandRunsUntilItIsStoppedAndHoldsNoLock) {
    auto udid = create("Phone");
    faults(json::array({{{"command", {"simctl", "bootstatus"}}, {"hang", true}, {"stdout", "Monitoring\n"}}}));
    // The deadline only has to outlast one quick command that changes the
    // home; a boot would start the device program, which a busy machine can
    // take longer than that over.
    auto hanging = aside([&] { return xcrun({"simctl", "bootstatus", udid}, {}, 5.0); });
    ASSERT_TRUE(waitUntil([&] { return invocations().size() >= 2; }));
    auto other = create("Other");  // not kept waiting by the hanging command
    EXPECT_TRUE(listed(other).is_object());
    EXPECT_EQ(hanging.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auto hung = hanging.get();
    EXPECT_TRUE(hung.timedOut);
    EXPECT_NE(hung.status, 0);
    EXPECT_EQ(hung.out, "Monitoring\n");
}

TEST_F(XcrunFaults, ADevicectlRuleFailsWithDevicectlsJsonErrorForm) {
    faults(json::array({{{"command", {"devicectl", "device", "info", "appearance"}},
                         {"devicectlError", {{"code", 1002}, {"message", "The device isn't booted."}}}}}));
    auto run = xcrun({"devicectl", "device", "info", "appearance", "--device", "X", "--json-output", "-", "--quiet"});
    EXPECT_EQ(run.status, 1);
    auto answer = json::parse(run.out);
    EXPECT_EQ(answer["error"]["code"], 1002);
    EXPECT_EQ(answer["error"]["userInfo"]["NSLocalizedDescription"]["string"], "The device isn't booted.");
    EXPECT_EQ(answer["info"]["outcome"], "failed");
    EXPECT_NE(run.err.find("The device isn't booted."), std::string::npos);
}

TEST_F(XcrunFaults, EveryCommandLineIsRecorded) {
    simctl({"list", "-j"});
    xcrun({"devicectl", "list", "devices", "--json-output", "-"});
    auto lines = invocations();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], json::array({"simctl", "list", "-j"}));
    EXPECT_EQ(lines[1], json::array({"devicectl", "list", "devices", "--json-output", "-"}));
}

}  // namespace
}  // namespace tolvane::testing
