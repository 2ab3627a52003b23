// clipboard get and set: the clipboard's own text printed, and the text to
// set as typed or, for "-" alone, standard input without one line break.
#include "cli/ClipboardCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using ClipboardCommand = testing::ToolCallTableTest;

TEST_F(ClipboardCommand, RefusesAMissingTextBeforeReadingOrSendingAnything) {
    expectUsageErrors({
        {{"clipboard", "set"}, "Missing expected argument '<text>'."},
        {{"clipboard", "get", "extra"}, "Unexpected argument 'extra'."},
    });
}

TEST_F(ClipboardCommand, SendsTheTextAsTypedAndOnlyTheNamedDevice) {
    expectCalls({
        {{"clipboard"}, "get_clipboard", json::object(), "read its clipboard", 120},
        {{"clipboard", "get", "--device", ""}, "get_clipboard", json::object(), "read its clipboard", 120},
        {{"clipboard", "get", "-d", "iPhone"}, "get_clipboard", {{"device", "iPhone"}}, "read its clipboard", 120},
        {{"clipboard", "set", "hello"}, "set_clipboard", {{"text", "hello"}}, "set its clipboard", 120},
        {{"clipboard", "set", ""}, "set_clipboard", {{"text", ""}}, "set its clipboard", 120},
        {{"clipboard", "set", "a-b"}, "set_clipboard", {{"text", "a-b"}}, "set its clipboard", 120},
        {{"clipboard", "set", " -"}, "set_clipboard", {{"text", " -"}}, "set its clipboard", 120},
    });
}

TEST_F(ClipboardCommand, AHyphenAloneReadsStandardInputWithoutOneLineBreak) {
    answerWith(toolResult("Clipboard set."));
    const struct {
        std::string input;
        std::string sent;
    } cases[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc", "abc"}, {"", ""}, {"a\nb\n", "a\nb"},
    };
    for (const auto& c : cases) {
        const auto run = cli({"clipboard", "set", "-"}, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Clipboard set.\n");
        ASSERT_FALSE(calls().empty());
        EXPECT_EQ(calls().back().arguments, (json{{"text", c.sent}})) << json(c.input).dump();
    }
}

TEST_F(ClipboardCommand, GetPrintsTheClipboardsOwnTextElseTheAppsWords) {
    answerWith(dataResult("The clipboard holds 12 characters.", {{"text", "  two\nlines "}}));
    EXPECT_EQ(cli({"clipboard"}).out, "  two\nlines \n");
    answerWith(dataResult("The clipboard holds a PNG image.", {{"imageType", "public.png"}}));
    EXPECT_EQ(cli({"clipboard", "get"}).out, "The clipboard holds a PNG image.\n");
    auto tooLarge = dataResult("The clipboard's text is too large (9 MB).", {{"tooLargeBytes", 9000000}});
    tooLarge.device = CLIToolResult::Device{"Pixel", "P-1"};
    answerWith(tooLarge);
    EXPECT_EQ(cli({"clipboard", "get"}).out, "The clipboard's text is too large (9 MB).\n");
    EXPECT_EQ(json::parse(cli({"clipboard", "get", "--json"}).out),
              (json{{"tooLargeBytes", 9000000}, {"device", {{"name", "Pixel"}, {"udid", "P-1"}}}}));
    answerWith(dataResult("The clipboard is empty.", {{"text", 5}}));
    EXPECT_EQ(cli({"clipboard", "get"}).out, "The clipboard is empty.\n");

    answerWith(toolResult("Clipboard set."));
    EXPECT_EQ(json::parse(cli({"clipboard", "set", "x", "--json"}).out), (json{{"message", "Clipboard set."}}));
    answerWith(toolResult("Error: Apple Watch has no clipboard.", true));
    const auto watch = cli({"clipboard", "get", "--json"});
    EXPECT_EQ(watch.status, 1);
    EXPECT_EQ(json::parse(watch.out), jsonError("failed", "Apple Watch has no clipboard."));
}

TEST(ClipboardText, TakesOnlyAStringTextFromTheData) {
    CLIToolResult result;
    result.text = "words";
    EXPECT_EQ(clipboardText(result), "words");
    result.data = "[\"text\"]";
    EXPECT_EQ(clipboardText(result), "words");
    result.data = R"({"text": ""})";
    EXPECT_EQ(clipboardText(result), "");
    result.data = R"({"text": null})";
    EXPECT_EQ(clipboardText(result), "words");
}

}  // namespace
}  // namespace tolvane
