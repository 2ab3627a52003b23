/*
 * Runs flows, written as YAML into a temporary directory or built in memory, through
 * FlowPreparer::prepare and compares the prepared tree or the exact problem texts. Each preparer
 * gets a small tool schema, run variables, an environment map and sometimes a run device. Tests
 * that expect success walk the returned steps and reach nested flows through a step's action
 * variant. Tests that expect failure pass the call to problemsOf, which turns the thrown
 * FlowProblems into strings. Step numbers and line numbers in the expectations follow from the
 * YAML text, so adding or moving a line in a flow means changing them too.
 */
#include "flows/FlowPreparer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::TempDir;
using ProblemTexts = std::vector<std::string>;

// The schema shapes the results, not just which names exist: required leads to "press_key needs
// key", the property lists to "it takes text", and the integer type of count to the string "3"
// being prepared as the number 3. Editing a tool here can therefore change expected texts far
// below.
FlowSchema preparerSchema(bool withCheckTools = true) {
    const json text = {{"type", "string"}};
    // home lists no required argument, which is what lets flows name it bare, as in "- home". The
    // single required argument of tap_text and install_app is the one that receives a shorthand
    // value such as "tap_text: ${NAME}".
    std::vector<std::pair<std::string, json>> tools = {
        {"tap_text", json{{"properties", {{"text", text}}}, {"required", {"text"}}}},
        {"type_text", json{{"properties", {{"text", text}, {"field", text}}}, {"required", {"text"}}}},
        {"install_app", json{{"properties", {{"path", text}, {"device", text}}}, {"required", {"path"}}}},
        {"press_key", json{{"properties", {{"key", text}, {"count", {{"type", "integer"}}}}}, {"required", {"key"}}}},
        {"home", json{{"properties", {{"device", text}}}}},
    };
    // Checks are carried out with these two tools, so leaving them out makes a schema in which
    // tool steps still prepare but checks are refused.
    if (withCheckTools) {
        tools.push_back({"wait_for", json{{"properties", {{"text", text}}}}});
        tools.push_back({"list_elements", json{{"properties", {{"view", text}}}}});
    }
    return FlowSchema(tools);
}

// Creates missing parent folders, so a test can write "sub/b.yaml" straight away. An existing file
// is replaced.
void writeFlow(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before a preparer opens the file. Binary mode keeps each \n as it is on platforms that
    // would otherwise translate it.
    std::ofstream(path, std::ios::binary) << text;
}

// Catches FlowProblems only; another exception type passes through and fails the test under its
// own message. The order of the problems is kept, because the tests compare order as well as
// wording.
ProblemTexts problemsOf(const std::function<void()>& prepare) {
    try {
        prepare();
    } catch (const FlowProblems& problems) {
        ProblemTexts out;
        for (const auto& problem : problems.problems) out.push_back(problem.description());
        return out;
    }
    // Reached only when prepare returned normally. The failure is non-fatal, so the empty list
    // goes back and the caller's comparison reports what was expected as well.
    ADD_FAILURE() << "prepared without a problem";
    return {};
}

// Throws std::bad_variant_access when the step is not a tool step. The result refers into the
// step, so the prepared flow must outlive it; callers keep that flow in a named variable.
const json& toolArguments(const PreparedStep& step) { return std::get<PreparedStep::Tool>(step.action).arguments; }

