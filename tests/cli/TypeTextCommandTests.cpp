// type: the tool it chooses by the field selectors, the keys each gets, and
// text read from standard input, against an app played by the test.
#include "cli/TypeTextCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using TypeTextCommand = testing::ToolCallCommandTest;

// Giving --field or --ref is what selects fill; without either the tool is type_text. Presence
// decides and not the value, so an empty --field still selects fill and is sent as an empty
// string.
TEST_F(TypeTextCommand, ChoosesTypeTextOrFillAndSendsTheirKeys) {
    answerWith(toolResult("Typed 5 characters."));
    // The --clear switch is sent with type_text but left out of a fill. A lone "-" takes the text
    // from input and drops the line break at its end, LF or CRLF, while breaks inside stay: "line
    // one\r\nline two\r\n" is sent without its last two characters. Empty input is sent as an
    // empty text and is no error.
    const struct {
        std::vector<std::string> line;
        std::string input;
        std::string tool;
        json arguments;
    } cases[] = {
        {{"hello"}, "", "type_text", {{"text", "hello"}}},
        {{"hello", "-d", "Pixel"}, "", "type_text", {{"text", "hello"}, {"device", "Pixel"}}},
        {{"a b", "--clear", "--submit"}, "", "type_text", {{"text", "a b"}, {"clear", true}, {"submit", true}}},
        {{"me@x.org", "--field", "Email", "--clear"}, "", "fill", {{"text", "me@x.org"}, {"field", "Email"}}},
        {{"pw", "--ref", "e4", "--submit"}, "", "fill", {{"text", "pw"}, {"ref", "e4"}, {"submit", true}}},
        {{"x", "--field", "Name", "--ref", "e2"}, "", "fill", {{"text", "x"}, {"field", "Name"}, {"ref", "e2"}}},
        {{"x", "--field", ""}, "", "fill", {{"text", "x"}, {"field", ""}}},
        {{"-"}, "two words\n", "type_text", {{"text", "two words"}}},
        {{"-"}, "line one\r\nline two\r\n", "type_text", {{"text", "line one\r\nline two"}}},
        {{"-"}, "", "type_text", {{"text", ""}}},
        {{"-", "--field", "Password"}, "s3cret-", "fill", {{"text", "s3cret-"}, {"field", "Password"}}},
        {{"--", "-"}, "-", "type_text", {{"text", "-"}}},
        {{"--", "-x"}, "unread", "type_text", {{"text", "-x"}}},
        {{"well-known"}, "unread", "type_text", {{"text", "well-known"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line{"type"};
        line.insert(line.end(), c.line.begin(), c.line.end());
        const auto run = cli(line, c.input);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "Typed 5 characters.\n");
        const auto received = calls();
        // Stops the test before back() is called on an empty list, which would be undefined.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool) << c.arguments.dump();
        // The whole object is compared, so a key that shouldn't be sent fails the row as well.
        EXPECT_EQ(received.back().arguments, c.arguments);
    }
    const auto planned = plannedCall({"type", "x"});
    EXPECT_EQ(planned.purpose, "type");
    EXPECT_EQ(planned.timeout, 120);
}

// A field selector doesn't stand in for the text: with --field alone the error is the same as with
// no arguments.
TEST_F(TypeTextCommand, WithoutATextNothingIsSent) {
    expectUsageErrors({{{"type"}, "Missing expected argument '<text>'."},
                       {{"type", "--field", "Email"}, "Missing expected argument '<text>'."}});
}

TEST_F(TypeTextCommand, JSONCarriesTheToolsTextAndAFieldNotFoundIsItsFailure) {
    // This result has no data of its own, so its JSON is the text under "message", with the device
    // added because the result names one.
    auto typed = toolResult("Filled “Email”.");
    typed.device = CLIToolResult::Device{"iPhone", "I-1"};
    answerWith(typed);
    EXPECT_EQ(json::parse(cli({"type", "a", "--field", "Email", "--json"}).out),
              (json{{"message", "Filled “Email”."}, {"device", {{"name", "iPhone"}, {"udid", "I-1"}}}}));
    // The "Error: " at the start of the tool's text is taken off for the JSON message, and the
    // exit status is 1.
    auto missing = toolResult("Error: No field matches “Emial”. Fields: Email, Password.", true);
    missing.inputSent = false;
    answerWith(missing);
    const auto run = cli({"type", "a", "--field", "Emial", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(json::parse(run.out), jsonError("failed", "No field matches “Emial”. Fields: Email, Password."));
}

}  // namespace
}  // namespace tolvane
