/*
 * Sends batches of small test tools through the server's own call path and checks the answer, the
 * error, the questions to the gate and the activity row. A batch passes the schema and the gate
 * first; then its steps are checked together and run in turn, each asking the gate for itself. The
 * test tools note their runs in a shared journal, which is how a test tells a step that was
 * refused from one that ran and failed. One test calls runBatch directly to reach the checks
 * behind the schema. A second fixture adds a scripted phone for the screen that can be read after
 * the batch.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "support/FakeAgentHost.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolListings.h"
#include "tools/BatchCommands.h"
#include "tools/ToolTable.h"
#include "Deadlines.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;

namespace {

// One handler run of a test tool.
struct Ran {
    std::string tool;
    // As the handler got them: a step whose arguments were null shows up here with an empty
    // object.
    json arguments;
    // Absent when the tool ran outside a call or in a call that belongs to no batch.
    std::optional<Uuid> batchID;
};

// A step of a batch, as agents write them.
json step(const std::string& tool, json arguments = json::object()) { return {{"tool", tool}, {"arguments", arguments}}; }

// A failing step: `sent` true, false or absent (unknown).
json failing(const std::string& code, std::optional<bool> sent, const std::string& message = "It failed.") {
    json arguments = {{"code", code}, {"message", message}};
    // Left out when unknown, since absence is how step_fail tells "not known" from false.
    if (sent) arguments["sent"] = *sent;
    return step("step_fail", arguments);
}

// Flattens an answer to strings so that one comparison covers texts and order. An image becomes a
// fixed mark, which shows its place but not its bytes.
std::vector<std::string> texts(const std::vector<MCPContent>& content) {
    std::vector<std::string> out;
    for (const auto& piece : content) out.push_back(piece.kind == MCPContent::Kind::text ? piece.text : "<image>");
    return out;
}

// The whole agent tool table on a server that is never started, with small
// test tools registered beside it; every run of a test tool is journalled
// with the batch its call belongs to, and the gate's questions are kept.
class BatchCommandsTest : public ::testing::Test {
protected:
    BatchCommandsTest() {
        // Port 0 and a fixed token are enough, because the tests call callTool on the object and
        // don't connect to it.
        server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
        tt::registerTools(server, host);
        // Returning nothing lets the call through; returning a text refuses it with that reason.
        // The question is noted before the decision, so refused calls are in gateAsked too.
        server->toolGate = [this](const ApprovalQuestion& question) -> std::optional<std::string> {
            const auto& [key, summary] = question;
            gateAsked.write([&](auto& asked) { asked.emplace_back(key, summary); });
            if (key == "step_refused") return std::string("The user said no.");
            return std::nullopt;
        };
        // The text is optional, so a step without arguments answers "echo " with a trailing blank.
        // The expected lines further down rely on that blank.
        add("step_echo", {{"text", {{"type", "string"}}}}, {}, [](const json& arguments) {
            return std::vector<MCPContent>{MCPContent::makeText("echo " + arguments.value("text", std::string()))};
        });
        add("step_image", json::object(), {}, [](const json&) {
            return std::vector<MCPContent>{MCPContent::makeImage({0x89, 'P', 'N', 'G'}, "image/png")};
        });
        // Puts an image between two texts, to show how a batch arranges a step's mixed answer.
        add("step_two_texts", json::object(), {}, [](const json&) {
            return std::vector<MCPContent>{MCPContent::makeText("first"),
                                           MCPContent::makeImage({1, 2}, "image/jpeg"),
                                           MCPContent::makeText("second")};
        });
        // Fails on demand with the code, message and input state from its arguments. When sent is
        // missing, the optional stays empty and the error says that it isn't known whether input
        // went out.
        add("step_fail", {{"code", {{"type", "string"}}}, {"sent", {{"type", "boolean"}}}, {"message", {{"type", "string"}}}},
            {}, [](const json& arguments) -> std::vector<MCPContent> {
                std::optional<bool> sent;
                if (arguments.contains("sent")) sent = arguments["sent"].get<bool>();
                throw TolvaneError(arguments.value("message", std::string("It failed.")),
                                   fromRawValue<ToolErrorCode>(arguments.value("code", std::string("failed"))), sent);
            });
        // A required count with a lower bound, for steps that must fail the argument check before
        // they run.
        add("step_needs", {{"count", {{"type", "integer"}, {"minimum", 1}}}}, {"count"},
            [](const json&) { return std::vector<MCPContent>{MCPContent::makeText("counted")}; });
        // The gate refuses this key, so the handler doesn't get to run; its empty answer doesn't
        // matter.
        add("step_refused", json::object(), {}, [](const json&) { return std::vector<MCPContent>{}; });
        // The tool ignores its device. The argument is there for the batch, which reads it from
        // the step to choose whose screen to show afterwards.
        add("step_device", {{"device", {{"type", "string"}, {"pattern", "\\S"}}}}, {},
            [](const json&) { return std::vector<MCPContent>{MCPContent::makeText("on it")}; });
    }

    // secret names the arguments whose values must not show in the activity row, and privateResult
    // hides the whole answer. Tests may add tools after the constructor has run, as long as it is
    // before the batch that uses them.
    void add(const std::string& name, json properties, std::vector<std::string> required, MCPTool::Handler handler,
             std::set<std::string> secret = {}, bool privateResult = false) {
        server->registerTool(MCPTool(name, "A test tool.", properties, required, std::move(secret), privateResult,
                                     [this, name, handler](const json& arguments) {
                                         // The run is noted before the handler is called, so a
                                         // tool that throws is in the journal as well. The handler
                                         // is copied into the closure because it has to outlive
                                         // this function.
                                         const auto call = MCPCall::current();
                                         journal.write([&](auto& runs) {
                                             runs.push_back({name, arguments, call ? call->batchID : std::nullopt});
                                         });
                                         return handler(arguments);
                                     }));
    }

    // batch_commands through the server's call path, as its own call.
    MCPCallOutcome batch(json arguments) { return server->callTool("batch_commands", arguments, batchCall); }
    // more carries the batch's other arguments, such as stop_on_error or then; a commands key in
    // it would be overwritten.
    MCPCallOutcome batchOf(json commands, json more = json::object()) {
        more["commands"] = std::move(commands);
        return batch(more);
    }

    // The names in the order the runs began. A step that was refused or not reached is absent.
    std::vector<std::string> ranTools() const {
        std::vector<std::string> tools;
        for (const auto& run : journal.get()) tools.push_back(run.tool);
        return tools;
    }

    std::shared_ptr<tolvane::testing::FakeAgentHost> host = std::make_shared<tolvane::testing::FakeAgentHost>();
    std::shared_ptr<MCPServer> server;
    // One call object for the batches of a test. Its id is what the journal must show as batchID;
    // the false means that no structured data is wanted.
    std::shared_ptr<MCPCall> batchCall = std::make_shared<MCPCall>(std::nullopt, false);
    // Behind a lock, as is gateAsked, because a test may run its batch on another task while its
    // own thread goes on.
    Protected<std::vector<Ran>> journal;
    Protected<std::vector<std::pair<std::string, std::string>>> gateAsked;
};

TEST_F(BatchCommandsTest, RunsEveryStepInOrderAsPartOfTheBatch) {
    // The third step gives null arguments and the fourth gives none; both must run as if an empty
    // object had been sent.
    const auto outcome = batchOf({step("step_echo", {{"text", "a"}}), step("step_image"),
                                  {{"tool", "step_echo"}, {"arguments", nullptr}}, {{"tool", "step_two_texts"}}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    // Texts of one step are joined with a line break under its number, and its images follow as
    // pieces of their own. So "first", image, "second" comes out as "first\nsecond", then the
    // image, and a step with no text at all says "done."
    EXPECT_EQ(texts(outcome.content), (std::vector<std::string>{"1. step_echo: echo a", "2. step_image: done.", "<image>",
                                                                "3. step_echo: echo ", "4. step_two_texts: first\nsecond",
                                                                "<image>"}));
    EXPECT_EQ(outcome.content[2], MCPContent::makeImage({0x89, 'P', 'N', 'G'}, "image/png"));

    const auto runs = journal.get();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2].arguments, json::object());  // null arguments are no arguments
    // The steps carry the id of the call the batch came in, which ties their runs to it.
    for (const auto& run : runs) EXPECT_EQ(run.batchID, batchCall->id) << run.tool;
}

TEST_F(BatchCommandsTest, ThirtyStepsRun) {
    // Thirty is the most that is accepted; the tests further down send 31 and are refused.
    const auto outcome = batchOf(json(std::vector<json>(30, step("step_echo"))));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.content.size(), 30u);
    EXPECT_EQ(outcome.content.back().text, "30. step_echo: echo ");
}

TEST_F(BatchCommandsTest, StopsAtTheFirstFailingStepAndSaysTheScreenChanged) {
    const auto outcome = batchOf({step("step_echo", {{"text", "1"}}), step("step_echo", {{"text", "2"}}),
                                  failing("elementGone", false, "Element e12 is gone."), step("step_echo"),
                                  step("step_echo")});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, ToolErrorCode::batchStepFailed);
    EXPECT_EQ(outcome.error->message, "Step 3 of 5 failed (step_fail)");
    // The failed step says that nothing was sent, but two steps ran before it. For the batch as a
    // whole the answer is therefore unknown, and a caller mustn't take it as leave to repeat
    // everything.
    EXPECT_EQ(outcome.error->inputSent, std::nullopt);
    // The hint names step 2, the last one before the failure, because a missing element suggests
    // that the earlier steps moved the screen on.
    EXPECT_EQ(texts(outcome.content),
              (std::vector<std::string>{"1. step_echo: echo 1", "2. step_echo: echo 2",
                                        "3. step_fail (failed, nothing was sent): Error: Element e12 is gone.",
                                        "The screen changed after step 2: plan the rest from list_elements.",
                                        "Stopped at step 3 of 5: the rest didn't run."}));
    // Steps 4 and 5 aren't in the journal, so they were skipped and not just left out of the
    // answer.
    EXPECT_EQ(ranTools(), (std::vector<std::string>{"step_echo", "step_echo", "step_fail"}));
}

TEST_F(BatchCommandsTest, GoesOnWhenToldAndNamesEveryFailedStep) {
    const auto outcome = batchOf({step("step_echo"), failing("staleTree", true), step("step_image"),
                                  failing("failed", std::nullopt), failing("noListing", false)},
                                 {{"stop_on_error", false}});
    // Going on doesn't turn the outcome into a success: one failed step is enough for an error,
    // even though steps after it worked.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Steps 2, 4, 5 of 5 failed (step_fail, step_fail, step_fail)");
    EXPECT_EQ(outcome.error->inputSent, std::nullopt);
    // The three input states read differently: true gives "failed after sending input", unknown
    // gives "failed" and false adds "nothing was sent". Step 4, with the plain code failed, gets
    // no hint about the screen, while steps 2 and 5 do. Their hints name the step just before,
    // even where that one failed, as step 4 did.
    EXPECT_EQ(texts(outcome.content),
              (std::vector<std::string>{"1. step_echo: echo ",
                                        "2. step_fail (failed after sending input): Error: It failed.",
                                        "The screen changed after step 1: plan the rest from list_elements.",
                                        "3. step_image: done.", "<image>", "4. step_fail (failed): Error: It failed.",
                                        "5. step_fail (failed, nothing was sent): Error: It failed.",
                                        "The screen changed after step 4: plan the rest from list_elements."}));
    EXPECT_EQ(journal.get().size(), 5u);
}

TEST_F(BatchCommandsTest, OnlyALoneFirstStepFailureTellsWhetherInputWasSent) {
    struct Case {
        json commands;
        bool stopOnError;
        std::optional<bool> inputSent;
        std::string message;
    };
    // The step's own input state is passed on when it was the first and no other step ran. In the
    // third case the stop keeps step 2 from running, so true survives; in the fourth the batch
    // goes on, the later steps may have sent something, and false becomes unknown. json::array is
    // spelled out because a brace list around one json value can be read as a copy of that value.
    const std::vector<Case> cases = {
        {json::array({failing("failed", false)}), true, false, "Step 1 of 1 failed (step_fail)"},
        {json::array({failing("failed", true)}), false, true, "Step 1 of 1 failed (step_fail)"},
        {json::array({failing("failed", true), step("step_echo")}), true, true, "Step 1 of 2 failed (step_fail)"},
        {json::array({failing("failed", false), step("step_echo"), step("step_echo")}), false, std::nullopt,
         "Step 1 of 3 failed (step_fail)"},
        {json::array({step("step_echo"), failing("elementGone", false)}), true, std::nullopt,
         "Step 2 of 2 failed (step_fail)"},
        {json::array({failing("failed", std::nullopt)}), true, std::nullopt, "Step 1 of 1 failed (step_fail)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.dump());
        const auto outcome = batchOf(c.commands, {{"stop_on_error", c.stopOnError}});
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->inputSent, c.inputSent);
        EXPECT_EQ(outcome.error->message, c.message);
    }
}

TEST_F(BatchCommandsTest, TheLastStepFailingLeavesNothingToStop) {
    const auto outcome = batchOf({step("step_echo"), failing("elementGone", false)});
    ASSERT_TRUE(outcome.error);
    // There is no "Stopped at" line: with the last step failing, no steps were left out.
    EXPECT_EQ(texts(outcome.content),
              (std::vector<std::string>{"1. step_echo: echo ",
                                        "2. step_fail (failed, nothing was sent): Error: It failed.",
                                        "The screen changed after step 1: plan the rest from list_elements."}));
}

TEST_F(BatchCommandsTest, AStepStillAsksTheGateAndTheGateNeverSeesTheStepsInClear) {
    const auto outcome = batchOf({step("step_echo", {{"text", "hunter2-secret"}}), step("step_refused")});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Step 2 of 2 failed (step_refused)");
    // Unknown because step 1 ran, although the refused step itself sent nothing.
    EXPECT_EQ(outcome.error->inputSent, std::nullopt);
    EXPECT_EQ(texts(outcome.content).back(), "2. step_refused (failed, nothing was sent): Error: The user said no.");
    EXPECT_EQ(ranTools(), (std::vector<std::string>{"step_echo"}));

    const auto asked = gateAsked.get();
    // One question for the batch and one for each of the two steps. Allowing the batch doesn't
    // allow what is in it.
    ASSERT_EQ(asked.size(), 3u);
    // The batch's summary gives the number of its commands and not their contents. The step's own
    // question next to it shows the text, since step_echo doesn't declare it as secret.
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"batch_commands", "commands=<2 items>"}));
    EXPECT_EQ(asked[1], (std::pair<std::string, std::string>{"step_echo", "text=hunter2-secret"}));
    EXPECT_EQ(asked[2].first, "step_refused");
}

// The batch's activity row: commands stay hidden as a whole, but its error
// and answer hide only what the steps' own tools keep secret.
TEST_F(BatchCommandsTest, TheBatchsRowHidesOnlyWhatItsStepsKeepSecret) {
    // Repeats its secret text both in its answer and in its error, so a leak by either way would
    // show.
    add("step_typed", {{"text", {{"type", "string"}}}, {"fail", {{"type", "boolean"}}}}, {},
        [](const json& arguments) -> std::vector<MCPContent> {
            const auto text = arguments.value("text", std::string());
            if (arguments.value("fail", false)) throw TolvaneError("Could not type " + text + " here.");
            return {MCPContent::makeText("typed " + text)};
        },
        {"text"});
    // Has no secret argument but a private answer, which must be hidden for a different stated
    // reason.
    add("step_private", json::object(), {}, [](const json&) { return std::vector<MCPContent>{MCPContent::makeText("mine")}; },
        {}, true);
    Protected<std::vector<MCPActivity>> rows;
    // Gathers the rows as the server reports them, to be read after the batch has returned.
    server->onActivity = [&](MCPActivity row) { rows.write([&](auto& all) { all.push_back(std::move(row)); }); };

    const std::string typedAway = "Hidden: it may repeat the private arguments.";
    struct Case {
        json commands;
        std::string error;
        std::optional<std::string> result;  // none: hidden for `hidden`
        std::string hidden;
    };
    // A step with a secret or private result hides the batch's whole answer, even when another
    // step failed. An empty secret hides nothing, since there is no text to find: the fifth case
    // keeps its result. The last two batches are refused before a step runs, so they have neither
    // a result nor a reason for hiding one.
    const std::vector<Case> cases = {
        {json::array({step("step_refused")}), "Step 1 of 1 failed (step_refused)",
         "1. step_refused (failed, nothing was sent): Error: The user said no.", ""},
        {json::array({step("step_echo", {{"text", "plain-xyzzy"}}), failing("failed", false, "Not allowed here.")}),
         "Step 2 of 2 failed (step_fail)",
         "1. step_echo: echo plain-xyzzy\n2. step_fail (failed, nothing was sent): Error: Not allowed here.", ""},
        // A secret text is hidden wherever it shows, even where it is the
        // name of a tool; the answer may repeat it, so it isn't kept.
        {json::array({step("step_typed", {{"text", "step_fail"}}), failing("failed", false)}),
         "Step 2 of 2 failed (<redacted>)", std::nullopt, typedAway},
        {json::array({step("step_typed", {{"text", "hunter2-xyzzy"}, {"fail", true}})}),
         "Step 1 of 1 failed (step_typed)", std::nullopt, typedAway},
        {json::array({step("step_typed", {{"text", ""}}), step("step_refused")}), "Step 2 of 2 failed (step_refused)",
         "1. step_typed: typed \n2. step_refused (failed, nothing was sent): Error: The user said no.", ""},
        {json::array({step("step_private"), failing("failed", false)}), "Step 2 of 2 failed (step_fail)", std::nullopt,
         "Hidden: it may be private."},
        // What no tool judges stays secret; the tool asked for doesn't.
        {json::array({step("step_echo"), step("no_such_tool", {{"text", "hunter2-xyzzy"}})}),
         "Step 2: no tool named no_such_tool", std::nullopt, ""},
        {json::array({step("step_echo"), step("step_echo", {{"colour", "hunter2-xyzzy"}})}),
         "Step 2 (step_echo): Unknown argument: colour. Accepted arguments: text.", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commands.dump());
        // The rows would otherwise pile up from case to case, and a batch that reported none could
        // pass on the row of the one before.
        rows.write([](auto& all) { all.clear(); });
        const auto outcome = batchOf(c.commands);
        ASSERT_TRUE(outcome.error);
        const auto all = rows.get();
        ASSERT_FALSE(all.empty());
        // The batch ends after its steps, so its row is the last. The tool name is checked next in
        // case that order changes.
        const auto& row = all.back();
        ASSERT_EQ(row.tool, "batch_commands");
        EXPECT_EQ(row.error, c.error);
        EXPECT_EQ(row.result, c.result);
        // An empty text in the table stands for no reason given, so a row without one compares
        // equal.
        EXPECT_EQ(row.hiddenResult.value_or(""), c.hidden);
        ASSERT_EQ(row.arguments.size(), 1u);
        const auto count = c.commands.size();
        // commands is shown as a count in angle brackets, with the singular for one: "<1 item>",
        // "<2 items>".
        EXPECT_EQ(row.arguments[0].value, "<" + std::to_string(count) + (count == 1 ? " item>" : " items>"));
        // The private texts in the table share this word, so one search covers them. It is made in
        // the anonymous summary too, which is a separate text.
        EXPECT_EQ(row.summary.find("hunter2"), std::string::npos) << row.summary;
        EXPECT_EQ(row.anonymousSummary.find("hunter2"), std::string::npos) << row.anonymousSummary;
    }
}

// Malformed input through the server: the batch's own schema refuses it.
TEST_F(BatchCommandsTest, TheSchemaRefusesEmptyOverlongAndToollessBatches) {
    // In turn: no steps, 31 steps, an object in place of the list, a step without a tool, and
    // arguments that are a text.
    for (const auto& commands : {json::array(), json(std::vector<json>(31, step("step_echo"))),
                                 json::object({{"tool", "step_echo"}}), json::array({{{"arguments", nullptr}}}),
                                 json::array({step("step_echo", "text")})}) {
        SCOPED_TRACE(commands.dump());
        const auto outcome = batchOf(commands);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
    }
    EXPECT_TRUE(journal.get().empty());
    // Not even the batch was put to the gate, so the schema is checked first and the user isn't
    // asked about a call that can't run.
    EXPECT_TRUE(gateAsked.get().empty());
}

// A device given to the batch itself is refused with where it goes.
TEST_F(BatchCommandsTest, ADeviceForTheWholeBatchIsRefusedWithWhereItGoes) {
    for (const char* selector : {"device", "target"}) {
        SCOPED_TRACE(selector);
        const auto outcome = batchOf(json::array({step("step_echo")}), {{selector, "iPhone 17"}});
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
        // The usual "Unknown argument" text, extended by an example of where the device belongs,
        // so the agent can correct the call without looking up the schema.
        EXPECT_EQ(outcome.error->message,
                  std::string("Unknown argument: ") + selector +
                      ". batch_commands takes no device of its own: each command names its device in its own "
                      "arguments, e.g. {\"tool\": \"tap\", \"arguments\": {\"device\": \"iPhone 17\", \"ref\": \"e12\"}}.");
    }
    EXPECT_TRUE(journal.get().empty());
}

// Malformed steps that the batch itself finds, before any step runs.
TEST_F(BatchCommandsTest, AMalformedStepStopsTheWholeBatchBeforeItStarts) {
    const json good = step("step_echo");
    // A tool that isn't there is refused as a call of it alone is.
    const auto unknown = ToolErrorCode::unknownTool, failed = ToolErrorCode::failed;
    // The good steps placed before the bad one are the point of several cases: had they run first,
    // the journal check at the end would fail. A tool name that nearly matches also gets a
    // suggestion, as step_ecko does.
    const std::vector<std::tuple<json, std::string, ToolErrorCode>> cases = {
        {json::array({good, step("batch_commands"), good}), "Step 2: batch_commands can't run inside batch_commands",
         failed},
        {json::array({good, step("no_such_tool")}), "Step 2: no tool named no_such_tool", unknown},
        {json::array({step("step_ecko")}), "Step 1: no tool named step_ecko. Did you mean step_echo?", unknown},
        {json::array({good, good, step("step_needs", {{"count", 0}})}), "Step 3 (step_needs): count must be at least 1.0",
         failed},
        {json::array({step("step_needs")}),
         "Step 1 (step_needs): Missing required argument: count. Required argument: count.", failed},
        {json::array({step("step_echo", {{"colour", "red"}})}),
         "Step 1 (step_echo): Unknown argument: colour. Accepted arguments: text.", failed},
    };
    for (const auto& [commands, message, code] : cases) {
        SCOPED_TRACE(commands.dump());
        const auto outcome = batchOf(commands);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, message);
        EXPECT_EQ(outcome.error->code, code);
        // Unknown even though no step started.
        EXPECT_EQ(outcome.error->inputSent, std::nullopt);
    }
    EXPECT_TRUE(journal.get().empty());
}

// What only a caller that skips the schema can send.
TEST_F(BatchCommandsTest, TheHandlerChecksWhatTheSchemaWouldHaveRefused) {
    // runBatch is called without callTool, so neither the schema nor the gate comes before it and
    // its own checks have to answer.
    auto listings = std::make_shared<tt::Listings>();
    const std::string listShape = R"(commands must be a list of {"tool": name, "arguments": {…}})";
    const std::string needsTool = R"( needs a tool: {"tool": name, "arguments": {…}})";
    // The step number in a message counts from 1, so a bad second entry is "Step 2". The tool is
    // named once it is known to be a text that isn't empty. A text of invalid UTF-8 inside the
    // arguments gets the same answer as arguments that aren't an object.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), listShape},
        {{{"commands", json::array()}}, listShape},
        {{{"commands", json::object({{"tool", "step_echo"}})}}, listShape},
        {{{"commands", std::vector<json>(31, step("step_echo"))}}, "At most 30 commands in one batch (got 31)"},
        {{{"commands", json::array({step("step_echo"), "step_echo"})}}, "Step 2" + needsTool},
        {{{"commands", json::array({json::object({{"tool", ""}})})}}, "Step 1" + needsTool},
        {{{"commands", json::array({json::object({{"tool", 7}})})}}, "Step 1" + needsTool},
        {{{"commands", json::array({step("step_echo", "text")})}}, "Step 1 (step_echo): arguments must be an object"},
        {{{"commands", json::array({step("step_echo", {{"text", "\xff"}})})}},
         "Step 1 (step_echo): arguments must be an object"},
    };
    for (const auto& [arguments, message] : cases) {
        // Traces the message and not the arguments: dump() throws on the invalid UTF-8 of the last
        // case.
        SCOPED_TRACE(message);
        try {
            tt::runBatch(arguments, server, *host, *listings);
            ADD_FAILURE() << "no error";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), message);
            // The error leaves the handler without a code. Through callTool, malformed steps in
            // the test above come back with failed or unknownTool.
            EXPECT_FALSE(error.code());
        }
    }
    EXPECT_TRUE(journal.get().empty());

    // runBatch takes the server as a weak pointer. Leaving the inner block destroys the server's
    // owner, so the handler finds it gone and must say so instead of using it.
    std::weak_ptr<MCPServer> gone;
    {
        auto shortLived = MCPServer::create(0, "token", "tolvane", "1.0", "");
        gone = shortLived;
    }
    try {
        tt::runBatch({{"commands", {step("step_echo")}}}, gone, *host, *listings);
        ADD_FAILURE() << "no error";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Tolvane is shutting down");
    }
}

TEST_F(BatchCommandsTest, CancellingBetweenStepsEndsTheBatchWithNothingMore) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inStep = false;
    bool cancelled = false;
    // Captures the test's locals by reference, so the batch has to be over before the test
    // returns; waiting for the task below sees to that.
    add("step_until_cancelled", json::object(), {}, [&](const json&) {
        // Ties cancelling to this wait: when the task is cancelled, the flag is set and the
        // condition is notified. Without it the step would sit out its 60 seconds.
        auto wake = this_task::onCancelWake(mutex, changed, cancelled);
        std::unique_lock lock(mutex);
        inStep = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return cancelled; });
        return std::vector<MCPContent>{MCPContent::makeText("finished")};
    });

    auto task = Task<MCPCallOutcome>::spawn([&] { return batchOf({step("step_until_cancelled"), step("step_echo")}); });
    {
        std::unique_lock lock(mutex);
        // Waits until the first step is really running, so the cancel falls inside it and not
        // before the batch starts. The predicate covers a step that got there before this wait
        // began.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inStep; }));
    }
    task.cancel();
    const auto outcome = tolvane::testing::within(task);
    ASSERT_TRUE(outcome.error);
    // The step itself returned "finished" as usual. The batch notices the cancel before starting
    // the next step and ends as cancelled, so step_echo isn't in the journal.
    EXPECT_EQ(outcome.error->code, ToolErrorCode::cancelled);
    EXPECT_EQ(ranTools(), (std::vector<std::string>{"step_until_cancelled"}));
}

AccessibilityTree::Node node(std::int64_t index, std::string type, std::string label, Rect frame) {
    AccessibilityTree::Node node;
    node.index = index;
    // The tree is flat: node 0 is the root, and a node with a higher index hangs directly below
    // it.
    if (index > 0) node.parent = 0;
    node.type = std::move(type);
    node.label = std::move(label);
    node.frame = frame;
    return node;
}

class BatchScreenAfterTest : public BatchCommandsTest {
protected:
    BatchScreenAfterTest() {
        DeviceRecord phone("PHONE-1", "Lab Phone");
        phone.deviceClass = "iPhone";
        phone.osVersion = "27.0";
        phone.usbDeviceID = 4;
        host->records = {phone};
        // The selection, the record and the key in engines must be the same text, since a step
        // that names no device is served by the selected one.
        host->selected = "PHONE-1";
        engine = std::make_shared<tolvane::testing::ScriptedEngine>(phone);
        // A function and not a stored tree, so a test can replace it with one that throws.
        engine->tree = [] {
            AccessibilityTree tree;
            // The root frame gives the screen, 390 by 844. The third node starts at y 2000, below
            // that edge, so it is counted as off screen instead of being listed.
            tree.nodes = {node(0, "Application", "Settings", Rect(0, 0, 390, 844)),
                          node(1, "Button", "General", Rect(10, 100, 200, 44)),
                          node(2, "StaticText", "Off screen", Rect(10, 2000, 200, 44))};
            tree.nodes[0].pid = 42;
            return tree;
        };
        host->engines["PHONE-1"] = engine;
    }

    std::shared_ptr<tolvane::testing::ScriptedEngine> engine;
};

TEST_F(BatchScreenAfterTest, ThenAddsTheScreenOfTheLastStepsDeviceAfterEverything) {
    // The last step names the phone by its name rather than its identifier, so the batch has to
    // look the device up before it can read the screen.
    const auto outcome = batchOf({step("step_echo"), step("step_device", {{"device", "Lab Phone"}})}, {{"then", "elements"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    // Worked out from the same tree and screen size instead of being written down, so a change to
    // the hash doesn't break this test.
    const auto hash = engine->tree().screenHash({390, 844});
    // The refs count from 1, so node 0 is e1 and node 1 is e2. The screen comes last, as one piece
    // after the lines of the steps.
    EXPECT_EQ(texts(outcome.content),
              (std::vector<std::string>{"1. step_echo: echo ", "2. step_device: on it",
                                        "Screen after (refs are new: use these): Settings — accessibility tree, "
                                        "390x844 points, screen " + hash + ", quick pass (identifiers may be missing)\n"
                                        "e1 Application \"Settings\" disabled (0,0,390,844)\n"
                                        "e2 Button \"General\" disabled (10,100,200,44)\n"
                                        "… 1 off screen (include_offscreen)"}));
}

// The batch stops at step 1, yet the device is taken from step 2, which didn't run. The agent
// still sees the screen it was going to work on.
TEST_F(BatchScreenAfterTest, TheScreenAfterAFailedBatchStillComesForTheLastStepGiven) {
    const auto outcome =
        batchOf({failing("failed", false), step("step_device", {{"device", "Lab Phone"}})}, {{"then", "changes"}});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->inputSent, false);
    const auto lines = texts(outcome.content);
    // The failed step, the stop line and the screen, which comes even though the batch ended in an
    // error.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Stopped at step 1 of 2: the rest didn't run.");
    // rfind from position 0 is a starts-with check. The rest is left open, because this batch
    // asked for changes and not for the full list.
    EXPECT_EQ(lines[2].rfind("Screen after (refs are new: use these): Settings", 0), 0u);
}

TEST_F(BatchScreenAfterTest, ADeviceThatCantBeFoundLeavesTheScreenAfterOut) {
    // The step has already succeeded, so a device that can't be found doesn't turn the batch into
    // a failure; the screen is left out without a word.
    const auto outcome = batchOf(json::array({step("step_device", {{"device", "Nowhere Phone"}})}), {{"then", "elements"}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(texts(outcome.content), (std::vector<std::string>{"1. step_device: on it"}));

    // Here the device is found and reading it fails. That differs from the case above: the answer
    // gets a line with the cause and with what to call instead, while the batch still counts as a
    // success.
    engine->tree = []() -> AccessibilityTree { throw TolvaneError("The tree is late."); };
    const auto unread = batchOf(json::array({step("step_echo")}), {{"then", "elements"}});
    ASSERT_FALSE(unread.error);
    EXPECT_EQ(texts(unread.content), (std::vector<std::string>{
                                         "1. step_echo: echo ",
                                         "Screen after: not available (The tree is late.). Call list_elements."}));

    // The tree still throws at this point, so a single piece shows that "none" adds neither a
    // screen nor the line about a failed reading.
    const auto none = batchOf(json::array({step("step_echo")}), {{"then", "none"}});
    EXPECT_EQ(none.content.size(), 1u);
}

}  // namespace