// One flow covers the step kinds and the forms a value can take. The trailing // numbers are YAML
// line numbers, which the place checks below depend on.
TEST(FlowPreparerTest, PreparesStepsWithNumbersPlacesExpandedValuesAndAbsoluteInputPaths) {
    TempDir dir;
    const auto folder = dir / "a" / "b";
    writeFlow(folder / "main.yaml",
              "name: Main\n"                                                                // 1
              "variables:\n"                                                                // 2
              "  NAME: Ann\n"                                                               // 3
              "steps:\n"                                                                    // 4
              "  - tap_text: ${NAME}\n"                                                     // 5
              "  - install_app: build/../build/App.app\n"                                   // 6
              "  - install_app: { path: ~/App.app }\n"                                      // 7
              "  - install_app: { path: /opt/App.app }\n"                                   // 8
              "  - install_app: { path: \"\" }\n"                                           // 9
              "  - assert_visible: Hello ${NAME}\n"                                         // 10
              "  - assert_not_visible: { type: Button, label: \"${NAME}\", timeout: 2 }\n"  // 11
              "  - repeat: { times: 2, steps: [home, { tap_text: \"${FLOW_DIR}\" }] }\n"    // 12
              "  - run_flow: { path: ../common/login.yaml, variables: { WHO: \"${NAME}\" } }\n"  // 13
              "  - press_key: { key: home, count: \"3\" }\n"                                // 14
              "    label: Press ${NAME}'s key\n"                                            // 15
              "    retries: 2\n"                                                            // 16
              "    optional: true\n");                                                      // 17
    writeFlow(dir / "a" / "common" / "login.yaml",
              "steps:\n"
              "  - type_text: { field: User, text: \"${WHO}\" }\n"
              "  - tap_text: ${PASSWORD}\n");

    // PASSWORD comes from the environment and is used only by the started login flow, which lets
    // the test tell the two flows' secrets apart.
    const FlowPreparer preparer{preparerSchema(), {}, {{"PASSWORD", "hunter22"}}};
    const PreparedFlow prepared = preparer.prepare(folder / "main.yaml");
    // The same file read without preparing, giving the unexpanded titles and kinds to compare
    // against.
    const Flow written = FlowParser::load(folder / "main.yaml");

    EXPECT_EQ(prepared.name, "Main");
    EXPECT_EQ(prepared.path, (folder / "main.yaml").string());
    EXPECT_FALSE(prepared.device);
    EXPECT_TRUE(prepared.secrets.empty());
    // Fatal on purpose of the indexing below: with fewer steps, the fixed indexes up to 9 would
    // read past the end.
    ASSERT_EQ(prepared.steps.size(), 10u);
    for (std::size_t i = 0; i < prepared.steps.size(); ++i) {
        EXPECT_EQ(prepared.steps[i].number, std::to_string(i + 1));
        EXPECT_EQ(prepared.steps[i].place, "main.yaml:" + std::to_string(i + 5));
        EXPECT_EQ(prepared.steps[i].title, written.steps[i].title()) << i;  // as written: ${NAME}, not Ann
        EXPECT_EQ(prepared.steps[i].kind, written.steps[i].kind());
    }
    EXPECT_EQ(prepared.steps[0].action, (PreparedStep::Action{PreparedStep::Tool{"tap_text", json{{"text", "Ann"}}, false}}));
    // A relative input path is joined to the flow file's folder and normalized, so
    // build/../build/App.app becomes <folder>/build/App.app. The next three checks show the forms
    // left alone: a path starting with ~, an absolute path and an empty one.
    EXPECT_EQ(prepared.steps[1].action,
              (PreparedStep::Action{PreparedStep::Tool{"install_app", json{{"path", (folder / "build/App.app").string()}}, true}}));
    EXPECT_EQ(toolArguments(prepared.steps[2]), (json{{"path", "~/App.app"}}));
    EXPECT_EQ(toolArguments(prepared.steps[3]), (json{{"path", "/opt/App.app"}}));
    EXPECT_EQ(toolArguments(prepared.steps[4]), (json{{"path", ""}}));

    FlowCheck hello;
    hello.text = "Hello Ann";
    EXPECT_EQ(prepared.steps[5].action, (PreparedStep::Action{PreparedStep::Check{hello, false}}));
    FlowCheck button;
    button.type = "Button";
    button.label = "Ann";
    EXPECT_EQ(prepared.steps[6].action, (PreparedStep::Action{PreparedStep::Check{button, true}}));
    // The timeout written inside the check's map ends up on the step; the FlowCheck compared above
    // has none set.
    EXPECT_EQ(prepared.steps[6].timeout, 2.0);

    const auto& repeat = std::get<PreparedStep::RepeatSteps>(prepared.steps[7].action);
    EXPECT_EQ(repeat.times, 2);
    ASSERT_EQ(repeat.steps.size(), 2u);
    EXPECT_EQ(repeat.steps[0].number, "8.1");
    EXPECT_EQ(repeat.steps[1].number, "8.2");
    EXPECT_EQ(repeat.steps[0].place, "main.yaml:12");
    EXPECT_EQ(toolArguments(repeat.steps[1]), (json{{"text", folder.string()}}));

    // The file gives no name, so the flow is called after its file, login. Its steps continue the
    // number of the run_flow step, 9.1 and 9.2, while their places name login.yaml and its own
    // lines.
    const auto& login = std::get<PreparedStep::Flow>(prepared.steps[8].action).flow;
    EXPECT_EQ(login.name, "login");
    EXPECT_EQ(login.path, (folder / "../common/login.yaml").lexically_normal().string());
    ASSERT_EQ(login.steps.size(), 2u);
    EXPECT_EQ(login.steps[0].number, "9.1");
    EXPECT_EQ(login.steps[1].number, "9.2");
    EXPECT_EQ(login.steps[0].place, "login.yaml:2");
    // WHO was passed as "${NAME}" and arrives as Ann: passed values are expanded with the starting
    // flow's variables.
    EXPECT_EQ(toolArguments(login.steps[0]), (json{{"field", "User"}, {"text", "Ann"}}));
    // The started flow's secrets stay with it.
    EXPECT_EQ(login.secrets, (std::vector<std::string>{"hunter22"}));

    const PreparedStep& press = prepared.steps[9];
    EXPECT_EQ(toolArguments(press), (json{{"key", "home"}, {"count", 3}}));
    EXPECT_EQ(press.title, "Press ${NAME}'s key");
    EXPECT_EQ(press.retries, 2);
    EXPECT_TRUE(press.optional);
    EXPECT_FALSE(press.timeout);
}

