/*
 * Checks the helpers that turn tool results and failures into what a command prints and the status
 * it exits with. The printing and reading helpers take no stream; they use whichever ones a
 * CLIConsole::Redirect has put in place, so a test builds a Captured first, calls the helper and
 * then reads the buffers. Results go from a CLIToolResult through resultObject, resultJSONObject
 * and resultList. Failures go from a thrown exception through runReporting, which prints them once
 * and leaves by throwing an ExitCode with the status.
 */
#include "cli/CLIOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "foundation/Task.h"

namespace tolvane {
namespace {

using nlohmann::json;

// The three streams of a command, captured.
struct Captured {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    // Declared after the three streams because it is built from references to them. Members are
    // initialized in this order and destroyed in reverse, so the redirection ends while the
    // streams still exist.
    CLIConsole::Redirect redirect{out, err, in};
    explicit Captured(std::string input = "") : in(std::move(input)) {}
};

TEST(CLIOutput, JSONTextIsPrettyWithSortedKeysAndPlainSlashes) {
    // The keys are given as b, a, e and must come out sorted. The expected text also fixes the
    // space on both sides of the colon, the two-space indent and the blank line inside an empty
    // object.
    const json value = {{"b", {1, 2.5, "a/b"}}, {"a", {{"d", true}, {"c", nullptr}}}, {"e", json::object()}};
    EXPECT_EQ(jsonText(value),
              "{\n"
              "  \"a\" : {\n"
              "    \"c\" : null,\n"
              "    \"d\" : true\n"
              "  },\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    2.5,\n"
              "    \"a/b\"\n"
              "  ],\n"
              "  \"e\" : {\n\n"
              "  }\n"
              "}");
}

TEST(CLIOutput, JSONTextOfWhatTheWriterCantTakeIsAnEmptyObject) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A bare value that is no object or array gives {}, and so does one number that isn't finite
    // anywhere inside a container. The library's own dump would write null for such a number.
    for (const json& value : {json("text"), json(12), json(true), json(nullptr), json{{"x", nan}},
                              json::array({std::numeric_limits<double>::infinity()})})
        EXPECT_EQ(jsonText(value), "{}") << value.type_name();
}

TEST(CLIOutput, TablesAlignByCharactersAndLeaveLastCellsUnpadded) {
    struct Case {
        std::vector<std::string> header;
        std::vector<std::vector<std::string>> rows;
        std::string table;
    };
    // Column widths count characters, not bytes: Gerät is 5 characters but 6 bytes in UTF-8, so
    // its column is 5 wide plus a gap of 2. In the last row two empty cells of width 1 with their
    // gaps make 6 spaces, and the empty third cell adds none. The table has no line break at its
    // end.
    const std::vector<Case> cases = {
        {{"NAME", "STATE"}, {}, "NAME  STATE"},
        {{"ID", "NAME"}, {{"1", "iPhone 15"}, {"100000", "Pixel"}}, "ID      NAME\n1       iPhone 15\n100000  Pixel"},
        {{"NAME", "X"}, {{"Gerät", "a"}, {"ab", "b"}}, "NAME   X\nGerät  a\nab     b"},
        {{"A", "B", "C"}, {{"", "", ""}}, "A  B  C\n      "},
    };
    for (const auto& c : cases) EXPECT_EQ(formatTable(c.header, c.rows), c.table);
}

TEST(CLIOutput, StandardInputLosesOneLineEndingOnly) {
    // A \r\n pair counts as one ending, and of two \n only the last goes. Other spaces stay. A
    // byte that isn't valid UTF-8 becomes the replacement character, EF BF BD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"}, {"", ""}, {"abc", "abc"}, {" a b \n", " a b "}, {"\xff\n", "\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) {
        Captured io(input);
        EXPECT_EQ(readStandardInput(), expected);
    }
}

TEST(CLIOutput, AskPromptsOnStandardErrorAndTrimsTheAnswer) {
    // Each call takes one line, so the second answer must still be there after the first. Trimming
    // also removes the \r that a Windows line ending leaves. At the end of the input the result is
    // nullopt, which differs from an empty answer, and the prompt has been printed by then.
    Captured io(" \tyes \r\nsecond\n");
    EXPECT_EQ(ask("Open? "), "yes");
    EXPECT_EQ(ask("Again? "), "second");
    EXPECT_EQ(ask("More? "), std::nullopt);
    EXPECT_EQ(io.err.str(), "Open? Again? More? ");
    // Prompts stay off standard output, so they don't mix with a result that is piped elsewhere.
    EXPECT_EQ(io.out.str(), "");
}

TEST(CLIOutput, TextForGivesStringsAsTheyStandAndOtherValuesAsText) {
    const json dictionary = {{"s", "a/b"}, {"i", 12}, {"d", 2.5}, {"b", false}, {"l", {1, "x"}}, {"n", nullptr}};
    // Strings come without quotes, lists as compact JSON. A key that holds null reads "null",
    // while a missing key reads as empty text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s", "a/b"}, {"i", "12"}, {"d", "2.5"}, {"b", "false"}, {"l", "[1,\"x\"]"}, {"n", "null"}, {"missing", ""},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(textFor(key, dictionary), expected) << key;
}

