/*
 * Runs small prepared flows through FlowRunner against scripted tool calls, then compares the
 * result tree, the event lines and the recorded calls with what is expected. An answer either
 * returns a FlowCallResult or throws, and what it throws decides whether the step is called again,
 * retried, failed or ends the whole run. The fixture's tests share a manual clock, so the
 * durations they check are exact sums of call times and pauses. The cancellation tests build their
 * own runner, since there a pause must last until the test interrupts it or no pause occurs at
 * all.
 */
#include "flows/FlowRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlowRunScript.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"
#include "foundation/Task.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using Status = FlowStepResult::Status;
using testing::FlowCallScript;
using testing::StepOptions;
using testing::scriptedCheck;
using testing::scriptedRunFlow;
using testing::scriptedFlow;
using testing::scriptedRepeat;
using testing::scriptedRetry;
using testing::scriptedTool;

// Runs on a manual clock that moves only while the run pauses, and by
// whatever time the scripted calls say they take.
class FlowRunnerTest : public ::testing::Test {
protected:
    // Must stay declared before pauses: members are built in declaration order, and the
    // initializer of pauses calls clock.get().
    testing::ScopedManualClock clock;
    testing::ManualClockRunner pauses{clock.get(), std::chrono::milliseconds(100)};
    FlowCallScript script;
    // Grows across all runs of one test and is not cleared between them. Tests that compare the
    // whole list therefore run one flow, and the retry test takes its count before it runs a
    // second.
    std::vector<std::string> events;

    // The event callback captures the fixture, not the local runner, so it stays valid when the
    // runner is returned but must not be called after the fixture is gone.
    FlowRunner runner() {
        FlowRunner r(script.operation());
        // Off by default here, so that a failing step does not add a take_screenshot call to the
        // recorded ones. Tests about screenshots turn it on again.
        r.screenshotOnFailure = false;
        r.onEvent = [this](const FlowEvent& event) { events.push_back(testing::eventLine(event)); };
        return r;
    }
    // Call this from inside an answer: the clock then moves while the step is running, and the
    // time counts towards that step's durationMs.
    void takes(std::chrono::milliseconds duration) { clock->advance(duration); }
};