// Pins the order in which a name is looked up: run variables first, then values passed by
// run_flow, then the flow's own variables, then the environment.
TEST(FlowPreparerTest, RunVariablesBeatFlowAndRunFlowValues) {
    TempDir dir;
    writeFlow(dir / "main.yaml",
              "variables: { A: flow, B: flow }\n"
              "steps:\n"
              "  - tap_text: ${A}-${B}\n"
              "  - run_flow: { path: inner.yaml, variables: { A: passed, C: passed } }\n");
    writeFlow(dir / "inner.yaml", "variables: { C: own }\nsteps:\n  - tap_text: ${A}-${C}\n");
    const FlowPreparer preparer{preparerSchema(), {{"A", "run"}}, {{"B", "environment"}}};
    const PreparedFlow prepared = preparer.prepare(dir / "main.yaml");
    // A is given by both the run and the flow, and the run wins. B is given by both the flow and
    // the environment, and the flow wins. Together they make "run-flow".
    EXPECT_EQ(toolArguments(prepared.steps.at(0)), (json{{"text", "run-flow"}}));
    const auto& inner = std::get<PreparedStep::Flow>(prepared.steps.at(1).action).flow;
    // --var beats run_flow's A; run_flow's C beats the started flow's own.
    EXPECT_EQ(toolArguments(inner.steps.at(0)), (json{{"text", "run-passed"}}));
}

