#include "flows/Flow.h"
#include "flows/FlowCheck.h"
#include "flows/FlowProblem.h"
#include "flows/FlowVariables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

FlowStep toolStep(std::string name, json arguments, std::optional<json> shorthand = std::nullopt) {
    return FlowStep(FlowStep::Tool{std::move(name), std::move(arguments), std::move(shorthand)});
}

FlowStep checkStep(FlowCheck check, bool absent = false) { return FlowStep(FlowStep::Check{std::move(check), absent}); }

FlowCheck textCheck(std::string text) {
    FlowCheck check;
    check.text = std::move(text);
    return check;
}

TEST(FlowStepTest, NamesKindsAndTitles) {
    FlowCheck typed;
    typed.type = "Button";
    typed.label = "OK";
    typed.on = false;
    struct Case {
        FlowStep step;
        const char* kind;
        const char* title;
    };
    const Case cases[] = {
        {toolStep("type_text", {{"text", "hello"}, {"field", "email"}}), "type_text", "type_text email = <5 characters>"},
        {toolStep("type_text", {{"text", "${EMAIL}"}, {"field", "email"}}), "type_text", "type_text email = ${EMAIL}"},
        {toolStep("type_text", {{"text", "é👍🏽"}, {"ref", "e3"}}), "type_text", "type_text <2 characters>"},
        {toolStep("type_text", {{"text", "a"}, {"ref", "e3"}}), "type_text", "type_text <1 characters>"},
        {toolStep("tap_text", {{"text", "Sign in"}}), "tap_text", "tap_text Sign in"},
        {toolStep("tap_text", {{"text", {{"a", 1}}}, {"name", "n"}}), "tap_text", "tap_text n"},  // a map is skipped
        {toolStep("wait", {{"seconds", 2.0}, {"action", "x"}}), "wait", "wait 2"},
        {toolStep("tap", {{"x", 10}, {"y", 20.5}}), "tap", "tap (10, 20.5)"},
        {toolStep("tap", {{"x", 10}}), "tap", "tap"},
        {toolStep("home", json::object()), "home", "home"},
        {toolStep("launch_app", json::object(), json("Maps")), "launch_app", "launch_app Maps"},
        {toolStep("scroll", json::object(), json(3.0)), "scroll", "scroll 3"},
        {checkStep(textCheck("Welcome")), "assert_visible", "assert_visible \"Welcome\""},
        {checkStep(typed, true), "assert_not_visible", "assert_not_visible Button label=\"OK\" on=false"},
        {FlowStep(FlowStep::RepeatSteps{3, {}}), "repeat", "repeat 3×"},
        {FlowStep(FlowStep::Retry{1, {}}), "retry", "retry (1 attempts)"},
        {FlowStep(FlowStep::RunFlow{"login.yaml", {}}), "run_flow", "run_flow login.yaml"},
        {FlowStep(FlowStep::RunFlow{"x.yaml", {}}, std::string()), "run_flow", "run_flow x.yaml"},  // empty label
        {FlowStep(FlowStep::RunFlow{"x.yaml", {}}, std::string("Sign in first")), "run_flow", "Sign in first"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.step.kind(), c.kind);
        EXPECT_EQ(c.step.title(), c.title);
    }
}

TEST(FlowStepTest, CopiesAreIndependentValues) {
    Flow flow{"login", std::nullopt, std::string("${DEVICE}"), {{"A", "1"}},
              {FlowStep(FlowStep::RepeatSteps{2, {toolStep("tap", {{"x", 1}, {"y", 2}})}})}};
    Flow copy = flow;
    std::get<FlowStep::RepeatSteps>(copy.steps[0].action).steps[0].retries = 3;
    EXPECT_NE(copy, flow);
    EXPECT_EQ(std::get<FlowStep::RepeatSteps>(flow.steps[0].action).steps[0].retries, 0);
    EXPECT_EQ(Flow::maxDepth, 8);
}