TEST_F(FlowRunnerTest, EndsEachToolStepByItsAttempts) {
    struct Case {
        const char* name;
        // Filled by position: the time-out in seconds, the number of retries, then whether the
        // step is optional. {std::nullopt, 2} thus allows three attempts in all.
        StepOptions options;
        std::vector<const char*> outcomes;  // of the attempts, in order
        Status status;
        int attempts;
        const char* message;
        bool flowPassed;
        Status next;  // of the step after it
        bool stopped;
        // Each tap takes 250 ms and each pause between attempts 1000 ms, so three attempts give 3
        // * 250 + 2 * 1000 = 2750.
        std::int64_t durationMs;
    };
    // The optional row fails its step and still passes the flow, so the next step runs. The fatal
    // row has two retries to spare but lists one outcome, because a fatal failure is not tried
    // again. An exception of another type fails the step with its what() text.
    const Case cases[] = {
        {"passes", {}, {"ok"}, Status::passed, 1, "Tapped.", true, Status::passed, false, 250},
        {"fails", {}, {"fail"}, Status::failed, 1, "No such button.", false, Status::skipped, false, 250},
        {"optional", {std::nullopt, 0, true}, {"fail"}, Status::failedOptional, 1, "No such button.", true,
         Status::passed, false, 250},
        {"retried", {std::nullopt, 2}, {"fail", "fail", "ok"}, Status::passed, 3, "Tapped.", true, Status::passed,
         false, 2750},
        {"exhausted", {std::nullopt, 2}, {"fail", "fail", "fail"}, Status::failed, 3, "No such button.", false,
         Status::skipped, false, 2750},
        {"other error", {}, {"error"}, Status::failed, 1, "Broken pipe", false, Status::skipped, false, 250},
        {"fatal", {std::nullopt, 2}, {"fatal"}, Status::failed, 1, "The app quit.", false, Status::skipped, true, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        std::size_t attempt = 0;
        script.answer = [&](const FlowCallScript::Made& made) {
            takes(std::chrono::milliseconds(250));
            // The swipe of the second step returns before attempt is touched, so attempt counts
            // the taps alone.
            if (made.tool != "tap") return FlowCallResult{"Swiped.", {}, {}, {}};
            // The index moves on before at() looks it up, so a tap beyond the listed outcomes
            // throws and also leaves attempt larger than the list.
            const std::string outcome = c.outcomes.at(attempt++);
            if (outcome == "fail") throw FlowCallFailure("No such button.");
            if (outcome == "error") throw std::runtime_error("Broken pipe");
            if (outcome == "fatal") throw FlowCallFailure("The app quit.", true);
            return FlowCallResult{"Tapped.", {}, {}, {}};
        };
        FlowRunner r = runner();
        r.retryDelay = 1;
        const FlowResult result =
            r.run(scriptedFlow("Login", {scriptedTool("1", "tap", {{"x", 1}}, c.options), scriptedTool("2", "swipe")}));
        ASSERT_EQ(result.steps.size(), 2u);
        const FlowStepResult& step = result.steps[0];
        EXPECT_EQ(step.status, c.status);
        EXPECT_EQ(step.attempts, c.attempts);
        EXPECT_EQ(step.message, c.message);
        EXPECT_EQ(step.durationMs, c.durationMs);
        // Catches a runner that gives up early as well as one that tries too often: the listed
        // outcomes must be used up exactly.
        EXPECT_EQ(attempt, c.outcomes.size());
        EXPECT_EQ(result.passed, c.flowPassed);
        EXPECT_EQ(result.steps[1].status, c.next);
        EXPECT_EQ(result.stopped, c.stopped);
        // A failed optional step leaves no failure on the flow, although the step itself keeps its
        // message.
        if (c.flowPassed) {
            EXPECT_EQ(result.failure, std::nullopt);
        } else {
            EXPECT_EQ(result.failure, (FlowResult::Failure{"1", c.message}));
            // Zero attempts tells a skipped step from one that was tried and failed.
            EXPECT_EQ(result.steps[1].attempts, 0);
        }
    }
}

// Step 3 fails between two blocks, so one run shows a block that completes, a plain failure, and
// both a block and a tool step that are skipped.
TEST_F(FlowRunnerTest, ReportsProgressAndSkipsWhatFollowsAFailure) {
    script.answer = [](const FlowCallScript::Made& made) {
        if (made.tool == "swipe") throw FlowCallFailure("Nothing to swipe.");
        if (made.tool == "take_screenshot") return FlowCallResult{"Shot.", {}, {}, {"/tmp/none.png"}};
        return FlowCallResult{"Done.", {}, {}, {}};
    };
    FlowRunner r = runner();
    r.screenshotOnFailure = true;
    const FlowResult result = r.run(scriptedFlow(
        "Login",
        {scriptedTool("1", "tap"), scriptedRepeat("2", 2, {scriptedTool("2.1", "tap")}), scriptedTool("3", "swipe"),
         scriptedRetry("4", 2, {scriptedTool("4.1", "tap")}), scriptedTool("5", "tap")},
        "iPhone 17"));
    // The number after @ is the nesting depth, not the round: step 2.1 is @1 in both of its
    // rounds. A skipped step gets an end line without a start line, and a skipped block reports
    // itself but not the steps inside it, so 4.1 has no line.
    const std::vector<std::string> expected = {
        "flow Login",        "start 1 @0",  "end 1 @0 passed",   "start 2 @0",       "start 2.1 @1",
        "end 2.1 @1 passed", "start 2.1 @1", "end 2.1 @1 passed", "end 2 @0 passed", "start 3 @0",
        "end 3 @0 failed",   "end 4 @0 skipped", "end 5 @0 skipped", "done failed",
    };
    EXPECT_EQ(events, expected);
    // The screenshot comes after the skipped steps, on the run's device.
    ASSERT_EQ(script.calls.size(), 5u);
    EXPECT_EQ(script.calls.back(), (FlowCallScript::Made{"take_screenshot", {{"device", "iPhone 17"}}, 60}));
    EXPECT_EQ(result.failureScreenshot, "/tmp/none.png");  // no artifacts folder: the path as returned
    EXPECT_EQ(result.failure, (FlowResult::Failure{"3", "Nothing to swipe."}));
    // A skipped block holds its steps, skipped too.
    ASSERT_EQ(result.steps[3].steps.size(), 1u);
    EXPECT_EQ(result.steps[3].steps[0].status, Status::skipped);
    // The rounds of a repeat do not count as attempts. They lie one after another in steps, told
    // apart by iteration, which starts at 1.
    EXPECT_EQ(result.steps[1].attempts, 1);
    EXPECT_EQ(result.steps[1].steps[1].iteration, 2);
}

TEST_F(FlowRunnerTest, AFlowWithoutStepsPasses) {
    FlowRunner r = runner();
    // On, to show that the screenshot depends on a failure and not merely on the run ending.
    r.screenshotOnFailure = true;
    const FlowResult result = r.run(scriptedFlow("Nothing", {}));
    EXPECT_TRUE(result.passed);
    EXPECT_TRUE(result.steps.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"flow Nothing", "done passed"}));
    EXPECT_TRUE(script.calls.empty());
}