// A run device beats the device a flow names, and the settled device is what ${DEVICE} expands to.
TEST(FlowPreparerTest, SettlesTheDeviceOfEveryFlow) {
    TempDir dir;
    writeFlow(dir / "main.yaml",
              "device: ${PHONE}\n"
              "steps:\n"
              "  - tap_text: on ${DEVICE}\n"
              "  - run_flow: inner.yaml\n");
    writeFlow(dir / "inner.yaml", "device: Other Phone\nsteps:\n  - tap_text: inner on ${DEVICE}\n");
    writeFlow(dir / "plain.yaml", "steps:\n  - tap_text: on ${DEVICE}\n");
    writeFlow(dir / "broken.yaml", "device: ${NOPE}\nsteps:\n  - home\n");

    struct Case {
        const char* file;
        std::optional<std::string> runDevice;
        std::map<std::string, std::string> environment;
        std::optional<std::string> device;
        std::string firstText;
    };
    const Case cases[] = {
        {"main.yaml", std::nullopt, {{"PHONE", "Pixel 8"}}, "Pixel 8", "on Pixel 8"},
        {"main.yaml", "Run Phone", {{"PHONE", "Pixel 8"}}, "Run Phone", "on Run Phone"},
        // No device anywhere: DEVICE comes from the environment.
        {"plain.yaml", std::nullopt, {{"DEVICE", "from env"}}, std::nullopt, "on from env"},
    };
    for (const auto& c : cases) {
        FlowPreparer preparer{preparerSchema(), {}, c.environment, c.runDevice};
        const PreparedFlow prepared = preparer.prepare(dir / c.file);
        EXPECT_EQ(prepared.device, c.device) << c.file;
        EXPECT_EQ(toolArguments(prepared.steps.at(0)), (json{{"text", c.firstText}})) << c.file;
        // Only main.yaml has a second step, and both of its cases expect a device, so
        // dereferencing c.device below is valid. The plain.yaml case, with no device, skips this
        // block.
        if (prepared.steps.size() > 1) {
            // The started flow runs on its starter's device, not its own.
            const auto& inner = std::get<PreparedStep::Flow>(prepared.steps[1].action).flow;
            EXPECT_EQ(inner.device, c.device);
            EXPECT_EQ(toolArguments(inner.steps.at(0)), (json{{"text", "inner on " + *c.device}}));
        }
    }

    // No variables, environment or device. A missing variable in a step is reported with line and
    // step number; one in the flow's device line is reported under "device" without either.
    const FlowPreparer bare{preparerSchema(), {}, {}};
    EXPECT_EQ(problemsOf([&] { bare.prepare(dir / "plain.yaml"); }),
              (ProblemTexts{"plain.yaml:2: step 1: Variable ${DEVICE} has no value: give it in the flow's variables, with run --var "
                            "DEVICE=\u2026, or in the environment."}));
    EXPECT_EQ(problemsOf([&] { bare.prepare(dir / "broken.yaml"); }),
              (ProblemTexts{"broken.yaml: device: Variable ${NOPE} has no value: give it in the flow's variables, with run --var "
                            "NOPE=\u2026, or in the environment."}));
}

// Secrets are collected per variable, not per finished text: LOGIN expands to "zed-user:key-1234",
// yet the list holds "zed-user" and "key-1234" separately.
TEST(FlowPreparerTest, SecretsAreTheEnvironmentValuesTheStepsUse) {
    TempDir dir;
    writeFlow(dir / "main.yaml",
              "device: ${DEVICE_TOKEN}\n"
              "variables: { LOGIN: \"${USER_NAME}:${API_KEY}\" }\n"
              "steps:\n"
              "  - tap_text: ${LOGIN}\n"
              "  - type_text: { text: \"${SHORT}${ZETA}\", field: \"${OVERRIDDEN}\" }\n"
              "  - assert_visible: { label: \"${LABEL_SECRET}\" }\n");
    const FlowPreparer preparer{preparerSchema(),
                                {{"OVERRIDDEN", "given on the command line"}},
                                {{"DEVICE_TOKEN", "device-secret"},
                                 {"USER_NAME", "zed-user"},
                                 {"API_KEY", "key-1234"},
                                 {"SHORT", "abc"},
                                 {"ZETA", "zzzz"},
                                 {"OVERRIDDEN", "environment value"},
                                 {"LABEL_SECRET", "Account 42"},
                                 {"UNUSED", "never named"}}};
    const PreparedFlow prepared = preparer.prepare(dir / "main.yaml");
    // Sorted; reached through flow variables too; short values, values only
    // the device names and values a run variable hides are not secrets.
    EXPECT_EQ(prepared.secrets, (std::vector<std::string>{"Account 42", "key-1234", "zed-user", "zzzz"}));
    EXPECT_EQ(prepared.device, "device-secret");

    // A step that does not fit its tool quotes the value, never the secret.
    writeFlow(dir / "bad.yaml", "steps:\n  - press_key: { key: home, count: \"${API_KEY}-${SHORT}\" }\n");
    // The count expands to "key-1234-abc". Only the key is masked, since "abc" is too short to be
    // a secret unless the flow declares it, giving "***-abc".
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "bad.yaml"); }),
              (ProblemTexts{"bad.yaml:2: step 1: press_key's count is a whole number, not ***-abc."}));

    // A flow's declared secrets are hidden whoever gives them: a run
    // variable, a flow variable, a short environment value; one with no
    // value hides nothing.
    writeFlow(dir / "declared.yaml",
              "secrets: [OVERRIDDEN, OWN, SHORT, MISSING]\n"
              "variables: { OWN: \"own-${SHORT}\" }\n"
              "steps:\n"
              "  - tap_text: \"${OVERRIDDEN}\"\n"
              "  - press_key: { key: home, count: \"${OWN}\" }\n");
    // Both "own-abc" and "abc" are secrets here. The expected text is a single ***, so the longer
    // value has to be masked as a whole; masking "abc" first would leave "own-***".
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "declared.yaml"); }),
              (ProblemTexts{"declared.yaml:5: step 2: press_key's count is a whole number, not ***."}));
    writeFlow(dir / "declared.yaml", "secrets: [OVERRIDDEN, OWN, SHORT, MISSING]\n"
                                     "variables: { OWN: \"own-${SHORT}\" }\n"
                                     "steps:\n  - tap_text: \"${OVERRIDDEN}\"\n");
    // Declared names count even when no step uses them: this flow's one step names only
    // OVERRIDDEN, yet OWN and SHORT are listed. MISSING has no value and causes no problem.
    EXPECT_EQ(preparer.prepare(dir / "declared.yaml").secrets,
              (std::vector<std::string>{"abc", "given on the command line", "own-abc"}));
}

