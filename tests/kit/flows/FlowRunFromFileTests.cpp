// A flow file read, prepared and run end to end against scripted tool
// answers, and its reports checked for the secret it typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FlowRunScript.h"
#include "ScopedManualClock.h"
#include "TestSupport.h"
#include "flows/FlowPreparer.h"
#include "flows/FlowReport.h"
#include "flows/FlowRunner.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FlowCallScript;
using testing::TempDir;

// The tools the flow file may name, each with a JSON schema of its arguments. The tool lambda adds
// device to all of them, and it takes its properties by value so that it can extend them.
FlowSchema signInTools() {
    const json device = {{"type", "string"}, {"description", "Device name or UDID."}};
    const auto tool = [&](json properties) {
        properties["device"] = device;
        return json{{"type", "object"}, {"properties", properties}};
    };
    return FlowSchema({
        {"launch_app", tool({{"name", {{"type", "string"}}}})},
        {"type_text", tool({{"text", {{"type", "string"}}}, {"field", {{"type", "string"}}}})},
        {"tap", tool({{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}})},
        {"list_elements", tool({{"max_elements", {{"type", "integer"}}}})},
        {"wait_for", tool({{"text", {{"type", "string"}}}, {"timeout_seconds", {{"type", "number"}}}})},
        {"take_screenshot", tool(json::object())},
    });
}

// Five steps: the fourth fails, so the fifth is skipped. The password comes back from the tools in
// an answer, on the screen and in an error, and must be gone from the reports while the device
// still receives it.
TEST(FlowRunFromFileTest, RunsAPreparedFileAndHidesItsSecretInEveryReport) {
    testing::ScopedManualClock clock;  // nothing pauses: the times shown stay 0
    TempDir dir;
    testing::writeFile(dir / "sign-in.yaml",
                       "name: Sign in\n"
                       "steps:\n"
                       "  - launch_app: com.vantorel.tolvane.testapp\n"
                       "  - type_text: { field: Password, text: \"${PASSWORD}\" }\n"
                       "  - assert_visible: { type: Button, label: Next }\n"
                       "  - tap: { x: 10, y: 20 }\n"
                       "  - launch_app: com.vantorel.other\n");
    const FlowPreparer preparer{signInTools(), {}, {{"PASSWORD", "hunter2222"}}, "iPhone 17"};
    const PreparedFlow prepared = preparer.prepare(dir / "sign-in.yaml");
    // The rest of the test rests on this list: these are the values to be replaced by ***. An
    // ASSERT stops here, as later checks would say little without it.
    ASSERT_EQ(prepared.secrets, (std::vector<std::string>{"hunter2222"}));

    FlowCallScript script;
    const json screen = {{"elements", {{{"type", "TextField"}, {"label", "Password"}, {"value", "hunter2222"}},
                                       {{"type", "Button"}, {"label", "Next"}}}}};
    // Stands in for the device. The password is put into the type_text answer, the field's value
    // and the tap's error, which are the ways it could reach a report.
    script.answer = [&](const FlowCallScript::Made& made) -> FlowCallResult {
        const FlowDevice phone{"iPhone 17", "UDID-17"};
        if (made.tool == "type_text") return {"Typed " + made.arguments["text"].get<std::string>() + ".", phone, {}, {}};
        if (made.tool == "list_elements") return {"2 elements.", phone, screen, {}};
        if (made.tool == "tap") throw FlowCallFailure("Nothing at (10, 20); nearest: TextField value=\"hunter2222\".");
        // The screenshot taken after the failure fails too. That must not replace the tap's error,
        // which is still the one in result.failure below.
        if (made.tool == "take_screenshot") throw FlowCallFailure("No screen.");
        return {"Launched.", phone, {}, {}};
    };
    std::vector<std::string> lines;
    FlowRunner runner(script.operation());
    runner.retryDelay = 0;
    runner.onEvent = [&](const FlowEvent& event) {
        if (const auto* f = std::get_if<FlowEvent::StepFinished>(&event.value)) lines.push_back(FlowReport::line(f->result, f->depth));
    };
    const FlowResult result = runner.run(prepared);

    // assert_visible reaches the device as list_elements. The last call isn't in the file: the
    // runner asks for a screenshot once the tap has failed, and the skipped launch_app is never
    // sent.
    EXPECT_EQ(script.tools(), (std::vector<std::string>{"launch_app", "type_text", "list_elements", "tap", "take_screenshot"}));
    EXPECT_EQ(script.calls[0].arguments, (json{{"name", "com.vantorel.tolvane.testapp"}, {"device", "iPhone 17"}}));
    EXPECT_EQ(script.calls[1].arguments["text"], "hunter2222");  // the device gets the real value
    // Neither argument is written in the file: the device comes from the preparer, and the element
    // limit is added on the way to the call.
    EXPECT_EQ(script.calls[2].arguments, (json{{"device", "iPhone 17"}, {"max_elements", 5000}}));
    // The flow knew just the device's name; the UDID was learned from the answers.
    EXPECT_EQ(result.device, (FlowDevice{"iPhone 17", "UDID-17"}));
    // The title keeps the variable's name, while the message below had the value itself and so
    // shows ***.
    EXPECT_EQ(result.steps[1].title, "type_text Password = ${PASSWORD}");
    EXPECT_EQ(result.steps[1].message, "Typed ***.");
    EXPECT_EQ(result.steps[2].message, "On screen: Button \"Next\" (after 0.0 s).");
    EXPECT_EQ(result.steps[3].place, "sign-in.yaml:6");
    EXPECT_EQ(result.failure, (FlowResult::Failure{"4", "Nothing at (10, 20); nearest: TextField value=\"***\"."}));
    EXPECT_EQ(result.steps[4].status, FlowStepResult::Status::skipped);
    // An ASSERT, since lines is indexed right after. The skipped step is reported as finished too,
    // hence five.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "  ✗ 4  tap (10, 20)  (0 ms)\n      Nothing at (10, 20); nearest: TextField value=\"***\".");

    const std::string junit = FlowReport::junit({result}, result.durationMs);
    // The two console lines are those of the steps whose own answer or error held the password.
    const std::string everything = FlowReport::json({result}, result.durationMs).dump() + junit +
                                   FlowReport::footer(result) + lines[1] + lines[3];
    EXPECT_EQ(everything.find("hunter2222"), std::string::npos) << everything;

    testing::writeFile(dir / "junit.xml", junit);
    testing::ChildProcess lint("/usr/bin/xmllint", {"xmllint", "--noout", (dir / "junit.xml").string()}, dir.path());
    EXPECT_EQ(lint.waitForEnd(), testing::ChildProcess::exitedWith(0)) << lint.standardError();
}

}  // namespace
}  // namespace tolvane