// An error from the screenshot call must not replace the step's own failure or escape from run():
// the result still comes back, just without a picture.
TEST_F(FlowRunnerTest, AFailedScreenshotLeavesNone) {
    script.answer = [](const FlowCallScript::Made& made) -> FlowCallResult {
        if (made.tool == "take_screenshot") throw FlowCallFailure("No device.");
        throw FlowCallFailure("Nope.");
    };
    FlowRunner r = runner();
    r.screenshotOnFailure = true;
    const FlowResult result = r.run(scriptedFlow("Login", {scriptedTool("1", "tap")}));
    EXPECT_EQ(script.tools(), (std::vector<std::string>{"tap", "take_screenshot"}));
    EXPECT_EQ(script.calls.back().arguments, nlohmann::json::object());  // no device known
    EXPECT_EQ(result.failureScreenshot, std::nullopt);
    EXPECT_FALSE(result.passed);
}

// The second tap fails, which is step 5.1 in round 2. Step 5.2 of that round and both steps of
// round 3 must still appear as skipped, so the block holds 3 * 2 = 6 results.
TEST_F(FlowRunnerTest, RepeatsStepsAndSkipsTheRoundsAfterAFailure) {
    int taps = 0;
    script.answer = [&](const FlowCallScript::Made& made) {
        if (made.tool == "tap" && ++taps == 2) throw FlowCallFailure("Gone.");
        return FlowCallResult{"Done.", {}, {}, {}};
    };
    FlowRunner r = runner();
    const FlowResult result =
        r.run(scriptedFlow("Loop", {scriptedRepeat("5", 3, {scriptedTool("5.1", "tap"), scriptedTool("5.2", "swipe")})}));
    const FlowStepResult& repeat = result.steps.at(0);
    EXPECT_EQ(repeat.status, Status::failed);
    EXPECT_EQ(repeat.attempts, 1);
    // The block's message names the round and the step that failed, while the flow's failure below
    // pairs the block's number with the text of the failing call.
    EXPECT_EQ(repeat.message, "Time 2 of 3: step 5.1 failed.");
    std::vector<std::string> seen;
    for (const auto& s : repeat.steps)
        seen.push_back(s.number + "#" + std::to_string(s.iteration.value_or(0)) + " " + std::string(rawValue(s.status)));
    EXPECT_EQ(seen, (std::vector<std::string>{"5.1#1 passed", "5.2#1 passed", "5.1#2 failed", "5.2#2 skipped",
                                              "5.1#3 skipped", "5.2#3 skipped"}));
    EXPECT_EQ(result.failure, (FlowResult::Failure{"5", "Gone."}));  // the innermost failure's text

    // Optional: the flow goes on.
    taps = 0;
    // With two taps a round, the second tap is now step 1.2 of round 1, so the block fails in its
    // first round. Being optional, it does not fail the flow.
    const FlowResult optional = r.run(scriptedFlow(
        "Loop", {scriptedRepeat("1", 2, {scriptedTool("1.1", "tap"), scriptedTool("1.2", "tap")}, {std::nullopt, 0, true})}));
    EXPECT_EQ(optional.steps.at(0).status, Status::failedOptional);
    EXPECT_TRUE(optional.passed);
}