TEST(FlowPreparerTest, ReportsEveryProblemOfEveryFlowInLineOrder) {
    TempDir dir;
    writeFlow(dir / "main.yaml",
              "steps:\n"                                                   // 1
              "  - tapp_text: Sign In\n"                                   // 2
              "  - tap_text: ${MISSING}\n"                                 // 3
              "  - assert_visible: { text: Hi, colour: red }\n"            // 4
              "  - run_flow: nested.yaml\n"                                // 5
              "  - run_flow: absent.yaml\n"                                // 6
              "  - repeat: { times: 2, steps: [{ press_key: { count: 1 } }] }\n");  // 7
    writeFlow(dir / "nested.yaml", "steps:\n  - tap_text: { text: a, speed: 3 }\n  - Bad Step\n");
    const FlowPreparer preparer{preparerSchema(), {}, {}};
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "main.yaml"); }),
              (ProblemTexts{
                  // The reader's problem on line 4 was found first; the preparer's on lines 2 and 3 come before it.
                  "main.yaml:2: step 1: No tool named tapp_text. Did you mean tap_text, type_text? tolvane-cli tools lists them.",
                  "main.yaml:3: step 2: Variable ${MISSING} has no value: give it in the flow's variables, with run --var MISSING=\u2026, or "
                  "in the environment.",
                  "main.yaml:4: step 3: Unknown key colour in a check (it has text, type, label, value, identifier, selected, disabled, "
                  "focused, on, timeout).",
                  // The started file's own: its reader numbers its steps from 1.
                  "nested.yaml:2: step 4.1: tap_text has no argument speed (it takes text).",
                  "nested.yaml:3: step 2: A step is a tool's name or a map: Bad Step",
                  (dir / "absent.yaml").string() + ": Can't read it: No such file or directory.",
                  "main.yaml:7: step 6.1: press_key needs key.",
              }));
}

TEST(FlowPreparerTest, RefusesLoopsAndChainsDeeperThanEightFlows) {
    TempDir dir;
    writeFlow(dir / "a.yaml", "steps:\n  - run_flow: sub/b.yaml\n");
    writeFlow(dir / "sub" / "b.yaml", "steps:\n  - home\n  - run_flow: ./../a.yaml\n");
    writeFlow(dir / "self.yaml", "steps:\n  - run_flow: ${FLOW_DIR}/self.yaml\n");
    const FlowPreparer preparer{preparerSchema(), {}, {}};
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "a.yaml"); }),
              (ProblemTexts{"b.yaml:3: step 1.2: run_flow ./../a.yaml runs a flow that's already running (a loop)."}));
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "self.yaml"); }),
              (ProblemTexts{"self.yaml:2: step 1: run_flow " + (dir / "self.yaml").string() +
                            " runs a flow that's already running (a loop)."}));

    // c1 starts c2, … c8 starts c9, which runs nothing.
    for (int i = 1; i <= 9; ++i)
        writeFlow(dir / ("c" + std::to_string(i) + ".yaml"),
                  i < 9 ? "steps:\n  - run_flow: " + (dir / ("c" + std::to_string(i + 1) + ".yaml")).string() + "\n" : "steps:\n  - home\n");
    // c1 counts as the first flow, so c8 is the eighth and its run_flow would start a ninth. The
    // number gains one part per flow, which makes eight ones for the step in c8.
    EXPECT_EQ(problemsOf([&] { preparer.prepare(dir / "c1.yaml"); }),
              (ProblemTexts{"c8.yaml:2: step 1.1.1.1.1.1.1.1: run_flow goes more than 8 flows deep."}));
    // A flow without a file starts with an empty chain: one level more.
    Flow inMemory = FlowParser::load(dir / "c1.yaml");
    // Without its file, c1 no longer takes a place in the chain, so c2 to c9 fill the eight
    // allowed. The steps hold full paths, so c2 is found without a folder to start from.
    inMemory.url.reset();
    const PreparedFlow deep = preparer.prepare(inMemory);
    const PreparedFlow* level = &deep;
    // Eight moves lead from c1 down to c9. The pointer refers into deep, which owns the whole tree
    // and has to stay alive while level is used.
    for (int i = 0; i < 8; ++i) level = &std::get<PreparedStep::Flow>(level->steps.at(0).action).flow;
    EXPECT_EQ(level->name, "c9");
    EXPECT_EQ(level->steps.at(0).number, "1.1.1.1.1.1.1.1.1");
}

