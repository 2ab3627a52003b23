/*
 * Builds flows in memory and checks the YAML they are written as, both as exact text and by
 * reading it back through FlowParser. stepOf and writtenToolStep make plain steps that a test then
 * adds settings to, and the layout test and the read-back test share the flow of everyKindOfStep.
 * The exact texts pin indentation, key order and quoting; reading back pins the values, where a
 * text such as 42 must not return as a number.
 */
#include "flows/Flow.h"
#include "flows/FlowParser.h"
#include "flows/FlowYAMLWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// The values go in by position, so they must follow the order in which FlowStep declares its
// fields. A step left like this is written without label, timeout, retries or optional lines.
FlowStep stepOf(FlowStep::Action action) {
    return FlowStep{std::move(action), std::nullopt, std::nullopt, 0, false, std::nullopt};
}

// A shorthand is written in place of the argument map: scroll_to with "Privacy" becomes
// "scroll_to: Privacy". With neither shorthand nor arguments, the step is the bare tool name.
FlowStep writtenToolStep(std::string name, json arguments, std::optional<json> shorthand = std::nullopt) {
    return stepOf(FlowStep::Tool{std::move(name), std::move(arguments), std::move(shorthand)});
}

// Holds no Retry step; the test of bare flows has one. The read-back test relies on these six
// steps and their order, by index and by line number.
Flow everyKindOfStep() {
    Flow flow;
    flow.name = "Sign in";
    flow.device = "iPhone 17 Pro";
    flow.variables = {{"USER", "qa"}};
    FlowStep tap = writtenToolStep("tap", json{{"text", "Sign in"}});
    tap.label = "Open the form";
    tap.timeout = 30.0;
    tap.retries = 2;
    tap.optional = true;
    FlowCheck error;
    error.text = "Error";
    error.type = "StaticText";
    error.disabled = false;
    flow.steps = {
        writtenToolStep("launch_app", json{{"bundle_id", "com.example.shop"}}),
        tap,
        writtenToolStep("scroll_to", json::object(), json("Privacy")),
        stepOf(FlowStep::RepeatSteps{3, {writtenToolStep("swipe", json{{"direction", "up"}})}}),
        stepOf(FlowStep::Check{error, true}),
        stepOf(FlowStep::RunFlow{"flows/login.yaml", {{"USER", "root"}}}),
    };
    return flow;
}

TEST(FlowYAMLWriting, WritesTheFixedLayout) {
    const std::string expected =
        "# first header line\n"
        "name: Sign in\n"
        "device: iPhone 17 Pro\n"
        "variables:\n"
        "  USER: \"qa\"\n"
        "  # MESSAGE: \"\u2026\"   typed into the message field\n"
        "  # NOTE: \"\u2026\"\n"
        "steps:\n"
        "  - launch_app: { bundle_id: com.example.shop }   # first call\n"
        "  - tap: { text: Sign in }\n"
        "    label: Open the form\n"
        "    timeout: 30\n"
        "    retries: 2\n"
        "    optional: true\n"
        "  - scroll_to: Privacy\n"
        "  - repeat:\n"
        "      times: 3\n"
        "      steps:\n"
        "        - swipe: { direction: up }\n"
        "  - assert_not_visible: { text: Error, type: StaticText, disabled: false }\n"
        "  - run_flow: { path: flows/login.yaml, variables: { USER: root } }\n";
    // Step comments go by zero-based index: 0 lands behind launch_app, and 9 is dropped, as there
    // are six steps. The suggested variables come out commented, and NOTE, with an empty
    // description, gets no text after its value.
    EXPECT_EQ(everyKindOfStep().yaml({"first header line"}, {{0, "first call"}, {9, "no such step"}},
                                     {{"MESSAGE", "typed into the message field"}, {"NOTE", ""}}),
              expected);
}

TEST(FlowYAMLWriting, BareFlowsAndStepsWithoutArguments) {
    Flow flow;
    flow.name = "yes";
    FlowStep labelled = writtenToolStep("go_home", json::object());
    labelled.label = "Home";
    labelled.timeout = 2.5;
    FlowCheck welcome;
    welcome.text = "Welcome";
    // The keys come out as text, type, count, which is neither the order listed here nor json's
    // alphabetical one, so the writer has an order of its own.
    FlowStep retried = stepOf(FlowStep::Retry{4, {writtenToolStep("tap", json{{"count", 2}, {"type", "Button"}, {"text", "OK"}})}});
    retried.optional = true;
    flow.steps = {writtenToolStep("go_home", json::object()), labelled, stepOf(FlowStep::Check{welcome, true}),
                  stepOf(FlowStep::Check{welcome, false}), retried, stepOf(FlowStep::RunFlow{"other.yaml", {}})};
    EXPECT_EQ(flow.yaml({""}),
              "# \n"
              "name: \"yes\"\n"
              "steps:\n"
              "  - go_home\n"
              "  - go_home:\n"
              "    label: Home\n"
              "    timeout: 2.5\n"
              "  - assert_not_visible: Welcome\n"
              "  - assert_visible: Welcome\n"
              "  - retry:\n"
              "      attempts: 4\n"
              "      steps:\n"
              "        - tap: { text: OK, type: Button, count: 2 }\n"
              "    optional: true\n"
              "  - run_flow: other.yaml\n");
}

