/*
 * Drives ToolDispatcher from outside with small scripted tools and checks the answer, the error
 * info and the side effects of each call. Within callTool, the name is looked up first, then the
 * arguments are checked and merged, then the gate is asked, then the handler runs, and the
 * recorder hears of the calls that got as far as the gate. The fixture's lambdas write what they
 * receive into its members, so a test sets the script, makes a call and then reads those members;
 * loops reset them between cases. The later tests take on the pieces the dispatcher relies on:
 * hiding secrets, wording arguments, binding the current call and counting running handlers.
 */
#include "mcp/ToolDispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServerTools.h"
#include "mcp/MCPTool.h"
#include "support/FakeAgentHost.h"
#include "support/TestSupport.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Handler answers and most refusals are a single text item, so building the whole list here lets a
// test compare the content in one step and catch extra items too.
std::vector<MCPContent> textContent(const std::string& value) { return {MCPContent::makeText(value)}; }

// A server's tools, a dispatcher with a scriptable gate, and everything the
// dispatcher hands the gate, the handlers and the recorder.
class DispatchFixture : public ::testing::Test {
protected:
    // A copy of what the recorder was handed, with the error already turned into MCPErrorInfo, so
    // a test can compare it directly with the error in the outcome after the call has ended.
    struct Recorded {
        std::string tool;
        json arguments;
        std::vector<MCPContent> content;
        std::optional<MCPErrorInfo> error;
        std::shared_ptr<MCPCall> call;
    };

    // The three tools cover the device cases: tap requires one, type_text takes one optionally,
    // and plain has no such property. In the MCPTool arguments the list after the properties names
    // the required ones and the next list names the secret ones. The handlers capture this, so the
    // tools may only be called while the fixture lives.
    DispatchFixture() {
        const json selector = {{"type", "string"}, {"description", "Device name or UDID."}};
        // The schema of one entry in tap's points array. Both coordinates are required, which lets
        // the tests check that a refusal gives the path into a nested item, such as points[1].y.
        const json point = {{"type", "object"},
                            {"properties", {{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}}},
                            {"required", {"x", "y"}}};
        // Requires a device; resolves it through the host like every device tool.
        tools.registerTool(MCPTool(
            "tap", "Taps.",
            {{"device", selector},
             {"x", {{"type", "number"}, {"minimum", 0}, {"maximum", 1000}}},
             {"y", {{"type", "number"}}},
             {"points", {{"type", "array"}, {"items", point}, {"maxItems", 2}}},
             {"then", {{"type", "string"}, {"enum", {"none", "changes"}}}}},
            {"device", "x"}, {}, false, [this](const json& arguments) {
                // Stored before the device is resolved, so the arguments can be inspected even
                // when resolveDevice throws.
                seen = arguments;
                // The binding lasts only while the handler runs, so the current call and the
                // running count have to be captured here; after callTool returns there is no
                // current call left to read.
                seenCall = MCPCall::current();
                runningInHandler = ToolDispatcher::toolsRunning();
                const auto device = host.resolveDevice(arguments["device"].get<std::string>());
                return textContent("tapped " + device.udid.text());
            }));
        // An optional device and secret arguments.
        tools.registerTool(MCPTool("type_text", "Types.",
                                   {{"device", selector},
                                    {"text", {{"type", "string"}}},
                                    {"codes", {{"type", "array"}}},
                                    {"pin", {{"type", "integer"}}},
                                    {"note", {{"type", "string"}}}},
                                   {}, {"text", "codes", "pin"}, false, [this](const json& arguments) {
                                       seen = arguments;
                                       return textContent("typed");
                                   }));
        // No device at all; throws whatever the test scripts.
        tools.registerTool(MCPTool("plain", "Plain.", {{"name", {{"type", "string"}}}}, {}, {}, false,
                                   [this](const json& arguments) {
                                       seen = arguments;
                                       // An empty std::function throws std::bad_function_call when
                                       // called, so the check lets plain succeed when a test sets
                                       // no thrower.
                                       if (thrower) thrower();
                                       return textContent("plain");
                                   }));
        // The first two names differ only by a typographic apostrophe, so a loosely typed
        // "labs-iphone" fits both and forces the ambiguous case. U-3 is the device to use where
        // resolution must succeed.
        host.records = {DeviceRecord("U-1", "Lab’s iPhone"), DeviceRecord("U-2", "Labs iPhone"),
                        DeviceRecord("U-3", "iPad Air")};
    }