TEST(CLIOutput, ResultObjectsComeFromDataObjectsWithDeviceAndImages) {
    CLIToolResult result;
    result.text = "Tapped.";
    result.device = CLIToolResult::Device{"iPhone 15", "UDID-1"};
    result.images = std::vector<std::string>{"/tmp/tolvane-cli/a.png"};

    // data is JSON held as text. When it isn't an object, resultJSONObject falls back to one it
    // builds from the text, with device and images added.
    result.data = "[1,2]";  // not an object
    EXPECT_EQ(resultObject(result), std::nullopt);
    EXPECT_EQ(resultJSONObject(result), (json{{"message", "Tapped."},
                                              {"device", {{"name", "iPhone 15"}, {"udid", "UDID-1"}}},
                                              {"images", {"/tmp/tolvane-cli/a.png"}}}));

    result.data = R"({"device":{"name":"own"},"images":"old","items":[{"a":1},{"b":2}],"mixed":[{"a":1},2]})";
    const json object = resultJSONObject(result);
    EXPECT_EQ(object["device"], (json{{"name", "own"}})) << "the data's own device stays";
    EXPECT_EQ(object["images"], (json{"/tmp/tolvane-cli/a.png"})) << "the result's images replace the data's";
    EXPECT_EQ(resultList(result, "items"), (std::vector<json>{{{"a", 1}}, {{"b", 2}}}));
    // A list counts only if all its items are objects: the lone 2 in mixed empties the whole list.
    // A value that isn't an array and a missing key give an empty list too, not an exception.
    EXPECT_TRUE(resultList(result, "mixed").empty());
    EXPECT_TRUE(resultList(result, "device").empty());
    EXPECT_TRUE(resultList(result, "nothing").empty());

    result.data = "{broken";
    EXPECT_EQ(resultObject(result), std::nullopt);
    result.data.reset();
    result.device.reset();
    result.images.reset();
    EXPECT_EQ(resultJSONObject(result), (json{{"message", "Tapped."}}));
}

TEST(CLIFailure, CodesFollowTheExitCodeOrTheApprovalRefusals) {
    // With exit code 1 a refusal phrase is looked for anywhere in the message, and upper and lower
    // case matter. Exit code 64 decides before the message does, so the sixth row is
    // invalid_arguments although it holds the phrase.
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"Declined in Tolvane: install_app.", 1, "not_approved"},
        {"It failed because The user declined the request.", 1, "not_approved"},
        {"Nobody answered Tolvane's approval for install_app within 2 minutes.", 1, "not_approved"},
        {"declined in tolvane", 1, "failed"},
        {"No such device.", 1, "failed"},
        {"Declined in Tolvane, but a usage error all the same.", 64, "invalid_arguments"},
        {"Tolvane isn't running.", 69, "failed"},
    };
    for (const auto& [message, exitCode, code] : cases) EXPECT_EQ(CLIFailure(message, exitCode).code, code) << message;
    // A code passed in replaces the derived one, which for 69 would be "failed".
    EXPECT_EQ(CLIFailure("x", 69, "not_running").code, "not_running");
}

TEST(CLIFailure, ReportPrintsTextOnErrorOrOnlyCodeAndMessageAsJSON) {
    CLIFailure failure("The tap missed.", 1);
    failure.toolCode = "element_not_found";
    failure.inputSent = true;
    {
        Captured io;
        // report returns the failure's exit code, so the caller can print and choose the status in
        // one step.
        EXPECT_EQ(failure.report(false), 1);
        EXPECT_EQ(io.err.str(), "Error: The tap missed.\n");
        EXPECT_EQ(io.out.str(), "");
    }
    {
        Captured io;
        EXPECT_EQ(CLIFailure("Gone.", 69, "not_running").report(true), 69);
        EXPECT_EQ(io.out.str(), "{\n  \"error\" : {\n    \"code\" : \"not_running\",\n    \"message\" : \"Gone.\"\n  }\n}\n");
        EXPECT_EQ(io.err.str(), "");
    }
    {
        Captured io;
        failure.report(true);
        EXPECT_EQ(io.out.str().find("element_not_found"), std::string::npos);
        EXPECT_EQ(io.out.str().find("inputSent"), std::string::npos);
    }
}

TEST(CLIFailure, RunReportingPrintsOnceAndEndsWithTheExitCode) {
    struct Case {
        std::function<void()> body;
        int status;
        std::string err;
    };
    // A usage error exits with 64, and a cancellation or any other standard exception with 1. An
    // ExitCode passes through with its own status and prints nothing.
    const std::vector<Case> cases = {
        {[] { throw CLIFailure("Gone.", 69, "not_running"); }, 69, "Error: Gone.\n"},
        {[] { throw ValidationError("--follow prints text, not JSON."); }, 64, "Error: --follow prints text, not JSON.\n"},
        {[] { throw CancellationError(); }, 1, "Error: Cancelled.\n"},
        {[] { throw std::runtime_error("disk full"); }, 1, "Error: disk full\n"},
        {[] { throw ExitCode(3); }, 3, ""},
    };
    for (const auto& c : cases) {
        Captured io;
        try {
            runReporting(false, c.body);
            // Reached only if runReporting returns normally, which it must not do after a failure.
            ADD_FAILURE() << "no exit";
        } catch (const ExitCode& exit) {
            EXPECT_EQ(exit.status, c.status);
        }
        EXPECT_EQ(io.err.str(), c.err);
    }
    Captured io;
    EXPECT_THROW(runReporting(true, [] { throw ValidationError("Bad."); }), ExitCode);
    EXPECT_EQ(json::parse(io.out.str()), (json{{"error", {{"code", "invalid_arguments"}, {"message", "Bad."}}}}));
    // A body that succeeds simply returns; no ExitCode with status 0 is thrown.
    EXPECT_NO_THROW(runReporting(true, [] {}));
}

}  // namespace
}  // namespace tolvane
