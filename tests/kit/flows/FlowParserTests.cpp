#include "flows/FlowParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::TempDir;
using Descriptions = std::vector<std::string>;

struct Reading {
    std::optional<Flow> flow;
    Descriptions problems;
};

// The walk of a text's document, as `read` does it for a file.
Reading readText(const std::string& text, const std::string& name = "f.yaml") {
    Reading out;
    try {
        FlowParser::Reader reader(FlowParser::document(text, name));
        out.flow = reader.flow(std::nullopt);
        for (const auto& problem : reader.problems) out.problems.push_back(problem.description());
    } catch (const FlowProblems& problems) {
        for (const auto& problem : problems.problems) out.problems.push_back(problem.description());
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

FlowStep readTool(std::string name, json arguments = json::object(), std::optional<json> shorthand = std::nullopt) {
    return FlowStep(FlowStep::Tool{std::move(name), std::move(arguments), std::move(shorthand)});
}

FlowCheck readTextCheck(std::string text) {
    FlowCheck check;
    check.text = std::move(text);
    return check;
}

// Lines say where a step stood in its file; two flows are the same flow
// without them.
Flow withoutLines(Flow flow) {
    std::function<void(std::vector<FlowStep>&)> clear = [&](std::vector<FlowStep>& steps) {
        for (auto& step : steps) {
            step.line.reset();
            if (auto* repeat = std::get_if<FlowStep::RepeatSteps>(&step.action)) clear(repeat->steps);
            if (auto* retry = std::get_if<FlowStep::Retry>(&step.action)) clear(retry->steps);
        }
    };
    clear(flow.steps);
    return flow;
}

TEST(FlowDocumentTest, ChoosesJSONOrYAMLByNameAndFirstCharacter) {
    struct Case {
        const char* text;
        const char* name;
        json root;
        bool hasLines;
    };
    const Case cases[] = {
        {"{\"steps\": [\"home\"]}", "f.yaml", json{{"steps", {"home"}}}, false},
        {"  \n[\"home\"]\n", "f.txt", json{"home"}, false},
        // Starts like JSON, but is YAML in flow style: read as YAML when the
        // name does not end in .json.
        {"{steps: [home]}", "flow.txt", json{{"steps", {"home"}}}, true},
        {"steps:\n  - home\n", "F.JSON.yaml", json{{"steps", {"home"}}}, true},
        {"42", "n.json", json(42), false},
        {"[1, 1.0, 1e3, -0, true, null, \"x\"]", "v.JSON", json{1, 1.0, 1000.0, 0, true, nullptr, "x"}, false},
    };
    for (const auto& c : cases) {
        const FlowDocument document = FlowParser::document(c.text, c.name);
        EXPECT_EQ(document.root, c.root) << c.text;
        EXPECT_EQ(document.name, c.name);
        EXPECT_EQ(!document.lines.empty(), c.hasLines) << c.text;
    }
}

TEST(FlowDocumentTest, JSONTellsWholeAndFloatingNumbersApart) {
    const json root = FlowParser::document("[3, 3.0, 2e0, 9223372036854775807, 18446744073709551615, -1]", "n.json").root;
    EXPECT_TRUE(root[0].is_number_integer());
    EXPECT_TRUE(root[1].is_number_float());
    EXPECT_TRUE(root[2].is_number_float());
    EXPECT_TRUE(root[3].is_number_integer());
    EXPECT_FALSE(root[3].is_number_unsigned());
    // Beyond the signed range a whole number is a floating number.
    EXPECT_TRUE(root[4].is_number_float());
    EXPECT_TRUE(root[5].is_number_integer());
}

TEST(FlowDocumentTest, EmptyAndBrokenTextsArePlacedAtTheName) {
    EXPECT_EQ(readText(" \n\t\n\r\n").problems, (Descriptions{"f.yaml: The file is empty."}));
    const auto broken = readText("{steps: [home]}", "flow.json").problems;
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].rfind("flow.json: Not valid JSON: ", 0), 0u) << broken[0];
    EXPECT_GT(broken[0].size(), std::string("flow.json: Not valid JSON: ").size());
    // Nothing after a NUL is dropped unseen: the text is not valid JSON.
    const auto nul = readText(std::string("[\"home\"]\0[\"back\"]", 17), "nul.json").problems;
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].rfind("nul.json: Not valid JSON: ", 0), 0u) << nul[0];
    // A YAML file of comments only is the YAML reader's to report.
    EXPECT_EQ(readText("# nothing here\n").problems, (Descriptions{"f.yaml: The file is empty."}));
}