// A flow built in code has no path, so places are made from its name plus ".yaml", and a step
// without a line number gets no ":line" part.
TEST(FlowPreparerTest, FlowsWithoutAFileAndChecksWithoutTheirTools) {
    Flow flow;
    flow.name = "memory";
    flow.steps = {
        FlowStep(FlowStep::Tool{"tap_text", json::object(), json("${FLOW_DIR}")}),
        FlowStep(FlowStep::Tool{"tap_text", json::object(), json("${B_MISSING}")}, std::nullopt, std::nullopt, 0, false, 9),
        FlowStep(FlowStep::Tool{"tap_text", json::object(), json("${A_MISSING}")}, std::nullopt, std::nullopt, 0, false, 2),
    };
    const FlowPreparer preparer{preparerSchema(), {}, {}};
    // The order found, not by line; places from the flow's name.
    EXPECT_EQ(problemsOf([&] { preparer.prepare(flow); }),
              (ProblemTexts{"memory.yaml:9: step 2: Variable ${B_MISSING} has no value: give it in the flow's variables, with run --var "
                            "B_MISSING=\u2026, or in the environment.",
                            "memory.yaml:2: step 3: Variable ${A_MISSING} has no value: give it in the flow's variables, with run --var "
                            "A_MISSING=\u2026, or in the environment."}));
    // Keeps only the first step, the one that prepares without problems.
    flow.steps.erase(flow.steps.begin() + 1, flow.steps.end());
    const PreparedFlow prepared = preparer.prepare(flow);
    EXPECT_FALSE(prepared.path);
    EXPECT_EQ(prepared.steps.at(0).place, "memory.yaml");
    // With no file to take a folder from, FLOW_DIR is the current working directory.
    EXPECT_EQ(toolArguments(prepared.steps.at(0)), (json{{"text", std::filesystem::current_path().string()}}));

    // The check's contents decide which tool it needs: text alone needs wait_for, while a type or
    // a state such as selected needs list_elements.
    FlowCheck typed;
    typed.type = "Button";
    FlowCheck flagged;
    flagged.selected = true;
    FlowCheck text;
    text.text = "Hi";
    Flow checks;
    checks.name = "checks";
    checks.steps = {FlowStep(FlowStep::Check{text, false}), FlowStep(FlowStep::Check{typed, true}), FlowStep(FlowStep::Check{flagged, false})};
    const FlowPreparer withoutTools{preparerSchema(false), {}, {}};
    EXPECT_EQ(problemsOf([&] { withoutTools.prepare(checks); }),
              (ProblemTexts{"checks.yaml: step 1: This Tolvane has no wait_for, which the check needs: update Tolvane.",
                            "checks.yaml: step 2: This Tolvane has no list_elements, which the check needs: update Tolvane.",
                            "checks.yaml: step 3: This Tolvane has no list_elements, which the check needs: update Tolvane."}));
    // The same three checks prepare once the schema has both tools, so the problems above came
    // from the missing tools and not from the checks.
    EXPECT_EQ(preparer.prepare(checks).steps.size(), 3u);
}

}  // namespace
}  // namespace tolvane
