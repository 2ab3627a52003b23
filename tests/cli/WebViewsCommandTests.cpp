// webviews list, inspect and open against the app the test plays: the
// command lines refused, the one call each line makes with exactly the
// values typed, the app's words or records printed, and failures reported
// with their codes and statuses.
#include "cli/WebViewsCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

using WebViewsCommand = testing::ToolCallTableTest;

TEST_F(WebViewsCommand, RefusesMissingArgumentsBadLimitsAndOptionsOfOtherCommands) {
    expectUsageErrors({
        {{"webviews", "inspect"}, "Missing expected argument '<web-view>'."},
        {{"webviews", "inspect", "5187.1"}, "Missing expected argument '<selector>'."},
        {{"webviews", "inspect", "5187.1", "li", "--limit", "ten"}, "The value 'ten' is invalid for '--limit <limit>'."},
        {{"webviews", "inspect", "5187.1", "li", "--limit", "2.5"}, "The value '2.5' is invalid for '--limit <limit>'."},
        {{"webviews", "inspect", "5187.1", "li", "--property"}, "Missing value for '--property <property>'."},
        {{"webviews", "inspect", "5187.1", "li", "--app", "Safari"}, "Unknown option '--app'."},
        {{"webviews", "open"}, "Missing expected argument '<web-view>'."},
        {{"webviews", "open", "5187.1", "--limit", "3"}, "Unknown option '--limit'."},
        {{"webviews", "list", "--property", "height"}, "Unknown option '--property'."},
        {{"webviews", "list", "5187.1"}, "Unexpected argument '5187.1'."},
        {{"webviews", "close"}, "Unexpected argument 'close'."},
    });
}

TEST_F(WebViewsCommand, EachLineSendsOneCallWithTheValuesAsTyped) {
    const std::string list = "list its web views";
    const std::string inspect = "inspect its web view";
    const std::string open = "open the Web Inspector on its web view";
    expectCalls({
        {{"webviews"}, "list_webviews", json::object(), list, 300},
        {{"webviews", "list"}, "list_webviews", json::object(), list, 300},
        {{"webviews", "list", "--app", ""}, "list_webviews", {{"bundle_id", ""}}, list, 300},
        {{"webviews", "list", "--app", " Safari ", "--device", ""}, "list_webviews", {{"bundle_id", " Safari "}}, list,
         300},
        {{"webviews", "-d", "iPad Air"}, "list_webviews", {{"device", "iPad Air"}}, list, 300},
        {{"webviews", "inspect", "5187.1", ".sheet-header"}, "inspect_webview_element",
         {{"target_id", "5187.1"}, {"selector", ".sheet-header"}}, inspect, 300},
        // Nothing is checked here: the id's form and a blank selector are the tool's to refuse.
        {{"webviews", "inspect", "Safari", " ", "--device", "U-1"}, "inspect_webview_element",
         {{"target_id", "Safari"}, {"selector", " "}, {"device", "U-1"}}, inspect, 300},
        {{"webviews", "inspect", "5187.1", "ul > li", "--property", "height", "--property", "padding-top"},
         "inspect_webview_element",
         {{"target_id", "5187.1"}, {"selector", "ul > li"}, {"properties", {"height", "padding-top"}}}, inspect, 300},
        {{"webviews", "inspect", "5187.1", "li", "--limit", "0"}, "inspect_webview_element",
         {{"target_id", "5187.1"}, {"selector", "li"}, {"max_elements", 0}}, inspect, 300},
        {{"webviews", "inspect", "--limit", "99", "5187.1", "li"}, "inspect_webview_element",
         {{"target_id", "5187.1"}, {"selector", "li"}, {"max_elements", 99}}, inspect, 300},
        {{"webviews", "open", "5187.2"}, "open_web_inspector", {{"target_id", "5187.2"}}, open, 300},
        {{"webviews", "open", "5187.2", "-d", ""}, "open_web_inspector", {{"target_id", "5187.2"}}, open, 300},
    });
    // The limit goes as a number, not as the text typed.
    EXPECT_TRUE(calls()[8].arguments["max_elements"].is_number_integer());
}