TEST(FlowFileTest, TopLevelProblemsAndValues) {
    struct Case {
        const char* text;
        Descriptions problems;
        bool flow;
    };
    const Case cases[] = {
        {"name: x\nsteps: []\n", {"f.yaml:2: steps is a list of at least one step."}, false},
        {"name: x\n", {"f.yaml: steps is a list of at least one step."}, false},
        {"name: x\nsteps: home\n", {"f.yaml:2: steps is a list of at least one step."}, false},
        {"[]", {}, true},
        {"hello", {"f.yaml: A flow is a map with steps (or a list of steps)."}, false},
        {"steps: [home]\ncommands: [back]\n", {"f.yaml: Give steps or commands, not both."}, true},
        {"variables: null\nsteps: [home]\n", {}, true},
        {"variables: 5\nenv: [a]\nsteps: [home]\n",
         {"f.yaml:1: variables is a map of NAME: value.", "f.yaml:2: env is a map of NAME: value."},
         true},
        {"variables:\n  N: null\n  1x: a\n  L: [1]\n  ok: 1\nsteps: [home]\n",
         {"f.yaml:3: 1x isn't a variable name: letters, digits and _, not starting with a digit.",
          "f.yaml:4: Variable L is a text, a number or true/false.", "f.yaml:2: Variable N is a text, a number or true/false."},
         true},
        {"secrets: null\nsteps: [home]\n", {}, true},
        {"secrets: PIN\nsteps: [home]\n", {"f.yaml:1: secrets is a list of variable names."}, true},
        {"secrets:\n  - PIN\n  - 1x\n  - [a]\nsteps: [home]\n",
         {"f.yaml:3: 1x isn't a variable name: letters, digits and _, not starting with a digit.",
          "f.yaml:4: [\"a\"] isn't a variable name: letters, digits and _, not starting with a digit."},
         true},
        {"stop_on_error: true\nsteps: [home]\n", {}, true},
        {"stop_on_error: false\nsteps: [home]\n",
         {"f.yaml:1: A flow always stops at the first step that fails: mark a step optional: true to go on after it."},
         true},
        // Unknown keys first, in ascending order, then the rest in reading order.
        {"zeta: 1\nalpha: 2\nsteps: [home]\nstop_on_error: no\nname: [a]\ndevice: {a: 1}\n",
         {"f.yaml:2: Unknown key alpha. A flow has: name, device, variables, steps.",
          "f.yaml:1: Unknown key zeta. A flow has: name, device, variables, steps.", "f.yaml:5: name is a text.",
          "f.yaml:6: device is a text.",
          "f.yaml:4: A flow always stops at the first step that fails: mark a step optional: true to go on after it."},
         true},
        {"\"just a text\"", {"f.json: A flow is a map with steps (or a list of steps)."}, false},
        {"{\"steps\": [], \"bad\": 1}",
         {"f.json: Unknown key bad. A flow has: name, device, variables, steps.", "f.json: steps is a list of at least one step."},
         false},
    };
    for (const auto& c : cases) {
        const bool isJSON = std::string_view(c.text).starts_with("\"") || std::string_view(c.text).starts_with("{\"");
        const auto reading = readText(c.text, isJSON ? "f.json" : "f.yaml");
        EXPECT_EQ(reading.problems, c.problems) << c.text;
        EXPECT_EQ(reading.flow.has_value(), c.flow) << c.text;
    }
}