    // Builds a new dispatcher over the shared tools on each call. Whether a gate exists is decided
    // here from the members as they stand, so gateAlwaysAsked has to be set before this is called.
    // The hooks capture this and append to the fixture's lists, so results from several
    // dispatchers gather in one place.
    ToolDispatcher dispatcher() {
        ToolDispatcher::Hooks hooks;
        // With gateAlwaysAsked false and no answer set, no gate is installed at all, which is a
        // different path from a gate that is asked and lets the call through.
        if (gateAnswer || gateAlwaysAsked) {
            hooks.toolGate = [this](const ApprovalQuestion& question) {
                const auto& [key, summary] = question;
                gateAsked.push_back({key, summary});
                // Read when the question is asked, not when the dispatcher is built. No value lets
                // the call run; a string, whatever its length, refuses it with that text.
                return gateAnswer;
            };
        }
        hooks.record = [this](const MCPFinishedCall& call) {
            std::lock_guard guard(recordLock);
            recorded.push_back({call.tool->name(), call.arguments, call.content,
                                call.error ? std::optional(MCPErrorInfo::from(call.error)) : std::nullopt, call.call});
        };
        return ToolDispatcher(tools, std::move(hooks));
    }

    MCPServerTools tools;
    testing::FakeAgentHost host;
    std::function<void()> thrower;
    // Empty means approve. The value is the refusal text, so an engaged optional holding "" still
    // refuses.
    std::optional<std::string> gateAnswer;
    bool gateAlwaysAsked = true;
    std::vector<std::pair<std::string, std::string>> gateAsked;
    std::mutex recordLock;
    std::vector<Recorded> recorded;
    // Tests set this to JSON null before a call; a null afterwards shows that the handler did not
    // run, since handlers receive an object.
    json seen;
    std::shared_ptr<MCPCall> seenCall;
    // Starts at -1 so that a handler that did not run can't be mistaken for one that saw a count
    // of zero.
    int runningInHandler = -1;
};

// An unknown name gives a normal outcome from callTool, with the message as content and no "Error:
// " prefix, and inputSent is false because nothing could have reached a device. The gate and the
// recorder stay untouched.
TEST_F(DispatchFixture, UnknownToolIsRefusedBeforeAnythingRuns) {
    const auto outcome = dispatcher().callTool("frob", json::object());

    ASSERT_EQ(outcome.content, textContent("Unknown tool: frob"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::unknownTool, "Unknown tool: frob", false}));
    EXPECT_EQ(outcome.error->structuredContent(),
              json::parse(R"({"error":{"code":"unknownTool","message":"Unknown tool: frob","inputSent":false}})"));
    EXPECT_TRUE(gateAsked.empty());
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(ToolDispatcher::toolsRunning(), 0);

    try {
        // resolveArguments reports by throwing instead, with different wording and no error code,
        // so callers of the two methods can't share their handling of an unknown name.
        dispatcher().resolveArguments("frob", json::object());
        FAIL() << "resolved the arguments of a tool that doesn't exist";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "no tool named frob");
        EXPECT_FALSE(e.code());
        EXPECT_FALSE(e.inputSent());
    }
}

