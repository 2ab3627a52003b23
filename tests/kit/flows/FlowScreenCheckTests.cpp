/*
 * Drives checks of the screen through FlowRunner with scripted answers and a manual clock, so
 * waits take no real time and elapsed times come out exact. A check that names an element type or
 * label polls list_elements and judges the listings itself, while a text-only check is handed over
 * as wait_for calls. The fixture's check() runs a one-step flow; the tests then compare the step's
 * message with the calls recorded in script. Since those calls build up over a test, they are
 * cleared before a second scenario is counted.
 */
#include "flows/FlowRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlowRunScript.h"
#include "ManualClockRunner.h"
#include "ScopedManualClock.h"

namespace tolvane {
namespace {

using Status = FlowStepResult::Status;
using nlohmann::json;
using testing::FlowCallScript;
using testing::scriptedCheck;
using testing::scriptedFlow;

// Entries in more are merged last, so they add to the type and label or replace them.
json element(const char* type, const char* label, json more = json::object()) {
    json e = {{"type", type}, {"label", label}};
    e.update(more);
    return e;
}

// The flag is left out of the data unless given, and a listing without it counts as up to date.
// The text says 3 elements whatever the list holds; the expected messages come from the data.
FlowCallResult listing(std::vector<json> elements, std::optional<bool> mayBeOutOfDate = std::nullopt) {
    json data = {{"elements", elements}, {"app", "com.vantorel.tolvane.testapp"}};
    if (mayBeOutOfDate) data["mayBeOutOfDate"] = *mayBeOutOfDate;
    return FlowCallResult{"3 elements.", FlowDevice{"iPhone 17", "UDID-17"}, data, {}};
}

FlowCheck buttonCheck(const char* label) {
    FlowCheck check;
    check.type = "Button";
    check.label = label;
    return check;
}

FlowCheck textCheck(const char* text) {
    FlowCheck check;
    check.text = text;
    return check;
}

// Listings come one per poll from a list of screens; the last one stays.
class FlowScreenCheckTest : public ::testing::Test {
protected:
    // The clock must be declared before pauses, which takes clock.get() when it is built; members
    // are initialized in declaration order.
    testing::ScopedManualClock clock;
    testing::ManualClockRunner pauses{clock.get(), std::chrono::milliseconds(100)};
    FlowCallScript script;
    std::vector<FlowCallResult> screens;

    // The index comes from the number of calls recorded, the current one included: call 1 gets
    // screens[0], and with three screens call 5 still gets screens[2]. So script.calls has to be
    // cleared before a new list is shown in the same test, and the list must hold at least one
    // screen, or at() throws.
    void showScreens(std::vector<FlowCallResult> shown) {
        screens = std::move(shown);
        script.answer = [this](const FlowCallScript::Made&) {
            const std::size_t polls = script.calls.size();
            return screens.at(std::min(polls, screens.size()) - 1);
        };
    }