TEST(FlowFileTest, NameDeviceAndVariablesBecomeTexts) {
    const auto yaml = readText("name: 42\ndevice: true\nvariables: { A: 1, B: 2.5, C: true, S: x, E: 1 }\nenv: { E: 2 }\nsteps: [home]\n");
    ASSERT_TRUE(yaml.flow) << yaml.problems.front();
    EXPECT_TRUE(yaml.problems.empty());
    EXPECT_EQ(yaml.flow->name, "42");
    EXPECT_EQ(yaml.flow->device, "true");
    EXPECT_EQ(yaml.flow->variables,
              (std::map<std::string, std::string>{{"A", "1"}, {"B", "2.5"}, {"C", "true"}, {"S", "x"}, {"E", "2"}}));
    EXPECT_TRUE(yaml.flow->secrets.empty());
    // Declared secrets keep their file order, each once.
    const auto secrets = readText("secrets: [PIN, API_KEY, PIN]\nsteps: [home]\n");
    ASSERT_TRUE(secrets.flow);
    EXPECT_EQ(secrets.flow->secrets, (std::vector<std::string>{"PIN", "API_KEY"}));

    const auto fromJSON = readText("{\"variables\": {\"D\": 3.0, \"F\": 0.1}, \"commands\": [\"home\"]}", "login.flow.json");
    ASSERT_TRUE(fromJSON.flow);
    EXPECT_EQ(fromJSON.flow->variables, (std::map<std::string, std::string>{{"D", "3"}, {"F", "0.1"}}));
    EXPECT_EQ(fromJSON.flow->name, "login.flow");
    EXPECT_EQ(fromJSON.flow->steps, (std::vector<FlowStep>{readTool("home")}));
    EXPECT_FALSE(fromJSON.flow->device);

    const auto list = readText("- home\n- back\n", "quick.yml");
    ASSERT_TRUE(list.flow);
    EXPECT_EQ(list.flow->name, "quick");
    EXPECT_EQ(list.flow->steps.size(), 2u);
    EXPECT_EQ(list.flow->steps[1].line, 2);
}

