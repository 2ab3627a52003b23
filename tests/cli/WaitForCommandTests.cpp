// wait-for and alert: what they send, the call's time-out that follows
// --timeout, the one way of answering an alert, and a wait that runs out.
#include "cli/WaitForCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using WaitAndAlertCommands = testing::ToolCallCommandTest;

// An alert takes exactly one way of answering. None, an action together with --button, and a
// device alone all get the same message, whereas an unknown action word is refused earlier, as an
// invalid value.
TEST_F(WaitAndAlertCommands, RefuseWhatTheyDontTakeBeforeSendingAnything) {
    const std::string oneWay = "Give accept, dismiss, or --button.";
    expectUsageErrors({
        {{"alert"}, oneWay},
        {{"alert", "accept", "--button", "Allow"}, oneWay},
        {{"alert", "-d", "iPhone"}, oneWay},
        {{"alert", "allow"}, "The value 'allow' is invalid for '<action>': it takes 'accept' or 'dismiss'."},
        {{"wait-for"}, "Missing expected argument '<text>'."},
        {{"wait-for", "Done", "--timeout", "soon"}, "The value 'soon' is invalid for '--timeout <timeout>'."},
    });
}

// The call's time-out is the wait plus 60 seconds, so that the wait can run out first: 30 gives
// 90, and 2.5 gives 62.5. Without --timeout the call gets 70, which is what a wait of 10 seconds
// would get, and no timeout_seconds is sent.
TEST_F(WaitAndAlertCommands, SendTheirKeysWithTheirTimeOuts) {
    answerWith(toolResult("Answered."));
    // The text goes out unchanged, with the spaces around " OK ". An empty --button counts as
    // given and is sent as an empty string.
    const struct {
        std::vector<std::string> line;
        std::string tool;
        json arguments;
        double timeout;
    } cases[] = {
        {{"wait-for", "Welcome"}, "wait_for", {{"text", "Welcome"}}, 70},
        {{"wait-for", "Welcome", "-d", "Pixel"}, "wait_for", {{"text", "Welcome"}, {"device", "Pixel"}}, 70},
        {{"wait-for", "Loading…", "--gone", "--timeout", "30"}, "wait_for",
         {{"text", "Loading…"}, {"gone", true}, {"timeout_seconds", 30}}, 90},
        {{"wait-for", " OK ", "--timeout", "2.5"}, "wait_for", {{"text", " OK "}, {"timeout_seconds", 2.5}}, 62.5},
        {{"wait-for", "x", "--timeout", "90"}, "wait_for", {{"text", "x"}, {"timeout_seconds", 90}}, 150},
        {{"alert", "dismiss"}, "handle_alert", {{"action", "dismiss"}}, 120},
        {{"alert", "accept", "--device", "iPhone"}, "handle_alert", {{"action", "accept"}, {"device", "iPhone"}}, 120},
        {{"alert", "--button", "Allow While Using App"}, "handle_alert", {{"button", "Allow While Using App"}}, 120},
        {{"alert", "--button", ""}, "handle_alert", {{"button", ""}}, 120},
    };
    for (const auto& c : cases) {
        const auto run = cli(c.line);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "Answered.\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool);
        // Options that weren't given must be absent, so a "gone" sent as false would fail the
        // first row.
        EXPECT_EQ(received.back().arguments, c.arguments);
        const auto planned = plannedCall(c.line);
        EXPECT_EQ(planned.timeout, c.timeout) << c.arguments.dump();
        EXPECT_EQ(planned.purpose, c.tool == "wait_for" ? "watch the screen" : "answer the alert");
    }
}

// The plain output is the tool's text, and the JSON is its data with the device added.
TEST_F(WaitAndAlertCommands, AWaitPrintsItsRecordOrFailsWhenTheTimeRunsOut) {
    auto seen = dataResult("“Welcome” is on the screen (after 1.2 s).",
                           {{"text", "Welcome"}, {"gone", false}, {"waitedMs", 1200}});
    seen.device = CLIToolResult::Device{"Pixel", "P-1"};
    answerWith(seen);
    EXPECT_EQ(cli({"wait-for", "Welcome"}).out, "“Welcome” is on the screen (after 1.2 s).\n");
    EXPECT_EQ(json::parse(cli({"wait-for", "Welcome", "--json"}).out),
              (json{{"text", "Welcome"}, {"gone", false}, {"waitedMs", 1200}, {"device", {{"name", "Pixel"}, {"udid", "P-1"}}}}));

    // A wait that runs out comes back as an ordinary error result, with no exit status of its own:
    // it is 1, like other failures of a tool. The plain form puts "Error: " before the text and
    // writes it to standard error, leaving standard output empty, while the JSON form writes its
    // error to standard output without that prefix.
    answerWith(toolResult("“Welcome” didn't show within 10 s.", true));
    const auto text = cli({"wait-for", "Welcome"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "Error: “Welcome” didn't show within 10 s.\n");
    const auto asJSON = cli({"wait-for", "Welcome", "--json"});
    EXPECT_EQ(asJSON.status, 1);
    EXPECT_EQ(json::parse(asJSON.out), jsonError("failed", "“Welcome” didn't show within 10 s."));
}

}  // namespace
}  // namespace tolvane