    // Without a timeout the runner's default of 5 seconds applies, as the wait_for arguments
    // further down show. Pass whole to look at results of the run itself, such as its device or
    // whether it stopped.
    FlowStepResult check(FlowCheck check, bool absent, std::optional<double> timeout = std::nullopt,
                         std::optional<std::string> device = std::nullopt, FlowResult* whole = nullptr) {
        FlowRunner runner(script.operation());
        // The tests count calls exactly, so no screenshot call may follow a failed step.
        runner.screenshotOnFailure = false;
        const FlowResult result =
            runner.run(scriptedFlow("Screen", {scriptedCheck("1", std::move(check), absent, {timeout})}, device));
        if (whole) *whole = result;
        return result.steps.at(0);
    }
};

TEST_F(FlowScreenCheckTest, ListsTheScreenUntilAnElementMatches) {
    // The first listing has the wrong label and the second the wrong type, so only the third
    // matches, two half-second pauses later: 1.0 s. That listing may be out of date, which doesn't
    // matter for an element that is there.
    showScreens({listing({element("Button", "Back")}), listing({element("StaticText", "Next")}),
                 listing({element("StaticText", "Next"), element("Button", "Next", {{"value", "2"}})}, true)});
    FlowResult whole;
    const FlowStepResult step = check(buttonCheck("Next"), false, std::nullopt, "iPhone 17", &whole);
    EXPECT_EQ(step.status, Status::passed);
    EXPECT_EQ(step.message, "On screen: Button \"Next\" value=\"2\" (after 1.0 s).");
    ASSERT_EQ(script.calls.size(), 3u);
    for (const auto& made : script.calls)
        EXPECT_EQ(made, (FlowCallScript::Made{"list_elements", {{"device", "iPhone 17"}, {"max_elements", 5000}}, 120}));
    EXPECT_EQ(whole.device, (FlowDevice{"iPhone 17", "UDID-17"}));
}

TEST_F(FlowScreenCheckTest, WaitsForAnElementToGoFromAListingThatIsUpToDate) {
    // The second listing lacks the button but may be out of date, so it can't prove the button
    // gone. The third can, at 1.0 s.
    showScreens({listing({element("Button", "Next")}), listing({}, true), listing({element("Button", "Back")})});
    const FlowStepResult gone = check(buttonCheck("Next"), true);
    EXPECT_EQ(gone.status, Status::passed);
    EXPECT_EQ(gone.message, "Not on screen: Button label=\"Next\" (after 1.0 s).");
    EXPECT_EQ(script.calls.size(), 3u);
    // One look at the screen keeps the arguments it started with; the device
    // an answer named is used from the next step on.
    EXPECT_EQ(script.calls[2].arguments, (json{{"max_elements", 5000}}));

    struct Case {
        const char* name;
        std::vector<FlowCallResult> screens;
        const char* message;
    };
    // With the default 5 seconds, looks fall at 0, 0.5 and so on to 4.5 s; none is made at 5.0 s,
    // which is why the messages say 4.5. In the second case four buttons match, and the message
    // stops after the first three. Back is not among them, as its label differs.
    const Case cases[] = {
        {"never up to date", {listing({}, true)}, "After 4.5 s, still on screen: ."},
        {"still there",
         {listing({element("Button", "Next", {{"value", "1"}}), element("Button", "Back"),
                   element("Button", "Next", {{"selected", true}}), element("Button", "Next", {{"on", false}}),
                   element("Button", "Next")})},
         "After 4.5 s, still on screen: Button \"Next\" value=\"1\"; Button \"Next\" selected; Button \"Next\" on=false."},
    };
    for (const auto& c : cases) {
        script.calls.clear();
        showScreens(c.screens);
        const FlowStepResult step = check(buttonCheck("Next"), true);
        EXPECT_EQ(step.status, Status::failed) << c.name;
        EXPECT_EQ(step.message, c.message) << c.name;
        EXPECT_EQ(script.calls.size(), 10u) << c.name;  // 0, 0.5, …, 4.5 s
    }
}

TEST_F(FlowScreenCheckTest, NamesNearMatchesWhenNothingMatches) {
    // Near matches have the text but not the type, so the Cancel button is left out. The text
    // field counts through its placeholder and is shown by type alone because it has no label. The
    // cell would be the fourth near match and is not named: the message stops at three.
    FlowCheck signIn;
    signIn.text = "Sign in";
    signIn.type = "Button";
    showScreens({listing({element("StaticText", "Sign in"), element("Link", "Sign in"), element("Button", "Cancel"),
                          json{{"type", "TextField"}, {"placeholder", "Sign in"}}, element("Cell", "Sign in")})});
    // Two seconds allow looks at 0, 0.5, 1.0 and 1.5 s, hence four calls and "After 1.5 s".
    const FlowStepResult step = check(signIn, false, 2.0);
    EXPECT_EQ(step.status, Status::failed);
    EXPECT_EQ(step.message,
              "After 1.5 s, nothing on screen is Button text=\"Sign in\". On screen: StaticText \"Sign in\"; "
              "Link \"Sign in\"; TextField.");
    EXPECT_EQ(script.tools(), (std::vector<std::string>(4, "list_elements")));  // never wait_for

    script.calls.clear();
    // Nothing here comes near the check, so the message ends without an "On screen:" part.
    showScreens({listing({element("StaticText", "Hello")})});
    EXPECT_EQ(check(buttonCheck("Next"), false, 0.3).message, "After 0.0 s, nothing on screen is Button label=\"Next\".");
    EXPECT_EQ(script.calls.size(), 1u);  // a time-out shorter than the poll interval: one look
}

TEST_F(FlowScreenCheckTest, AListingWithoutElementsFailsAtOnce) {
    // In turn: no data, an object without elements, elements that are a text, elements that are
    // not objects, and data that is not an object. Polling again would not mend such an answer, so
    // one call must be made although 30 seconds are allowed.
    const std::optional<json> answers[] = {std::nullopt, json{{"screen", "Home"}}, json{{"elements", "none"}},
                                           json{{"elements", json::array({1, 2})}}, json::array()};
    for (const auto& data : answers) {
        script.calls.clear();
        script.answer = [&](const FlowCallScript::Made&) { return FlowCallResult{"Listed.", {}, data, {}}; };
        const FlowStepResult step = check(buttonCheck("Next"), false, 30.0);
        EXPECT_EQ(step.message, "Tolvane didn't answer with the screen's elements: update Tolvane.")
            << (data ? data->dump() : "no data");
        EXPECT_EQ(script.calls.size(), 1u);
    }
    // A listing that fails ends the look too, and the step's retry looks again.
    script.calls.clear();
    script.answer = [](const FlowCallScript::Made&) -> FlowCallResult { throw FlowCallFailure("Tolvane is busy."); };
    FlowRunner runner(script.operation());
    runner.screenshotOnFailure = false;
    const FlowResult result =
        runner.run(scriptedFlow("Screen", {scriptedCheck("1", buttonCheck("Next"), false, {30.0, 1})}));
    EXPECT_EQ(result.steps.at(0).message, "Tolvane is busy.");
    EXPECT_EQ(result.steps.at(0).attempts, 2);
    EXPECT_EQ(script.calls.size(), 2u);
}

TEST_F(FlowScreenCheckTest, HandsTextOnlyChecksToTheDevice) {
    // The answer's text becomes the step's message unchanged, even for the absent check, so the
    // runner doesn't judge the text itself.
    script.answer = [](const FlowCallScript::Made&) { return FlowCallResult{"\"Welcome\" is on screen.", {}, {}, {}}; };
    EXPECT_EQ(check(textCheck("Welcome"), false, std::nullopt, "iPhone 17").message, "\"Welcome\" is on screen.");
    EXPECT_EQ(check(textCheck("Welcome"), true, 12.0).message, "\"Welcome\" is on screen.");
    ASSERT_EQ(script.calls.size(), 2u);
    // The call may take 30 seconds longer than the wait it asks for: 5 gives 35 and 12 gives 42.
    // The gone argument is sent only when the text should be absent.
    EXPECT_EQ(script.calls[0], (FlowCallScript::Made{"wait_for",
                                                     {{"device", "iPhone 17"}, {"text", "Welcome"}, {"timeout_seconds", 5.0}},
                                                     35}));
    EXPECT_EQ(script.calls[1],
              (FlowCallScript::Made{"wait_for", {{"text", "Welcome"}, {"timeout_seconds", 12.0}, {"gone", true}}, 42}));
}

TEST_F(FlowScreenCheckTest, SendsTheTimeLeftInWholeMilliseconds) {
    // The clock moves a few microseconds past each whole wait, as a real one
    // does: the time left goes out as 30, not 29.999996, since the console
    // and the activity log show it as sent.
    script.answer = [this](const FlowCallScript::Made& made) -> FlowCallResult {
        const double sent = made.arguments["timeout_seconds"].get<double>();
        // Two waits of 60 s take 120.000004 s here, which leaves 29.999996 of the 150.
        clock->advance(std::chrono::microseconds(static_cast<long long>(sent * 1'000'000) + 2));
        throw FlowCallFailure("\"Welcome\" didn't show.");
    };
    check(textCheck("Welcome"), false, 150.0);
    ASSERT_EQ(script.calls.size(), 3u);
    // Comparing the dumped text pins what is sent; as JSON numbers, 30 and 30.0 would compare
    // equal.
    EXPECT_EQ(script.calls[2].arguments["timeout_seconds"].dump(), "30.0");
}

TEST_F(FlowScreenCheckTest, WaitsPastTheDevicesOneMinuteLimit) {
    // Each wait runs to its full length and fails.
    script.answer = [this](const FlowCallScript::Made& made) -> FlowCallResult {
        const double sent = made.arguments["timeout_seconds"].get<double>();
        // The clock must move by the whole wait before the failure is thrown. That is how the
        // runner can tell a wait that ran out, which is followed by another, from one that failed
        // early.
        clock->advance(std::chrono::milliseconds(static_cast<long long>(sent * 1000)));
        throw FlowCallFailure("\"Welcome\" didn't show within " + std::to_string(static_cast<int>(sent)) + " s.");
    };
    const FlowStepResult step = check(textCheck("Welcome"), false, 150.0);
    // 150 s is split into 60, 60 and 30, and each call's own time-out is again 30 s longer: 90, 90
    // and 60. The step reports the last failure, and its duration covers all three waits.
    ASSERT_EQ(script.calls.size(), 3u);
    EXPECT_EQ(script.calls[0].arguments["timeout_seconds"], 60.0);
    EXPECT_EQ(script.calls[0].timeout, 90);
    EXPECT_EQ(script.calls[1].arguments["timeout_seconds"], 60.0);
    EXPECT_EQ(script.calls[2].arguments["timeout_seconds"], 30.0);
    EXPECT_EQ(script.calls[2].timeout, 60);
    EXPECT_EQ(step.message, "\"Welcome\" didn't show within 30 s.");
    EXPECT_EQ(step.durationMs, 150000);

    // A wait that failed before its limit is not waited again.
    script.calls.clear();
    // The clock stands still here, so the failure comes long before the 60 seconds are up and ends
    // the step.
    script.answer = [](const FlowCallScript::Made&) -> FlowCallResult { throw FlowCallFailure("No device."); };
    EXPECT_EQ(check(textCheck("Welcome"), false, 150.0).message, "No device.");
    EXPECT_EQ(script.calls.size(), 1u);
}

TEST_F(FlowScreenCheckTest, AFatalFailureOfACheckStopsTheRun) {
    // One check of each kind, since wait_for and list_elements take different paths in the runner.
    for (const FlowCheck& c : {textCheck("Welcome"), buttonCheck("Next")}) {
        script.calls.clear();
        script.answer = [](const FlowCallScript::Made&) -> FlowCallResult {
            // The second argument marks the failure as fatal: the run stops, and the time left of
            // the 20 seconds is not used.
            throw FlowCallFailure("Tolvane quit.", true);
        };
        FlowResult whole;
        const FlowStepResult step = check(c, false, 20.0, std::nullopt, &whole);
        EXPECT_EQ(step.message, "Tolvane quit.");
        EXPECT_TRUE(whole.stopped);
        EXPECT_EQ(script.calls.size(), 1u);
    }
}

}  // namespace
}  // namespace tolvane