// One step written at line 2 of "steps:\n  - …": what it reads as, and
// every problem it gives.
TEST(FlowStepFormTest, StepFormsAndTheirProblems) {
    struct Case {
        const char* step;
        Descriptions problems;
        std::optional<FlowStep> read;  // none: the step is left out
    };
    auto at = [](FlowStep step) {
        step.line = 2;
        return std::optional<FlowStep>(std::move(step));
    };
    FlowCheck selected;
    selected.selected = true;
    FlowCheck typed;
    typed.type = "Button";
    typed.label = "3";
    const std::string checkShape =
        "f.yaml:2: step 1: A check is a text (assert_visible: Welcome) or an element's fields (type, label, value, identifier, "
        "selected, disabled, focused, on).";
    const std::string batch = "f.yaml:2: step 1: batch_commands can't run in a flow: give its commands as the flow's own steps.";
    const std::string badTimeout = "f.yaml:2: step 1: timeout is seconds, more than 0 and at most 3600.";
    const std::string badRetries = "f.yaml:2: step 1: retries is a number from 0 to 20.";
    const std::string badTimes = "f.yaml:2: step 1: repeat's times is a number from 1 to 1000.";
    const std::string runShape = "f.yaml:2: step 1: run_flow is a file's path, or a map: path, variables.";
    const Case cases[] = {
        {"home", {}, at(readTool("home"))},
        {"Tap Here", {"f.yaml:2: step 1: A step is a tool's name or a map: Tap Here"}, std::nullopt},
        {"5", {"f.yaml:2: step 1: A step is a map, e.g. tap_text: Sign In."}, std::nullopt},
        {"[home]", {"f.yaml:2: step 1: A step is a map, e.g. tap_text: Sign In."}, std::nullopt},
        {"batch_commands", {batch}, std::nullopt},
        {"{ tool: batch_commands }", {batch}, std::nullopt},
        {"{ batch_commands: { commands: [] } }", {batch}, std::nullopt},
        {"{ label: Hi, timeout: 3 }", {"f.yaml:2: step 1: The step says nothing to do: give a tool, e.g. tap_text: Sign In."}, std::nullopt},
        {"{ wait_for: B, tap_text: A, label: x }",
         {"f.yaml:2: step 1: One thing per step: tap_text, wait_for. Put each in a step of its own (- tap_text: \u2026)."},
         std::nullopt},
        {"{ tap_text: Sign In, timeout: \"5\" }", {}, at(FlowStep(FlowStep::Tool{"tap_text", json::object(), json("Sign In")}, std::nullopt, 5.0))},
        {"{ home: , timeout: 3600 }", {}, at(FlowStep(FlowStep::Tool{"home", json::object(), std::nullopt}, std::nullopt, 3600.0))},
        {"{ home: , timeout: 0 }", {badTimeout}, std::nullopt},
        {"{ home: , timeout: -1 }", {badTimeout}, std::nullopt},
        {"{ home: , timeout: 3601 }", {badTimeout}, std::nullopt},
        {"{ home: , timeout: true }", {badTimeout}, std::nullopt},
        {"{ home: , timeout: null }", {badTimeout}, std::nullopt},
        {"{ home: , retries: 20 }", {}, at(FlowStep(FlowStep::Tool{"home", json::object(), std::nullopt}, std::nullopt, std::nullopt, 20))},
        {"{ home: , retries: \"3\" }", {}, at(FlowStep(FlowStep::Tool{"home", json::object(), std::nullopt}, std::nullopt, std::nullopt, 3))},
        {"{ home: , retries: 21 }", {badRetries}, std::nullopt},
        {"{ home: , retries: -1 }", {badRetries}, std::nullopt},
        {"{ home: , retries: 2.5 }", {badRetries}, std::nullopt},
        {"{ home: , retries: two }", {badRetries}, std::nullopt},
        {"{ home: , optional: yes }", {"f.yaml:2: step 1: optional is true or false, not yes (only true and false are)."}, std::nullopt},
        {"{ home: , optional: maybe }", {"f.yaml:2: step 1: optional is true or false, not maybe."}, std::nullopt},
        {"{ home: , optional: 1 }", {"f.yaml:2: step 1: optional is true or false."}, std::nullopt},
        {"{ home: , optional: true, label: [a] }", {"f.yaml:2: label is a text."},
         at(FlowStep(FlowStep::Tool{"home", json::object(), std::nullopt}, std::nullopt, std::nullopt, 0, true))},
        {"{ tool: tap, arguments: { x: 1 }, extra: 1, label: 7 }", {"f.yaml:2: step 1: Unknown key extra next to tool."},
         at(FlowStep(FlowStep::Tool{"tap", json{{"x", 1}}, std::nullopt}, "7"))},
        {"{ tool: 5 }", {"f.yaml:2: step 1: tool is a tool's name."}, std::nullopt},
        {"{ tool: Tap }", {"f.yaml:2: step 1: tool is a tool's name."}, std::nullopt},
        {"{ tool: tap, arguments: [1] }", {"f.yaml:2: step 1: arguments is a map."}, std::nullopt},
        {"{ tool: home, arguments: null }", {}, at(readTool("home"))},
        {"{ Tap: x }", {"f.yaml:2: step 1: Tap isn't a tool's name."}, std::nullopt},
        {"{ tap: [1, 2] }", {"f.yaml:2: step 1: tap's arguments are a map, e.g. tap: { name: value }."}, std::nullopt},
        {"{ tap: { x: 1, y: 2 } }", {}, at(readTool("tap", json{{"x", 1}, {"y", 2}}))},
        {"{ press_key: 3 }", {}, at(readTool("press_key", json::object(), json(3)))},
        {"{ set_toggle: false }", {}, at(readTool("set_toggle", json::object(), json(false)))},
        {"{ assert_visible: Welcome }", {}, at(FlowStep(FlowStep::Check{readTextCheck("Welcome"), false}))},
        {"{ assert_not_visible: 42 }", {}, at(FlowStep(FlowStep::Check{readTextCheck("42"), true}))},
        {"{ assert_visible: true }", {checkShape}, std::nullopt},
        {"{ assert_visible: }", {checkShape}, std::nullopt},
        {"{ assert_visible: [a] }", {checkShape}, std::nullopt},
        {"{ assert_visible: { selected: true } }", {}, at(FlowStep(FlowStep::Check{selected, false}))},
        {"{ assert_visible: { type: Button, label: 3, value: [x], identifier: null } }", {}, at(FlowStep(FlowStep::Check{typed, false}))},
        {"{ assert_visible: { timeout: 2 } }",
         {"f.yaml:2: step 1: The check needs text, or an element's type, label, value or identifier."},
         std::nullopt},
        {"{ assert_visible: { text: A, timeout: 10 }, timeout: 3 }", {}, at(FlowStep(FlowStep::Check{readTextCheck("A"), false}, std::nullopt, 10.0))},
        {"{ assert_visible: { text: A, timeout: 0 } }", {badTimeout}, std::nullopt},
        {"{ assert_visible: { text: A, colour: red, selected: yes, on: 1 } }",
         {"f.yaml:2: step 1: Unknown key colour in a check (it has text, type, label, value, identifier, selected, disabled, focused, on, "
          "timeout).",
          "f.yaml:2: step 1: selected is true or false, not yes (only true and false are).", "f.yaml:2: step 1: on is true or false."},
         at(FlowStep(FlowStep::Check{readTextCheck("A"), false}))},
        {"{ repeat: { times: 0, steps: [home] } }", {badTimes}, std::nullopt},
        {"{ repeat: { times: 1001, steps: [home] } }", {badTimes}, std::nullopt},
        // A missing key's path has no line: the place is the file alone.
        {"{ repeat: { steps: [home] } }", {"f.yaml: step 1: repeat's times is a number from 1 to 1000."}, std::nullopt},
        {"{ repeat: { times: 2, steps: [] } }", {"f.yaml:2: step 1: repeat is a map: times: 3, steps: [ \u2026 ]."}, std::nullopt},
        {"{ repeat: 3 }", {"f.yaml:2: step 1: repeat is a map: times: 3, steps: [ \u2026 ]."}, std::nullopt},
        {"{ repeat: { times: \"2\", steps: [home], every: 1 } }", {"f.yaml:2: step 1: Unknown key every in repeat (it has times and steps)."},
         at(FlowStep(FlowStep::RepeatSteps{2, {at(readTool("home")).value()}}))},
        {"{ repeat: { times: 2, steps: [Bad Step] } }", {"f.yaml:2: step 1.1: A step is a tool's name or a map: Bad Step"},
         at(FlowStep(FlowStep::RepeatSteps{2, {}}))},
        {"{ retry: { steps: [home] } }", {}, at(FlowStep(FlowStep::Retry{3, {at(readTool("home")).value()}}))},
        {"{ retry: { attempts: 21, steps: [home] } }", {"f.yaml:2: step 1: retry's attempts is a number from 1 to 20."}, std::nullopt},
        {"{ retry: { times: 2, steps: [home] } }", {"f.yaml:2: step 1: Unknown key times in retry (it has attempts and steps)."},
         at(FlowStep(FlowStep::Retry{3, {at(readTool("home")).value()}}))},
        {"{ retry: [home] }", {"f.yaml:2: step 1: retry is a map: attempts: 3, steps: [ \u2026 ]."}, std::nullopt},
        {"{ run_flow: common/login.yaml }", {}, at(FlowStep(FlowStep::RunFlow{"common/login.yaml", {}}))},
        {"{ run_flow: \"\" }", {runShape}, std::nullopt},
        {"{ run_flow: 5 }", {runShape}, std::nullopt},
        {"{ run_flow: { variables: { A: 1 } } }", {runShape}, std::nullopt},
        {"{ run_flow: { path: a.yaml, variables: null } }", {"f.yaml:2: step 1: run_flow's variables is a map of NAME: value."}, std::nullopt},
        {"{ run_flow: { path: a.yaml, with: 1, variables: { A: 1, 1x: b, L: [1], B: true } } }",
         {"f.yaml:2: step 1: Unknown key with in run_flow (it has path and variables).",
          "f.yaml:2: step 1: run_flow's variable 1x needs a name of letters, digits and _, and a text or number.",
          "f.yaml:2: step 1: run_flow's variable L needs a name of letters, digits and _, and a text or number."},
         at(FlowStep(FlowStep::RunFlow{"a.yaml", {{"A", "1"}, {"B", "true"}}}))},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("steps:\n  - ") + c.step + "\n";
        const auto reading = readText(text);
        EXPECT_EQ(reading.problems, c.problems) << c.step;
        ASSERT_TRUE(reading.flow) << c.step;
        if (c.read) {
            ASSERT_EQ(reading.flow->steps.size(), 1u) << c.step;
            EXPECT_EQ(reading.flow->steps[0], *c.read) << c.step;
        } else {
            EXPECT_TRUE(reading.flow->steps.empty()) << c.step;
        }
    }
}