// A misspelt tool's refusal names the registered tools nearest it, nearest
// first, in the same tool error answer; nothing more runs than for frob.
TEST_F(DispatchFixture, AnUnknownToolNamesTheNearestTools) {
    // "plap" is two single-letter edits from both plain and tap, and both are named. "Tap" is
    // still refused although it differs only in case: the suggestion forgives case, the lookup
    // does not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tapp", "Unknown tool: tapp. Did you mean tap?"},
        {"plap", "Unknown tool: plap. Did you mean plain, tap?"},
        {"type_txt", "Unknown tool: type_txt. Did you mean type_text?"},
        {"Tap", "Unknown tool: Tap. Did you mean tap?"},
    };
    for (const auto& [name, message] : cases) {
        const auto outcome = dispatcher().callTool(name, json::object());
        ASSERT_TRUE(outcome.error) << name;
        EXPECT_EQ(outcome.error->message, message);
        EXPECT_EQ(outcome.content, textContent(message));
        EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::unknownTool, message, false}));
    }
    EXPECT_TRUE(gateAsked.empty());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(DispatchFixture, ArgumentsAreCheckedAndTheDeviceSelectorMerged) {
    // An empty error is what marks a call as accepted, not the presence of device. For an accepted
    // call, device holds the selector the handler must see, and no value means the handler must
    // see no device key at all.
    struct Case {
        std::string tool;
        json arguments;
        std::optional<json> device;  // what the handler sees; none: refused with `error`
        std::string error;
    };
    // What tap takes, as its refusals end.
    const std::string tapTakes = " Required argument: x; optional: device, points, target, then, y.";
    // An empty device gives way to target, and equal values merge into device. Unequal ones are
    // refused as text, without asking which devices they mean. In tap's list of accepted arguments
    // device and target both count as optional, since either satisfies the requirement. Three
    // empty points are refused for their number and not for the missing x, so the item limit is
    // checked before the items themselves.
    const std::vector<Case> cases = {
        {"tap", {{"device", ""}, {"target", "iPad Air"}, {"x", 1}}, json("iPad Air"), ""},
        {"tap", {{"device", "iPad Air"}, {"target", "iPad Air"}, {"x", 1}}, json("iPad Air"), ""},
        {"tap", {{"target", "U-3"}, {"x", 1}}, json("U-3"), ""},
        {"tap", {{"device", "iPad"}, {"target", "iPhone"}, {"x", 1}}, std::nullopt,
         "device and target disagree. Supply just one device name or UDID."},
        {"tap", {{"x", 1}}, std::nullopt, "Missing required argument: device or target"},
        {"tap", {{"device", ""}, {"x", 1}}, std::nullopt, "Missing required argument: device or target"},
        {"tap", {{"device", "U-3"}}, std::nullopt, "Missing required argument: x." + tapTakes},
        {"tap", {{"device", "U-3"}, {"x", "1"}}, std::nullopt, "Invalid type or non-finite value for argument: x. It must be a number."},
        {"tap", {{"device", "U-3"}, {"x", -1}}, std::nullopt, "x must be at least 0.0"},
        {"tap", {{"device", "U-3"}, {"x", 1000.5}}, std::nullopt, "x must be at most 1000.0"},
        {"tap", {{"device", "U-3"}, {"x", 1}, {"then", "all"}}, std::nullopt, "Invalid value for argument: then. It must be one of: none, changes."},
        {"tap", {{"device", "U-3"}, {"x", 1}, {"points", {{{"x", 1}, {"y", 2}}, {{"x", 1}}}}}, std::nullopt,
         "Missing required argument: points[1].y. Required arguments of points[1]: x, y."},
        {"tap", {{"device", "U-3"}, {"x", 1}, {"points", {{{"x", 1}, {"y", "2"}}}}}, std::nullopt,
         "Invalid type or non-finite value for argument: points[0].y. It must be a number."},
        {"tap", {{"device", "U-3"}, {"x", 1}, {"points", json::array({json::object(), json::object(), json::object()})}},
         std::nullopt, "points must have at most 2 items"},
        {"tap", {{"device", "U-3"}, {"x", 1}, {"z", 1}}, std::nullopt, "Unknown argument: z." + tapTakes},
        // An optional selector may be empty (dropped), but not blank.
        {"type_text", {{"device", ""}}, std::nullopt, ""},
        {"type_text", {{"device", "   "}}, std::nullopt, "Invalid value for argument: device"},
        {"type_text", {{"pin", 1.5}}, std::nullopt, "Invalid type or non-finite value for argument: pin. It must be a whole number."},
        // Without a device property `target` is just an argument the schema doesn't list.
        {"plain", {{"target", "iPhone"}}, std::nullopt, "Unknown argument: target. Accepted arguments: name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        // A leftover from the previous case would make a refused call look as if its handler had
        // run, or an accepted one look recorded twice, so all three are cleared each time.
        seen = nullptr;
        recorded.clear();
        gateAsked.clear();
        const auto outcome = dispatcher().callTool(c.tool, c.arguments);
        if (c.error.empty()) {
            EXPECT_FALSE(outcome.error) << outcome.error->message;
            // target is folded into device before the handler runs, so handlers need to read only
            // the one key.
            EXPECT_FALSE(seen.contains("target"));
            if (c.device) EXPECT_EQ(seen["device"], *c.device);
            else EXPECT_FALSE(seen.contains("device"));
            EXPECT_EQ(recorded.size(), 1u);
            continue;
        }
        EXPECT_EQ(outcome.content, textContent(c.error));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, c.error);
        // Argument errors come before the gate and the recorder: the user isn't asked about a call
        // that can't run, and it leaves no record. inputSent is a definite false here.
        EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::invalidArguments, c.error, false}));
        EXPECT_TRUE(seen.is_null()) << "the handler ran";
        EXPECT_TRUE(recorded.empty());
        EXPECT_TRUE(gateAsked.empty());

        // The same rules hold when only the arguments are resolved, but the refusal arrives as an
        // exception.
        EXPECT_THROW(dispatcher().resolveArguments(c.tool, c.arguments), TolvaneError);
    }
}