TEST_F(WebViewsCommand, PrintsTheAppsTextOrItsRecordAndTheMessageFormForOpen) {
    const json listing{{"webViews",
                        {{{"id", "5187.1"},
                          {"kind", "page"},
                          {"app", "Safari"},
                          {"bundleId", "com.apple.mobilesafari"},
                          {"title", "Sheet Demo"},
                          {"url", "https://shop.example.test/sheet?…"},
                          {"inUse", false}}}},
                       {"notAnswering", {"Maps"}}};
    const std::string words = "1 web view on iPhone (inspect_webview_element takes the id):\n5187.1  page  Safari";
    auto listed = dataResult(words, listing);
    listed.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(listed);
    const auto asText = cli({"webviews"});
    EXPECT_EQ(asText.status, 0) << asText.err;
    EXPECT_EQ(asText.out, words + "\n");
    EXPECT_EQ(asText.err, "");
    const auto asJSON = cli({"webviews", "list", "--json"});
    EXPECT_EQ(asJSON.status, 0) << asJSON.err;
    auto withDevice = listing;
    withDevice["device"] = {{"name", "iPhone"}, {"udid", "U-1"}};
    EXPECT_EQ(json::parse(asJSON.out), withDevice);
    EXPECT_NE(asJSON.out.find("\"https://shop.example.test/sheet?…\""), std::string::npos)
        << "slashes stay unescaped: " << asJSON.out;

    answerWith(toolResult(""));
    const auto empty = cli({"webviews", "inspect", "5187.1", "li"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "\n");

    auto opened = toolResult("Opened the Web Inspector on web view 5187.1 on iPhone, in a window of its own.");
    opened.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(opened);
    const auto open = cli({"webviews", "open", "5187.1", "--json"});
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(json::parse(open.out), (json{{"message", opened.text}, {"device", {{"name", "iPhone"}, {"udid", "U-1"}}}}));
}

TEST_F(WebViewsCommand, ErrorAnswersEndWithStatusOneAndTheToolsSentence) {
    const std::string headlessRefusal =
        "Tolvane is running headless: it has no window to show the Web Inspector in. inspect_webview_element "
        "measures elements without one.";
    const std::string noMatch =
        "No element matches \"table\" in web view 5187.1 on iPhone. The web view is there: check the selector "
        "(list_elements or a screenshot shows what's on screen).";
    const struct {
        std::vector<std::string> line;
        std::string answer;
        std::string message;
    } cases[] = {
        {{"webviews", "open", "5187.1"}, "Error: " + headlessRefusal, headlessRefusal},
        {{"webviews", "inspect", "5187.1", "table"}, "Error: " + noMatch, noMatch},
        {{"webviews", "inspect", "5187.9", "li"}, "Web view 5187.9 isn't on iPhone any more: the page closed.",
         "Web view 5187.9 isn't on iPhone any more: the page closed."},
    };
    for (const auto& c : cases) {
        answerWith(toolResult(c.answer, true));
        const auto asText = cli(c.line);
        EXPECT_EQ(asText.status, 1) << c.message;
        EXPECT_EQ(asText.out, "") << c.message;
        EXPECT_EQ(asText.err, "Error: " + c.message + "\n");
        auto withJSON = c.line;
        withJSON.push_back("--json");
        const auto asJSON = cli(withJSON);
        EXPECT_EQ(asJSON.status, 1) << c.message;
        EXPECT_EQ(json::parse(asJSON.out, nullptr, false), jsonError("failed", c.message)) << asJSON.out;
        EXPECT_EQ(asJSON.err, "") << c.message;
    }
}

TEST_F(WebViewsCommand, WithTheAppQuitNothingIsSentWithoutLaunch) {
    quitApp();
    for (const auto& line : std::vector<std::vector<std::string>>{
             {"webviews"}, {"webviews", "inspect", "5187.1", "li", "--json"}, {"webviews", "open", "5187.1"}}) {
        const auto run = cli(line);
        EXPECT_EQ(run.status, 69) << line.front();
        const std::string message = "Tolvane isn't running. Open it first, or add --launch to open it.";
        if (line.back() == "--json") {
            EXPECT_EQ(json::parse(run.out), jsonError("not_running", message));
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error: " + message + "\n");
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(openedCopies().empty());
}

TEST_F(WebViewsCommand, TheEnvironmentOpensTheAppHeadlessOnlyWithoutTheFlag) {
    answerWith(toolResult("No inspectable web views on iPhone."));
    ScopedEnv variable("TOLVANE_HEADLESS", "ON ");
    quitApp();
    const auto run = cli({"webviews", "--launch"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "No inspectable web views on iPhone.\n");
    EXPECT_EQ(run.err, "Opening Tolvane headless (no window)…\n");
    ASSERT_TRUE(testing::waitUntil([&] { return !openedCopies().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(openedCopies().at(0).second, " --headless -mcpPort 0");
}

}  // namespace
}  // namespace tolvane