TEST(FlowStepFormTest, NestedStepsAreNumberedWithDotsAndPlacedAtTheirLines) {
    const std::string yaml =
        "name: Demo\n"                  // 1
        "steps:\n"                      // 2
        "  - tap_text: OK\n"            // 3
        "  - repeat:\n"                 // 4
        "      times: 2\n"              // 5
        "      steps:\n"                // 6
        "        - home\n"              // 7
        "        - Bad One\n"           // 8
        "        - retry:\n"            // 9
        "            attempts: 50\n"    // 10
        "            steps: [home]\n"   // 11
        "        - retry:\n"            // 12
        "            steps:\n"          // 13
        "              - back\n"        // 14
        "              - tap: [1]\n"    // 15
        "  - tap_text: A\n"             // 16
        "    timeout: 0\n";             // 17
    const auto reading = readText(yaml);
    EXPECT_EQ(reading.problems, (Descriptions{
                                    "f.yaml:8: step 2.2: A step is a tool's name or a map: Bad One",
                                    "f.yaml:10: step 2.3: retry's attempts is a number from 1 to 20.",
                                    "f.yaml:15: step 2.4.2: tap's arguments are a map, e.g. tap: { name: value }.",
                                    "f.yaml:17: step 3: timeout is seconds, more than 0 and at most 3600.",
                                }));
    ASSERT_TRUE(reading.flow);
    ASSERT_EQ(reading.flow->steps.size(), 2u);
    EXPECT_EQ(reading.flow->steps[0].line, 3);
    const auto& repeat = std::get<FlowStep::RepeatSteps>(reading.flow->steps[1].action);
    ASSERT_EQ(repeat.steps.size(), 2u);
    EXPECT_EQ(repeat.steps[0].line, 7);
    EXPECT_EQ(repeat.steps[1].line, 12);
    EXPECT_EQ(std::get<FlowStep::Retry>(repeat.steps[1].action).steps.size(), 1u);

    // The same flow as JSON: the same problems, placed at the file alone.
    const std::string asJSON =
        R"({"name": "Demo", "steps": [{"tap_text": "OK"}, {"repeat": {"times": 2, "steps": ["home", "Bad One",)"
        R"( {"retry": {"attempts": 50, "steps": ["home"]}}]}}]})";
    EXPECT_EQ(readText(asJSON, "f.json").problems, (Descriptions{"f.json: step 2.2: A step is a tool's name or a map: Bad One",
                                                                "f.json: step 2.3: retry's attempts is a number from 1 to 20."}));
}