// A retry block runs all its steps again after a failure. Here the first tap fails, so attempt 1
// skips the swipe, and attempt 2 runs both steps.
TEST_F(FlowRunnerTest, RetriesABlockUntilItPasses) {
    int taps = 0;
    script.answer = [&](const FlowCallScript::Made& made) {
        if (made.tool == "tap" && ++taps == 1) throw FlowCallFailure("Not yet.");
        return FlowCallResult{"Done.", {}, {}, {}};
    };
    FlowRunner r = runner();
    r.retryDelay = 2;
    // Prepares a new block for each run, so that the runs below start from the same steps.
    const auto block = [] { return scriptedRetry("1", 3, {scriptedTool("1.1", "tap"), scriptedTool("1.2", "swipe")}); };
    const FlowResult result = r.run(scriptedFlow("Retry", {block()}));
    const FlowStepResult& retry = result.steps.at(0);
    EXPECT_EQ(retry.status, Status::passed);
    EXPECT_EQ(retry.attempts, 2);
    EXPECT_EQ(retry.message, "Passed on attempt 2.");
    ASSERT_EQ(retry.steps.size(), 2u);  // the last attempt's results alone
    EXPECT_EQ(retry.steps[0].status, Status::passed);
    // The answers never move the clock, so the duration is the retryDelay of 2 seconds alone.
    EXPECT_EQ(retry.durationMs, 2000);  // one pause between attempts
    // The first attempt's steps were reported by their own events.
    EXPECT_EQ(std::count(events.begin(), events.end(), "end 1.1 @1 failed"), 1);

    // The next tap raises the count to 2, past the 1 that makes the answer fail.
    taps = 1;  // passes at once: no message
    const FlowResult first = r.run(scriptedFlow("Retry", {block()}));
    EXPECT_EQ(first.steps.at(0).attempts, 1);
    EXPECT_EQ(first.steps.at(0).message, std::nullopt);

    // Each of the three attempts fails at 1.1, so the results kept from the last one are a failed
    // tap and a skipped swipe. The block is optional, which turns its status into failedOptional
    // and lets the flow pass.
    script.answer = [](const FlowCallScript::Made&) -> FlowCallResult { throw FlowCallFailure("Never."); };
    const FlowResult never = r.run(scriptedFlow("Retry", {scriptedRetry("1", 3, {scriptedTool("1.1", "tap"), scriptedTool("1.2", "swipe")},
                                                                    {std::nullopt, 0, true})}));
    const FlowStepResult& exhausted = never.steps.at(0);
    EXPECT_EQ(exhausted.status, Status::failedOptional);
    EXPECT_EQ(exhausted.attempts, 3);
    EXPECT_EQ(exhausted.message, "Failed 3 times in a row.");
    ASSERT_EQ(exhausted.steps.size(), 2u);
    EXPECT_EQ(exhausted.steps[1].status, Status::skipped);
    EXPECT_TRUE(never.passed);
}