// Selectors are matched loosely: "ipad air" finds "iPad Air". The lookup happens inside the
// handler, so a failed one is a handler failure, with the "Error: " prefix and an entry in the
// record, unlike a refused argument.
TEST_F(DispatchFixture, DevicesAreResolvedThroughTheRegistryNames) {
    auto outcome = dispatcher().callTool("tap", {{"target", "ipad air"}, {"x", 1}});
    EXPECT_EQ(outcome.content, textContent("tapped U-3"));
    EXPECT_FALSE(outcome.error);

    outcome = dispatcher().callTool("tap", {{"device", "labs-iphone"}, {"x", 1}});
    const std::string ambiguity =
        "\"labs-iphone\" could be Lab’s iPhone (udid U-1) or Labs iPhone (udid U-2). "
        "Name one by its full name, or by what's in brackets.";
    EXPECT_EQ(outcome.content, textContent("Error: " + ambiguity));
    // An ambiguous name says nothing about input having been sent, so inputSent has no value and
    // structuredContent leaves the key out. The unknown device below does carry a code of its own
    // and a definite false.
    EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::failed, ambiguity, std::nullopt}));
    EXPECT_EQ(outcome.error->structuredContent(),
              (json{{"error", {{"code", "failed"}, {"message", ambiguity}}}}));

    outcome = dispatcher().callTool("tap", {{"device", "Pixel"}, {"x", 1}});
    EXPECT_EQ(outcome.content, textContent("Error: No device named Pixel."));
    EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::deviceNotFound, "No device named Pixel.", false}));
    // All three calls passed the argument check, so the two failures are recorded along with the
    // success.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2].error, outcome.error);
    EXPECT_TRUE(recorded[2].content.empty());
}