TEST(FlowFileTest, ReadLoadAndParseOfFiles) {
    TempDir dir;
    const auto missing = dir / "missing.yaml";
    const auto unread = FlowParser::read(missing);
    EXPECT_FALSE(unread.flow);
    ASSERT_EQ(unread.problems.size(), 1u);
    EXPECT_EQ(unread.problems[0].place, missing.string());
    EXPECT_FALSE(unread.problems[0].step);
    EXPECT_EQ(unread.problems[0].message.rfind("Can't read it: ", 0), 0u);
    EXPECT_GT(unread.problems[0].message.size(), std::string("Can't read it: ").size());

    std::filesystem::create_directory(dir / "folder.yaml");
    EXPECT_EQ(FlowParser::read(dir / "folder.yaml").problems.at(0).message.rfind("Can't read it: ", 0), 0u);

    // A flow is built, yet load refuses it for its problem.
    const auto extra = dir / "extra.yaml";
    writeFile(extra, "steps: [home]\nretries: 2\n");
    const auto read = FlowParser::read(extra);
    ASSERT_TRUE(read.flow);
    EXPECT_EQ(read.flow->url, extra);
    EXPECT_EQ(read.flow->name, "extra");
    try {
        FlowParser::load(extra);
        ADD_FAILURE() << "loaded a flow with a problem";
    } catch (const FlowProblems& problems) {
        EXPECT_EQ(problems.errorDescription(), "extra.yaml:2: Unknown key retries. A flow has: name, device, variables, steps.");
    }

    // Bytes that are not UTF-8 are read with replacement characters.
    const auto latin = dir / "latin.yaml";
    writeFile(latin, "steps:\n  - tap_text: caf\xe9\n");
    EXPECT_EQ(FlowParser::load(latin).steps.at(0), (FlowStep(FlowStep::Tool{"tap_text", json::object(), json("caf\uFFFD")}, std::nullopt,
                                                             std::nullopt, 0, false, 2)));

    const Flow parsed = FlowParser::parse("- home\n", "ignored.yaml", std::filesystem::path("/flows/named.yaml"));
    EXPECT_EQ(parsed.name, "named");
    EXPECT_EQ(parsed.url, std::filesystem::path("/flows/named.yaml"));
    EXPECT_EQ(FlowParser::parse("- home\n", "quick.yaml").name, "quick");
    EXPECT_THROW(FlowParser::parse("- Home\n", "quick.yaml"), FlowProblems);
}