// Puts the failing swipe inside a retry block inside a started flow, to show what each level
// reports about it.
TEST_F(FlowRunnerTest, NamesTheInnermostFailureOfNestedBlocks) {
    script.answer = [](const FlowCallScript::Made& made) -> FlowCallResult {
        if (made.tool == "swipe") throw FlowCallFailure("Deep down.");
        return FlowCallResult{"Done.", {}, {}, {}};
    };
    FlowRunner r = runner();
    // Lets the second attempt of 2.2 follow without a pause.
    r.retryDelay = 0;
    const PreparedFlow inner =
        scriptedFlow("Sign in", {scriptedTool("2.1", "tap"), scriptedRetry("2.2", 2, {scriptedTool("2.2.1", "swipe")}),
                                 scriptedTool("2.3", "tap")});
    const FlowResult result = r.run(scriptedFlow("Main", {scriptedTool("1", "tap"), scriptedRunFlow("2", inner)}));
    const FlowStepResult& started = result.steps.at(1);
    EXPECT_EQ(started.status, Status::failed);
    EXPECT_EQ(started.attempts, 1);
    // Names the started flow and its direct child 2.2, not the swipe 2.2.1 further down. Only the
    // failure of the whole flow carries the text of the call itself, with the number of the
    // top-level step.
    EXPECT_EQ(started.message, "Sign in: step 2.2 failed.");
    ASSERT_EQ(started.steps.size(), 3u);
    EXPECT_EQ(started.steps[2].status, Status::skipped);
    EXPECT_EQ(result.failure, (FlowResult::Failure{"2", "Deep down."}));
    // One start for each of the two attempts, at depth 2: inside the retry block, which is inside
    // the started flow.
    EXPECT_EQ(std::count(events.begin(), events.end(), "start 2.2.1 @2"), 2);
}

// Two rounds pass and the third tap is fatal, so the failure comes from inside a block with work
// already done.
TEST_F(FlowRunnerTest, AFatalFailureStopsTheRunWherever) {
    int taps = 0;
    script.answer = [&](const FlowCallScript::Made& made) -> FlowCallResult {
        if (made.tool == "tap" && ++taps == 3) throw FlowCallFailure("Tolvane quit.", true);
        return FlowCallResult{"Done.", {}, {}, {}};
    };
    FlowRunner r = runner();
    // On, so that the list of calls below proves that a fatal failure takes no screenshot.
    r.screenshotOnFailure = true;
    const FlowResult result = r.run(scriptedFlow(
        "Loop", {scriptedRepeat("1", 5, {scriptedTool("1.1", "tap")}), scriptedTool("2", "tap")}, std::nullopt, {}));
    const FlowStepResult& repeat = result.steps.at(0);
    EXPECT_EQ(repeat.status, Status::failed);
    EXPECT_EQ(repeat.attempts, 1);
    // Unlike an ordinary failure, a fatal one gives the block its own text instead of "Time 3 of
    // 5: ...", and the rounds that had passed are not kept in the block's results.
    EXPECT_EQ(repeat.message, "Tolvane quit.");
    EXPECT_TRUE(repeat.steps.empty());
    EXPECT_EQ(result.steps.at(1).status, Status::skipped);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.failure, (FlowResult::Failure{"1", "Tolvane quit."}));
    EXPECT_EQ(script.tools(), (std::vector<std::string>{"tap", "tap", "tap"}));  // no screenshot
    // The third round started and never finished; the block ends once.
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"start 1.1 @1", "end 1 @0 failed", "end 2 @0 skipped", "done failed"}));
}