TEST(FlowCheckTest, DescribesItself) {
    FlowCheck both = textCheck("Sign in");
    EXPECT_TRUE(both.isText());
    EXPECT_EQ(both.description(), "\"Sign in\"");
    both.type = "Button";
    EXPECT_FALSE(both.isText());
    EXPECT_EQ(both.description(), "Button text=\"Sign in\"");
    FlowCheck all;
    all.type = "Switch";
    all.identifier = "wifi";
    all.value = "1";
    all.label = "Wi-Fi";
    all.text = "t";
    all.focused = false;
    all.selected = true;
    all.on = true;
    all.disabled = false;
    EXPECT_EQ(all.description(),
              "Switch text=\"t\" label=\"Wi-Fi\" value=\"1\" identifier=\"wifi\" selected=true disabled=false "
              "focused=false on=true");
    FlowCheck flagOnly;
    flagOnly.selected = true;
    EXPECT_FALSE(flagOnly.isText());
    EXPECT_EQ(flagOnly.description(), "selected=true");
}

TEST(FlowCheckTest, MatchesElementsExactly) {
    const json okButton = {{"type", "Button"}, {"label", "OK"}};
    const json emptyField = {{"type", "TextField"}, {"placeholder", "Email"}};
    const json filledField = {{"type", "TextField"}, {"placeholder", "Email"}, {"value", "me@x"}, {"focused", true}};
    const json wifi = {{"type", "Switch"}, {"label", "Wi-Fi"}, {"on", false}, {"selected", "yes"}};
    const json odd = {{"type", 3}, {"label", json::array()}, {"identifier", "id1"}};
    auto check = [](auto&& set) {
        FlowCheck c;
        set(c);
        return c;
    };
    struct Case {
        const char* what;
        FlowCheck check;
        json element;
        bool matches;
    };
    const Case cases[] = {
        {"value stands for the label", check([](auto& c) { c.value = "OK"; }), okButton, true},
        {"no value reads as empty too", check([](auto& c) { c.value = ""; }), okButton, true},
        {"placeholder only: empty value", check([](auto& c) { c.value = ""; }), emptyField, true},
        {"placeholder is not the value", check([](auto& c) { c.value = "Email"; }), emptyField, false},
        {"a value is the only candidate", check([](auto& c) { c.value = ""; }), filledField, false},
        {"text finds the placeholder", check([](auto& c) { c.text = "Email"; }), filledField, true},
        {"text finds the identifier", check([](auto& c) { c.text = "id1"; }), odd, true},
        {"case matters", check([](auto& c) { c.text = "ok"; }), okButton, false},
        {"no trimming", check([](auto& c) { c.label = "OK "; }), okButton, false},
        {"type must be a text", check([](auto& c) { c.type = "3"; }), odd, false},
        {"label not a text is missing", check([](auto& c) { c.value = ""; }), odd, true},
        {"type and label", check([](auto& c) { c.type = "Button"; c.label = "OK"; }), okButton, true},
        {"wrong type", check([](auto& c) { c.type = "Link"; c.label = "OK"; }), okButton, false},
        {"missing identifier", check([](auto& c) { c.identifier = "x"; }), okButton, false},
        {"selected false, missing flag", check([](auto& c) { c.selected = false; }), okButton, true},
        {"selected not a Boolean counts as false", check([](auto& c) { c.selected = false; }), wifi, true},
        {"focused true", check([](auto& c) { c.focused = true; }), filledField, true},
        {"disabled true, missing", check([](auto& c) { c.disabled = true; }), okButton, false},
        {"on false needs the key", check([](auto& c) { c.on = false; }), okButton, false},
        {"on false", check([](auto& c) { c.on = false; }), wifi, true},
        {"on true", check([](auto& c) { c.on = true; }), wifi, false},
        {"an empty check matches", FlowCheck{}, okButton, true},
        {"not a map", check([](auto& c) { c.text = "OK"; }), json("OK"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.check.matches(c.element), c.matches) << c.what;
}

TEST(FlowCheckTest, PicksNearMatches) {
    const std::vector<json> elements = {
        {{"type", "Button"}, {"label", "Sign in"}, {"disabled", true}},
        {{"type", "StaticText"}, {"value", "Sign in"}},
        {{"type", "Button"}, {"label", "Cancel"}},
        {{"type", "TextField"}, {"placeholder", "Sign in"}},
        {{"type", "Button"}, {"label", "sign in"}},
        {{"type", "Button"}, {"label", "Help"}},
        {{"type", "Button"}, {"label", "More"}},
    };
    FlowCheck enabled = textCheck("Sign in");
    enabled.disabled = false;
    const std::vector<json> named = {elements[0]};
    // The static text and the field match the check, so they are not near
    // misses; a different case is not named.
    EXPECT_EQ(enabled.nearMatches(elements), named);
    EXPECT_TRUE(textCheck("Nowhere").nearMatches(elements).empty());
    FlowCheck button;
    button.type = "Button";
    button.value = "x";
    EXPECT_EQ(button.nearMatches(elements), (std::vector<json>{elements[0], elements[2], elements[4]}));
    FlowCheck anything;
    anything.on = true;
    EXPECT_EQ(anything.nearMatches(elements), (std::vector<json>{elements[0], elements[1], elements[2]}));
}

TEST(FlowCheckTest, DescribesElements) {
    struct Case {
        json element;
        const char* text;
    };
    const Case cases[] = {
        {json::object(), "Element"},
        {{{"type", "Button"}, {"label", "OK"}}, "Button \"OK\""},
        {{{"label", "Wi-Fi"}, {"value", "1"}, {"identifier", "wifi"}, {"selected", true}, {"disabled", false},
          {"focused", true}, {"on", false}},
         "Element \"Wi-Fi\" value=\"1\" identifier=\"wifi\" selected focused on=false"},
        {{{"type", 5}, {"on", "yes"}, {"value", 3}}, "Element"},
    };
    for (const auto& c : cases) EXPECT_EQ(FlowCheck::describe(c.element), c.text);
}

TEST(FlowCheckTest, ExpandsItsTexts) {
    FlowVariables variables;
    variables.overrides = {{"USER", "ada"}};
    FlowCheck check = textCheck("Hi ${USER}");
    check.identifier = "${USER:-x}-row";
    check.on = true;
    FlowCheck expected = textCheck("Hi ada");
    expected.identifier = "ada-row";
    expected.on = true;
    EXPECT_EQ(check.expanded(variables), expected);
    check.label = "${MISSING}";
    EXPECT_THROW(check.expanded(variables), FlowVariables::Undefined);
}

TEST(FlowProblemTest, PrintsPlacesStepsAndMessages) {
    const FlowProblem inStep{"login.yaml:12", std::string("step 3"), "timeout is seconds, more than 0 and at most 3600."};
    EXPECT_EQ(inStep.description(), "login.yaml:12: step 3: timeout is seconds, more than 0 and at most 3600.");
    const FlowProblem whole{"login.yaml", std::nullopt, "The file is empty."};
    EXPECT_EQ(whole.description(), "login.yaml: The file is empty.");
    const FlowProblems problems({inStep, whole});
    EXPECT_EQ(problems.errorDescription(), inStep.description() + "\n" + whole.description());
    EXPECT_EQ(std::string(problems.what()), problems.errorDescription());
}

TEST(FlowProblemTest, SplitsPlaces) {
    struct Case {
        const char* place;
        const char* file;
        std::optional<std::int64_t> line;
    };
    const Case cases[] = {
        {"flows/a.yaml:12", "flows/a.yaml", 12},
        {"a.yaml", "a.yaml", std::nullopt},
        {"a.yaml:x", "a.yaml:x", std::nullopt},
        {"c:/flows/a.yaml:3", "c:/flows/a.yaml", 3},
        {"a.yaml::7", "a.yaml", 7},
        {":7", ":7", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(problemPlace(c.place), (FlowProblemPlace{c.file, c.line})) << c.place;
}

TEST(FlowProblemTest, OrdersEachFilesProblemsByLineWithoutPassingAnotherFile) {
    auto problem = [](const char* place, const char* message) { return FlowProblem{place, std::nullopt, message}; };
    const std::vector<FlowProblem> found = {
        problem("a.yaml:9", "a9"), problem("a.yaml:3", "a3"), problem("a.yaml:3", "a3 again"), problem("b.yaml:5", "b5"),
        problem("b.yaml:1", "b1"), problem("a.yaml", "a-"),        problem("a.yaml:7", "a7"),        problem("a.yaml:1", "a1"),
    };
    std::vector<std::string> messages;
    for (const auto& p : orderedProblems(found)) messages.push_back(p.message);
    // a1 stops at a-, whose line counts as 0; neither a- nor a1 passes b5.
    EXPECT_EQ(messages, (std::vector<std::string>{"a3", "a3 again", "a9", "b1", "b5", "a-", "a1", "a7"}));
}

}  // namespace
}  // namespace tolvane
