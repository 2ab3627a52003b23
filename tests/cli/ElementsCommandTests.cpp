// elements: the options it turns into list_elements arguments, and the
// listing it prints as the app words it or as the app's JSON record.
#include "cli/ElementsCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using ElementsCommand = testing::ToolCallCommandTest;

TEST_F(ElementsCommand, SendsOnlyTheOptionsGivenAndNeverAFalseFlag) {
    answerWith(toolResult("Listed."));
    const struct {
        std::vector<std::string> line;
        json arguments;
    } cases[] = {
        {{}, json::object()},
        {{"-d", "iPhone"}, {{"device", "iPhone"}}},
        {{"--offscreen", "--keyboard"}, {{"include_offscreen", true}, {"include_keyboard", true}}},
        {{"--keyboard"}, {{"include_keyboard", true}}},
        {{"--source", "OCR"}, {{"source", "OCR"}}},
        {{"--source", "pixels"}, {{"source", "pixels"}}},
        {{"--max", "0"}, {{"max_elements", 0}}},
        {{"--max", "5000"}, {{"max_elements", 5000}}},
        {{"--max", "-3"}, {{"max_elements", -3}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line{"elements"};
        line.insert(line.end(), c.line.begin(), c.line.end());
        const auto run = cli(line);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, "list_elements");
        EXPECT_EQ(received.back().arguments, c.arguments) << c.arguments.dump();
    }
    EXPECT_EQ(plannedCall({"elements"}).purpose, "read the screen");
    EXPECT_EQ(plannedCall({"elements"}).timeout, 120);
}

TEST_F(ElementsCommand, AMaxThatIsntAWholeNumberIsRefusedBeforeSending) {
    expectUsageErrors({{{"elements", "--max", "many"}, "The value 'many' is invalid for '--max <max>'."},
                       {{"elements", "--max", "1.5"}, "The value '1.5' is invalid for '--max <max>'."}});
}

TEST_F(ElementsCommand, PrintsTheAppsListingOrItsRecord) {
    const std::string listing =
        "Settings (com.apple.Preferences), 390×844 points, accessibility:\n"
        "e1 Button \"General\" (16,120 358×44)\n"
        "e2 Switch \"Wi-Fi\" on\n"
        "2 more off the screen (--offscreen lists them).";
    const json record = json::parse(R"({"app":"Settings","screen":{"width":390,"height":844},
        "source":"accessibility","elements":[
          {"ref":"e1","type":"Button","label":"General","frame":{"x":16,"y":120,"width":358,"height":44},"tap":{"x":195,"y":142}},
          {"ref":"e2","type":"Switch","label":"Wi-Fi","on":true}],
        "omitted":0,"offscreen":2,"underKeyboard":0})");
    auto result = dataResult(listing, record);
    result.device = CLIToolResult::Device{"iPhone 15", "SIM-1"};
    answerWith(result);
    const auto text = cli({"elements"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, listing + "\n");
    const auto asJSON = cli({"elements", "--json"});
    EXPECT_EQ(asJSON.status, 0);
    json expected = record;
    expected["device"] = {{"name", "iPhone 15"}, {"udid", "SIM-1"}};
    EXPECT_EQ(json::parse(asJSON.out), expected);
    EXPECT_TRUE(asJSON.out.starts_with("{\n  \"app\" : \"Settings\",\n  \"device\" : {")) << asJSON.out;

    auto empty = dataResult("Nothing on the screen.", json::parse(R"({"source":"ocr","elements":[],"omitted":0,
        "offscreen":0,"underKeyboard":0})"));
    answerWith(empty);
    EXPECT_EQ(json::parse(cli({"elements", "--json"}).out)["elements"], json::array());
}

TEST_F(ElementsCommand, AScreenTheAppCantReadIsItsFailure) {
    answerWith(toolResult("Error: Couldn't read the screen of iPhone 15: it is locked.", true));
    const auto run = cli({"elements"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: Couldn't read the screen of iPhone 15: it is locked.\n");
}

}  // namespace
}  // namespace tolvane