// Each answer here names the same device, and the flow starts without one. The first call
// therefore goes out with no device, and later calls get the identifier from the answer, not its
// display name.
TEST_F(FlowRunnerTest, SendsCallsToTheDeviceTheFirstAnswerNamed) {
    script.answer = [](const FlowCallScript::Made&) {
        return FlowCallResult{"Done.", FlowDevice{"iPhone 17", "UDID-17"}, {}, {}};
    };
    FlowRunner r = runner();
    const PreparedFlow nested = scriptedFlow("Other", {scriptedTool("3.1", "tap")}, "iPad");
    // Steps 4 and 5 say where they go through target or device, and the runner must not add to or
    // overwrite either. The false at the end of step 6 marks a tool that takes no device.
    const FlowResult result = r.run(scriptedFlow(
        "Devices", {scriptedTool("1", "tap"), scriptedTool("2", "tap"), scriptedRunFlow("3", nested), scriptedTool("4", "tap", {{"target", "Pixel"}}),
                    scriptedTool("5", "tap", {{"device", "Pixel"}}), scriptedTool("6", "list_devices", nlohmann::json::object(), {}, false)}));
    ASSERT_EQ(script.calls.size(), 6u);
    EXPECT_EQ(script.calls[0].arguments, nlohmann::json::object());
    EXPECT_EQ(script.calls[1].arguments, (nlohmann::json{{"device", "UDID-17"}}));
    EXPECT_EQ(script.calls[2].arguments, (nlohmann::json{{"device", "iPad"}}));  // the started flow's own device
    EXPECT_EQ(script.calls[3].arguments, (nlohmann::json{{"target", "Pixel"}}));
    EXPECT_EQ(script.calls[4].arguments, (nlohmann::json{{"device", "Pixel"}}));
    EXPECT_EQ(script.calls[5].arguments, nlohmann::json::object());  // a tool without a device argument
    // The nested flow's iPad does not become the device of the run.
    EXPECT_EQ(result.device, (FlowDevice{"iPhone 17", "UDID-17"}));

    // Each run starts afresh: a flow with a device sends it from the start.
    script.calls.clear();
    r.run(scriptedFlow("Devices", {scriptedTool("1", "tap")}, "Pixel 9"));
    EXPECT_EQ(script.calls.at(0).arguments, (nlohmann::json{{"device", "Pixel 9"}}));
}

TEST_F(FlowRunnerTest, GivesEachCallItsTimeOut) {
    // No answer is set: the scripted calls then succeed by default, so all five steps run.
    FlowRunner r = runner();
    r.run(scriptedFlow("Times", {
                                    scriptedTool("1", "tap"),
                                    scriptedTool("2", "tap", nlohmann::json::object(), {12.5}),
                                    scriptedTool("3", "wait_for", {{"text", "Hi"}}, {90}),
                                    scriptedTool("4", "wait_for", {{"text", "Hi"}, {"timeout_seconds", 3}}, {20}),
                                    scriptedTool("5", "wait_for", {{"text", "Hi"}}),
                                }));
    ASSERT_EQ(script.calls.size(), 5u);
    // Without a time-out of its own a step gets 300 seconds, and with one it gets that value
    // unchanged.
    EXPECT_EQ(script.calls[0].timeout, 300);
    EXPECT_EQ(script.calls[1].timeout, 12.5);
    // A step's time-out also tells wait_for how long to wait, but no more than 60 is sent for the
    // 90 given here. The call itself gets 10 seconds on top, 90 + 10 = 100, so that the tool can
    // answer before the call is given up.
    EXPECT_EQ(script.calls[2].arguments, (nlohmann::json{{"text", "Hi"}, {"timeout_seconds", 60.0}}));
    EXPECT_EQ(script.calls[2].timeout, 100);
    // A timeout_seconds written in the flow is kept as it is, and the call's limit still follows
    // the step: 20 + 10 = 30.
    EXPECT_EQ(script.calls[3].arguments, (nlohmann::json{{"text", "Hi"}, {"timeout_seconds", 3}}));
    EXPECT_EQ(script.calls[3].timeout, 30);
    // Without a step time-out nothing is added to the arguments, and the call gets the default
    // plus the same margin: 300 + 10 = 310.
    EXPECT_EQ(script.calls[4].arguments, (nlohmann::json{{"text", "Hi"}}));
    EXPECT_EQ(script.calls[4].timeout, 310);
}