// Whatever a handler throws becomes an outcome and doesn't escape callTool. The text is "Error: "
// plus the message, except that an MCPToolFailure's own content is passed on as it is. An
// exception without a code, such as std::runtime_error("disk full"), becomes failed with no
// inputSent value.
TEST_F(DispatchFixture, HandlerFailuresBecomeOneAnswerShape) {
    const auto shot = MCPContent::makeImage({1, 2, 3}, "image/png");
    struct Case {
        std::string name;
        std::function<void()> thrower;
        std::vector<MCPContent> content;
        MCPErrorInfo error;
        json structured;
    };
    const std::vector<Case> cases = {
        {"no code", [] { throw TolvaneError("It broke"); }, textContent("Error: It broke"),
         {ToolErrorCode::failed, "It broke", std::nullopt},
         {{"error", {{"code", "failed"}, {"message", "It broke"}}}}},
        {"code and input sent", [] { throw TolvaneError("Half typed", ToolErrorCode::timeout, true); },
         textContent("Error: Half typed"), {ToolErrorCode::timeout, "Half typed", true},
         {{"error", {{"code", "timeout"}, {"message", "Half typed"}, {"inputSent", true}}}}},
        {"failure with content",
         [&] { throw MCPToolFailure("Not there", {shot}, ToolErrorCode::notFound, false); }, {shot},
         {ToolErrorCode::notFound, "Not there", false},
         {{"error", {{"code", "notFound"}, {"message", "Not there"}, {"inputSent", false}}}}},
        {"locked", [] { throw DeviceLockedError("Ann's iPhone", "iOS"); },
         textContent("Error: " + DeviceLockedError("Ann's iPhone", "iOS").description()),
         {ToolErrorCode::deviceLocked, "Ann's iPhone is locked: iOS opens apps and links only once it's unlocked.",
          false},
         {{"error",
           {{"code", "deviceLocked"},
            {"message", "Ann's iPhone is locked: iOS opens apps and links only once it's unlocked."},
            {"inputSent", false}}}}},
        {"cancelled", [] { throw CancellationError(); }, textContent(std::string("Error: ") + CancellationError().what()),
         {ToolErrorCode::cancelled, "Cancelled", std::nullopt},
         {{"error", {{"code", "cancelled"}, {"message", "Cancelled"}}}}},
        {"anything else", [] { throw std::runtime_error("disk full"); }, textContent("Error: disk full"),
         {ToolErrorCode::failed, "disk full", std::nullopt},
         {{"error", {{"code", "failed"}, {"message", "disk full"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorded.clear();
        thrower = c.thrower;
        const auto outcome = dispatcher().callTool("plain", {{"name", "x"}});
        EXPECT_EQ(outcome.content, c.content);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, c.error);
        EXPECT_EQ(outcome.error->structuredContent(), c.structured);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].error, c.error);
        // Only a failure that carries content records content.
        EXPECT_EQ(recorded[0].content, c.name == "failure with content" ? c.content : std::vector<MCPContent>{});
        // The count has to fall on the throwing path as well, or each failed call would leave a
        // tool counted as running.
        EXPECT_EQ(ToolDispatcher::toolsRunning(), 0);
    }
}

TEST_F(DispatchFixture, TheGateSeesSecretsHiddenAndCanRefuse) {
    gateAnswer = std::nullopt;
    auto outcome = dispatcher().callTool(
        "type_text", {{"text", "hunter2 hunt"}, {"codes", {"1234"}}, {"pin", 4321}, {"note", "a b"}, {"device", "U-3"}});
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(gateAsked.size(), 1u);
    EXPECT_EQ(gateAsked[0].first, "type_text");
    // The gate shows this line to whoever decides, so secrets are replaced by their shape:
    // "hunter2 hunt" has 7 + 1 + 4 = 12 characters, the array shows its item count and the number
    // shows nothing. note is quoted because it contains a space, and device comes last.
    EXPECT_EQ(gateAsked[0].second, "codes=<1 item> note=\"a b\" pin=<redacted> text=<12 characters> device=U-3");
    EXPECT_EQ(seen["text"], "hunter2 hunt") << "the handler gets the secret itself";

    // Any text is a refusal, even an empty one.
    for (const std::string refusal : {"The user declined.", ""}) {
        SCOPED_TRACE(refusal);
        recorded.clear();
        seen = nullptr;
        // The empty refusal checks that the dispatcher tests whether there is an answer, not
        // whether the text is empty; its content is then just "Error: ".
        gateAnswer = refusal;
        outcome = dispatcher().callTool("tap", {{"device", "U-3"}, {"x", 5}});
        EXPECT_EQ(outcome.content, textContent("Error: " + refusal)) << "worded as a handler's own refusal";
        EXPECT_EQ(*outcome.error, (MCPErrorInfo{ToolErrorCode::notApproved, refusal, false}));
        EXPECT_TRUE(seen.is_null()) << "the handler ran";
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_TRUE(recorded[0].content.empty());
        // The record and the caller differ here: the caller gets notApproved with inputSent false,
        // while the recorded error converts to a plain failed with no inputSent value.
        EXPECT_EQ(*recorded[0].error, (MCPErrorInfo{ToolErrorCode::failed, refusal, std::nullopt}));
    }
}

TEST(ToolSecretsTest, RedactionAndScrubbing) {
    const MCPTool tool("login", "Logs in.",
                       {{"user", {{"type", "string"}}},
                        {"password", {{"type", "string"}}},
                        {"codes", {{"type", "array"}}},
                        {"token", {}}},
                       {}, {"password", "codes", "token"}, false, [](const json&) { return textContent(""); });

    // Length is counted in characters, not bytes: "naïve€" takes 9 bytes in UTF-8 but reads as 6.
    // A null token is hidden as well, since redaction goes by the key and not by the value.
    EXPECT_EQ(tool.redactedArguments({{"user", "ann"}, {"password", "naïve€"}, {"codes", {1, 2, 3}}, {"token", nullptr}}),
              (json{{"user", "ann"}, {"password", "<6 characters>"}, {"codes", "<3 items>"}, {"token", "<redacted>"}}));

    struct Case {
        json arguments;
        bool hasSecret;
    };
    // Only empty strings, arrays and objects, and null, count as holding no secret. Zero and false
    // are real values and do count, and so does an array holding one empty string, because the
    // array itself isn't empty.
    for (const auto& c : std::vector<Case>{{{{"user", "ann"}}, false},
                                           {{{"password", ""}, {"codes", json::array()}, {"token", nullptr}}, false},
                                           {{{"token", json::object()}}, false},
                                           {{{"token", 0}}, true},
                                           {{{"token", false}}, true},
                                           {{{"codes", {""}}}, true},
                                           {{{"password", "x"}}, true}}) {
        EXPECT_EQ(tool.hasSecretValue(c.arguments), c.hasSecret) << c.arguments.dump();
    }
    // Without a copy where nothing is hidden, and the same in every case.
    for (const auto& arguments : std::vector<json>{{{"user", "ann"}},
                                                   {{"user", "ann"}, {"password", "pw"}},
                                                   {{"codes", {1, 2}}, {"token", nullptr}},
                                                   json::object(),
                                                   json::array({"password"}),
                                                   "password"}) {
        // The result may refer to scratch or to arguments, so both must outlive shown.
        json scratch;
        const auto& shown = tool.redactedArguments(arguments, scratch);
        EXPECT_EQ(shown, tool.redactedArguments(arguments)) << arguments.dump();
        const bool hides = arguments.is_object() &&
                           (arguments.contains("password") || arguments.contains("codes") || arguments.contains("token"));
        // Comparing addresses proves that nothing was copied: with no secret key present, the very
        // object passed in comes back. An array or string that merely contains the word password
        // is not an object with that key and is returned untouched.
        EXPECT_EQ(&shown == &arguments, !hides) << arguments.dump();
    }

    // Values are replaced wherever they occur, even inside a word, so the secret "tok" turns
    // "token" into "<redacted>en". The non-secret "ann" stays. The empty codes value is skipped,
    // as an empty string would match at every position.
    EXPECT_EQ(tool.scrubSecrets("pw=s3cret, again s3cret; user ann; token tok",
                                {{"user", "ann"}, {"password", "s3cret"}, {"token", "tok"}, {"codes", ""}}),
              "pw=<redacted>, again <redacted>; user ann; <redacted>en <redacted>");
    EXPECT_EQ(tool.scrubSecrets("nothing to hide", {{"password", ""}}), "nothing to hide");
}

TEST(ArgumentTextsTest, OrderAndSummaryLine) {
    std::vector<std::string> keys = {"x", "device", "app", "Zed"};
    std::sort(keys.begin(), keys.end(), argumentOrder);
    // Plain string order puts uppercase first, hence Zed before app; device is the exception and
    // goes to the end even though x would sort after it.
    EXPECT_EQ(keys, (std::vector<std::string>{"Zed", "app", "x", "device"}));

    EXPECT_EQ(summaryLineOf({{"device", "iPhone 16"}, {"text", "hi there"}, {"x", 120}}, 60),
              "text=\"hi there\" x=120 device=\"iPhone 16\"");
    // An empty string is quoted so that it stays visible, and a newline is written as its hex code
    // in braces, which keeps the summary on one line. A whole floating-point number loses its
    // fraction, so 3.0 reads 3.
    EXPECT_EQ(summaryLineOf({{"a", ""}, {"b", "two\nlines"}, {"c", 1.5}, {"d", true}, {"e", nullptr},
                             {"f", {{"z", "a/b"}, {"k", 3.0}}}},
                            60),
              "a=\"\" b=two\\u{A}lines c=1.5 d=true e=null f={\"k\":3,\"z\":\"a/b\"}");
    // The limit covers the value without its key and includes the ellipsis: a limit of 4 keeps
    // three letters plus the mark.
    EXPECT_EQ(argumentText("t", "abcdef", 4), "t=abc…");
    EXPECT_EQ(summaryLineOf(json::object(), 60), "");
    // Integers read as JSON writes them, at both ends of their range.
    for (const json& number : {json(0), json(-42), json(std::numeric_limits<std::int64_t>::min()),
                               json(std::numeric_limits<std::int64_t>::max()),
                               json(std::numeric_limits<std::uint64_t>::max())})
        EXPECT_EQ(valueText(number), number.dump());
}

TEST_F(DispatchFixture, TheHandlerRunsInsideItsCall) {
    // No gate is installed in this test, so it also shows that a dispatcher without one runs its
    // tools directly.
    gateAlwaysAsked = false;
    auto outcome = dispatcher().callTool("tap", {{"device", "U-3"}, {"x", 1}});
    EXPECT_FALSE(outcome.error);
    // No call context was passed, so the dispatcher made one itself, with no batch and no wish for
    // data. The recorder gets the same object the handler saw, which lets the two be matched up.
    ASSERT_TRUE(seenCall);
    EXPECT_FALSE(seenCall->batchID);
    EXPECT_FALSE(seenCall->wantsData);
    EXPECT_EQ(runningInHandler, 1);
    EXPECT_EQ(ToolDispatcher::toolsRunning(), 0);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].call, seenCall);

    // The caller's own call context is the one bound.
    auto given = std::make_shared<MCPCall>(std::nullopt, true);
    dispatcher().callTool("tap", {{"device", "U-3"}, {"x", 1}}, given);
    EXPECT_EQ(seenCall, given);

    // A call made from inside another call runs in its batch.
    auto dispatch = dispatcher();
    std::shared_ptr<MCPCall> outer;
    tools.registerTool(MCPTool("batch", "Runs steps.", json::object(), {}, {}, false, [&](const json&) {
        outer = MCPCall::current();
        return dispatch.callTool("tap", {{"device", "U-3"}, {"x", 2}}).content;
    }));
    outcome = dispatch.callTool("batch", json::object());
    EXPECT_EQ(outcome.content, textContent("tapped U-3"));
    ASSERT_TRUE(outer);
    ASSERT_TRUE(seenCall);
    // The inner tap gets a call of its own instead of sharing the outer one; only its batchID
    // points back, to the id of the call that contains it.
    EXPECT_NE(seenCall, outer);
    EXPECT_EQ(seenCall->batchID, std::optional<Uuid>(outer->id));
    EXPECT_FALSE(MCPCall::current()) << "the binding outlived the call";
}