TEST(FlowYAMLWriting, TextsStandPlainOnlyWhereTheyReadBackAsTexts) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"Sign in", "Sign in"},
        {"Sign in: now", "\"Sign in: now\""},
        {"#tag", "\"#tag\""},
        {"-x", "\"-x\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"yes", "\"yes\""},
        {"Off", "\"Off\""},
        {"NULL", "\"NULL\""},
        {"Y", "\"Y\""},
        {"42", "\"42\""},
        {"-3", "\"-3\""},
        {"1e5", "\"1e5\""},
        {"nan", "\"nan\""},
        {"inf", "\"inf\""},
        {"", "\"\""},
        {".inf", ".inf"},
        {"a/b (c) O'Neil @x + y & z", "a/b (c) O'Neil @x + y & z"},
        {"caf\u00e9", "\"caf\u00e9\""},
        {"say \"hi\"\\ \n\t", "\"say \\\"hi\\\"\\\\ \\n\\t\""},
        {"a\x7f" "b\u0085c\u2028d\ufeff", "\"a\\u007fb\\u0085c\\u2028d\\ufeff\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yamlValue(json(c.text)), c.written) << c.text;
        // Whatever is written reads back as the same text.
        EXPECT_EQ(FlowParser::readYAML("v: " + c.written + "\n", "t.yaml").root, (json{{"v", c.text}})) << c.text;
    }
}

TEST(FlowYAMLWriting, ValuesAndKeysInline) {
    // A whole double is written without a fraction. The read-back test can still compare a timeout
    // with 30, as json compares integers and doubles by value.
    EXPECT_EQ(yamlValue(json(10.0)), "10");
    EXPECT_EQ(yamlValue(json(2.5)), "2.5");
    EXPECT_EQ(yamlValue(json(1e-5)), "1e-05");
    EXPECT_EQ(yamlValue(json(1e16)), "1e+16");
    EXPECT_EQ(yamlValue(json(nullptr)), "null");
    EXPECT_EQ(yamlValue(json::array()), "[]");
    EXPECT_EQ(yamlValue(json::object()), "{}");
    EXPECT_EQ(yamlValue(json::array({1, "two", false, json::array({3})})), "[1, two, false, [3]]");
    // path, x and y come first, then the rest in alphabetical order: zeta, listed first, ends
    // last. Keys with a hyphen or a space are quoted, while y stays plain as a key.
    EXPECT_EQ(yamlFlowMap(json{{"zeta", 1}, {"bundle-id", "a"}, {"my key", 2}, {"y", 3}, {"x", 4}, {"path", "/tmp/a b"}}),
              "{ path: /tmp/a b, x: 4, y: 3, \"bundle-id\": a, \"my key\": 2, zeta: 1 }");
}

TEST(FlowYAMLWriting, WrittenFlowsReadBackToTheSameValues) {
    Flow flow = everyKindOfStep();
    // Values that could change type on the way: "42", "yes" and "~" have to stay texts, the key on
    // has to stay a key, and INT64_MIN is the lowest value of a signed 64-bit integer.
    FlowStep odd = writtenToolStep("type_text", json{{"text", "Sign in: now"}, {"field", "42"}, {"n", 0.1}, {"big", INT64_MIN},
                                              {"list", json::array({"yes", nullptr, json::object()})},
                                              {"nested", json{{"a/b", "~"}, {"on", true}}}});
    odd.timeout = 0.25;
    flow.steps.push_back(odd);
    // Read as a number, this would lose its leading zeros.
    flow.variables["PIN"] = "0042";
    const FlowDocument document = FlowParser::readYAML(flow.yaml({"a header"}, {{1, "c"}}, {{"LATER", "x"}}), "back.yaml");
    const json& root = document.root;
    EXPECT_EQ(root.at("name"), "Sign in");
    // LATER was only suggested, so its commented line adds no variable.
    EXPECT_EQ(root.at("variables"), (json{{"USER", "qa"}, {"PIN", "0042"}}));
    const json& steps = root.at("steps");
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[1], (json{{"tap", {{"text", "Sign in"}}}, {"label", "Open the form"}, {"timeout", 30}, {"retries", 2}, {"optional", true}}));
    EXPECT_EQ(steps[2], (json{{"scroll_to", "Privacy"}}));
    EXPECT_EQ(steps[3], (json{{"repeat", {{"times", 3}, {"steps", json::array({{{"swipe", {{"direction", "up"}}}}})}}}}));
    EXPECT_EQ(steps[4], (json{{"assert_not_visible", {{"text", "Error"}, {"type", "StaticText"}, {"disabled", false}}}}));
    EXPECT_EQ(steps[5], (json{{"run_flow", {{"path", "flows/login.yaml"}, {"variables", {{"USER", "root"}}}}}}));
    EXPECT_EQ(steps[6].at("type_text"), std::get<FlowStep::Tool>(odd.action).arguments);
    EXPECT_EQ(steps[6].at("timeout"), 0.25);
    // Lines count from 1: header, name, device and variables take 1 to 4, PIN and USER 5 and 6,
    // the LATER comment 7, steps 8, launch_app 9, tap 10 and its label 11.
    EXPECT_EQ(document.lines.at("/steps/1/label"), 11);
}

}  // namespace
}  // namespace tolvane