// Calling again inside one attempt is separate from retrying: it needs no retries in the options
// and does not raise attempts.
TEST_F(FlowRunnerTest, CallsAgainWhileTheScreenHasNotShownTheElement) {
    int left = 2;
    script.answer = [&](const FlowCallScript::Made&) {
        takes(std::chrono::milliseconds(100));
        // The calls see 2, 1 and 0 here, so two fail and the third succeeds.
        if (left-- > 0) throw FlowCallFailure("No button Next.", false, "notFound", false);
        return FlowCallResult{"Tapped.", {}, {}, {}};
    };
    FlowRunner r = runner();
    const FlowResult shows = r.run(scriptedFlow("Wait", {scriptedTool("1", "tap")}));
    EXPECT_EQ(shows.steps.at(0).status, Status::passed);
    EXPECT_EQ(shows.steps.at(0).attempts, 1);
    EXPECT_EQ(script.calls.size(), 3u);
    EXPECT_EQ(shows.steps.at(0).durationMs, 3 * 100 + 2 * 500);

    // Never there: called while the 5-second window outlasts another pause,
    // then the step fails with the last answer; its retry waits again.
    struct Case {
        FlowCallFailure failure;
        StepOptions options;
        std::size_t calls;
    };
    // A call takes 100 ms and a pause 500 ms, so calls start every 600 ms. In 5 seconds the ninth
    // starts at 4800 and ends at 4900, too late for another pause. With a time-out of 2 seconds
    // the fourth ends at 1900, and one retry doubles that to 8. The last two rows are called once:
    // one has true as the last argument, the other no failure code.
    const Case cases[] = {
        {FlowCallFailure("No button.", false, "notFound", false), {}, 9},
        {FlowCallFailure("Button gone.", false, "elementGone", false), {2.0}, 4},
        {FlowCallFailure("Button gone.", false, "elementGone", false), {2.0, 1}, 8},
        {FlowCallFailure("Tapped, no change.", false, "notFound", true), {}, 1},
        {FlowCallFailure("No button.", false, std::nullopt, false), {}, 1},
    };
    for (const auto& c : cases) {
        script.calls.clear();
        script.answer = [&](const FlowCallScript::Made&) -> FlowCallResult {
            takes(std::chrono::milliseconds(100));
            throw c.failure;
        };
        // Removes the pause before the retry.
        r.retryDelay = 0;
        const FlowResult result = r.run(scriptedFlow("Wait", {scriptedTool("1", "tap", nlohmann::json::object(), c.options)}));
        EXPECT_EQ(script.calls.size(), c.calls) << c.failure.message;
        EXPECT_EQ(result.steps.at(0).message, c.failure.message);
    }
}