// The count belongs to the process and not to one dispatcher, so two dispatchers with one held
// handler each must add up to 2. The handlers wait on a condition, which keeps both running long
// enough to be observed.
TEST(ToolDispatchRunningTest, CountsHandlersRunningAtOnceAcrossDispatchers) {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    MCPServerTools tools;
    tools.registerTool(MCPTool("hold", "Holds.", json::object(), {}, {}, false, [&](const json&) {
        std::unique_lock lock(mutex);
        tolvane::testing::waitOn(released, lock, [&] { return open; });
        return textContent("held");
    }));
    const ToolDispatcher first(tools);
    const ToolDispatcher second(tools);
    // Sized before the threads start, so each writes to its own element and the vector doesn't
    // reallocate under them. The elements are read only after both joins.
    std::vector<MCPCallOutcome> outcomes(2);
    tolvane::testing::EndingThread a([&] { outcomes[0] = first.callTool("hold", json::object()); });
    tolvane::testing::EndingThread b([&] { outcomes[1] = second.callTool("hold", json::object()); });

    // An EXPECT and not an ASSERT: on failure the test must still go on to open the hold and join,
    // because returning here would leave the handlers waiting.
    EXPECT_TRUE(testing::waitUntil([] { return ToolDispatcher::toolsRunning() == 2; }));
    first.callTool("frob", json::object());
    EXPECT_EQ(ToolDispatcher::toolsRunning(), 2) << "an unknown tool touched the count";
    {
        std::lock_guard lock(mutex);
        // Set under the mutex the handlers check it with; otherwise a handler could test the flag,
        // miss the notification and then go to sleep.
        open = true;
    }
    // Two handlers wait on the same condition, so waking just one would leave the other held and
    // its join blocked.
    released.notify_all();
    a.join();
    b.join();
    EXPECT_EQ(ToolDispatcher::toolsRunning(), 0);
    EXPECT_EQ(outcomes[0].content, textContent("held"));
    EXPECT_EQ(outcomes[1].content, textContent("held"));
}

}  // namespace
}  // namespace tolvane