TEST(FlowFolderTest, ListsFlowsAndSkippedFilesInNameOrder) {
    TempDir dir;
    writeFile(dir / "B.yaml", "- home\n");
    writeFile(dir / "a.yml", "- home\n");
    writeFile(dir / "_wip.yaml", "- home\n");
    writeFile(dir / ".hidden.yaml", "- home\n");
    writeFile(dir / "notes.txt", "- home\n");
    writeFile(dir / "report.json", "{\"passed\": 3}");
    writeFile(dir / "broken.json", "{not json");
    writeFile(dir / "steps.JSON", "{\"steps\": [\"home\"]}");
    writeFile(dir / "list.json", "[\"home\"]");
    writeFile(dir / "Upper.YAML", "- home\n");
    std::filesystem::create_directory(dir / "nested");
    writeFile(dir / "nested" / "inner.yaml", "- home\n");

    const auto files = FlowParser::files(dir.path());
    auto names = [](const std::vector<std::filesystem::path>& paths) {
        std::vector<std::string> out;
        for (const auto& path : paths) out.push_back(path.filename().string());
        return out;
    };
    EXPECT_EQ(names(files.flows), (std::vector<std::string>{"B.yaml", "Upper.YAML", "a.yml", "broken.json", "list.json", "steps.JSON"}));
    EXPECT_EQ(names(files.skipped), (std::vector<std::string>{".hidden.yaml", "_wip.yaml", "report.json"}));
    EXPECT_EQ(files.flows.front(), dir / "B.yaml");

    EXPECT_THROW(FlowParser::files(dir / "absent"), std::filesystem::filesystem_error);
}

TEST(FlowFileTest, WrittenFlowsReadBackTheSame) {
    FlowCheck flagged;
    flagged.type = "Switch";
    flagged.label = "Wi-Fi: on/off";
    flagged.on = true;
    flagged.disabled = false;
    Flow flow;
    flow.name = "Sign in: \"main\" #1";
    flow.device = "iPhone 15 Pro";
    flow.variables = {{"EMAIL", "me@example.com"}, {"PIN", "0042"}, {"EMPTY", ""}};
    flow.secrets = {"PIN", "EMAIL"};
    flow.steps = {
        readTool("home"),
        FlowStep(FlowStep::Tool{"home", json::object(), std::nullopt}, "Go home", 2.5, 2, true),
        readTool("tap_text", json::object(), json("Sign In")),
        readTool("press_key", json::object(), json(3)),
        readTool("type_text", json::object(), json("3")),
        readTool("set_toggle", json::object(), json(true)),
        readTool("tap", json{{"x", 10.5}, {"y", -2}, {"then", {{"nested", {1, "two", nullptr, false}}}}, {"odd key", "a: b"}}),
        readTool("type_text", json{{"field", "Email"}, {"text", "${EMAIL}"}}),
        readTool("tap", json{{std::string(1500, 'k'), 1}, {"x \u1844 " + std::string(1200, 'y'), "long keys"}}),
        FlowStep(FlowStep::Check{readTextCheck("Welcome, ${NAME}!"), false}, std::nullopt, 10.0),
        FlowStep(FlowStep::Check{readTextCheck("true"), true}),
        FlowStep(FlowStep::Check{readTextCheck("12"), false}),
        FlowStep(FlowStep::Check{flagged, true}, "toggle"),
        FlowStep(FlowStep::RepeatSteps{3, {readTool("swipe", json{{"direction", "up"}}),
                                           FlowStep(FlowStep::Retry{2, {readTool("back"), FlowStep(FlowStep::RunFlow{"inner.yaml", {}})}})}}),
        FlowStep(FlowStep::RunFlow{"../common/log in.yaml", {{"USER", "a b"}, {"N", "7"}}}, "login"),
    };
    const std::string yaml = flow.yaml({"Saved by a test"}, {{0, "first"}, {13, "last"}}, {{"TOKEN", "the API token"}});
    const Flow back = FlowParser::parse(yaml, "saved.yaml");
    EXPECT_EQ(withoutLines(back), flow) << yaml;

    Flow bare;
    bare.name = "true";
    bare.steps = {readTool("home")};
    EXPECT_EQ(withoutLines(FlowParser::parse(bare.yaml(), "x.yaml")), bare);
}

}  // namespace
}  // namespace tolvane