// One secret begins with another: replacing hunter22 first would turn hunter2222 into "***22" and
// show its end. The flow therefore lists the shorter one first, to prove that the order of the
// list does not matter.
TEST_F(FlowRunnerTest, HidesSecretsInEveryResultLongestFirst) {
    script.answer = [](const FlowCallScript::Made& made) -> FlowCallResult {
        if (made.tool == "type_text") return FlowCallResult{"Typed hunter2222 into Password.", {}, {}, {}};
        if (made.tool == "swipe") throw FlowCallFailure("No field for pin-0042.");
        throw FlowCallFailure("Device with pin-0042 and hunter2222 went away.", true);
    };
    std::vector<std::string> startedTitles;
    std::vector<FlowStepResult> finished;
    FlowRunner r = runner();
    // Replaces the fixture's recorder, so events stays empty in this test. The full step and
    // result are needed here, not their one-line form.
    r.onEvent = [&](const FlowEvent& event) {
        if (const auto* s = std::get_if<FlowEvent::StepStarted>(&event.value)) startedTitles.push_back(s->step.title);
        if (const auto* f = std::get_if<FlowEvent::StepFinished>(&event.value)) finished.push_back(f->result);
    };
    PreparedStep typing = scriptedTool("1", "type_text", {{"text", "hunter2222"}});
    typing.title = "type hunter2222, not hunter22";
    // Optional, so that its failure lets the started flow go on to 2.2, which fails fatally.
    PreparedStep inner = scriptedTool("2.1", "swipe", nlohmann::json::object(), {std::nullopt, 0, true});
    inner.title = "swipe to pin-0042";
    const PreparedFlow nested = scriptedFlow("Pin", {inner, scriptedTool("2.2", "tap")}, std::nullopt, {"pin-0042"});
    const FlowResult result = r.run(scriptedFlow("Secrets", {typing, scriptedRunFlow("2", nested)}, std::nullopt,
                                                 {"hunter22", "hunter2222"}));

    EXPECT_EQ(startedTitles.at(0), "type hunter2222, not hunter22");  // as prepared
    EXPECT_EQ(result.steps.at(0).title, "type ***, not ***");
    EXPECT_EQ(result.steps.at(0).message, "Typed *** into Password.");
    ASSERT_GE(finished.size(), 2u);
    // Step 1 finishes first, then 2.1, whose end comes before that of the block around it.
    EXPECT_EQ(finished[1].title, "swipe to ***");  // the started flow's own secret
    EXPECT_EQ(finished[1].message, "No field for ***.");
    // A fatal failure from inside the started flow leaves it hidden.
    EXPECT_EQ(result.steps.at(1).message, "Device with *** and *** went away.");
    EXPECT_EQ(result.failure->message, "Device with *** and *** went away.");
}

TEST(FlowRunnerCancellationTest, ACancelledRunEndsWithoutAResult) {
    // Nothing moves this clock, unlike the fixture's, so the pause between attempts cannot run out
    // before the test cancels it.
    testing::ScopedManualClock clock;
    FlowCallScript script;
    script.answer = [](const FlowCallScript::Made&) -> FlowCallResult { throw FlowCallFailure("Not yet."); };
    std::vector<std::string> events;
    FlowRunner r(script.operation());
    r.retryDelay = 1000;
    r.onEvent = [&](const FlowEvent& event) { events.push_back(testing::eventLine(event)); };
    // The lambda uses the runner, the script and the events by reference. They are declared before
    // the task and so outlive it.
    auto task = Task<FlowResult>::spawn([&] {
        return r.run(scriptedFlow("Slow", {scriptedRetry("1", 3, {scriptedTool("1.1", "tap")})}));
    });
    // Cancelling before the run has reached its pause could end it earlier and change the events
    // compared below.
    ASSERT_TRUE(clock->waitForSleepers(1, std::chrono::seconds(30)));  // in the pause between attempts
    task.cancel();
    EXPECT_THROW(tolvane::testing::within(task), CancellationError);
    // Read only after the task has ended. A cancelled run sends no end for the open block and no
    // done line, so a listener must not count on either.
    EXPECT_EQ(events, (std::vector<std::string>{"flow Slow", "start 1 @0", "start 1.1 @1", "end 1.1 @1 failed"}));
    EXPECT_EQ(script.calls.size(), 1u);
}

// A CancellationError from a call is not a step failure: although the step has three retries, it
// leaves run() after one call, unlike the runtime_error that fails a step in the table of
// attempts.
TEST(FlowRunnerCancellationTest, ACallGivenUpEndsTheRun) {
    FlowCallScript script;
    script.answer = [](const FlowCallScript::Made&) -> FlowCallResult { throw CancellationError(); };
    FlowRunner r(script.operation());
    EXPECT_THROW(r.run(scriptedFlow("Gone", {scriptedTool("1", "tap", nlohmann::json::object(), {std::nullopt, 3})})),
                 CancellationError);
    EXPECT_EQ(script.calls.size(), 1u);
}

}  // namespace
}  // namespace tolvane
