// location set and clear, appearance and language: coordinates read whole
// in the C locale and checked against their ranges before anything is sent,
// the exact style words, and the texts sent as typed.
#include "cli/LocationCommand.h"

#include "ToolCallTable.h"

namespace tolvane {
namespace {

using nlohmann::json;

using LocationCommand = testing::ToolCallTableTest;

TEST_F(LocationCommand, RefusesCoordinatesThatArentTwoNumbersInRange) {
    const std::string message = Location::Set::coordinatesMessage;
    std::vector<std::pair<std::vector<std::string>, std::string>> cases;
    for (const auto& words : std::vector<std::vector<std::string>>{
             {},
             {"37.3"},
             {"37.3", "-122.0", "5"},
             {"90.0001", "0"},
             {"0", "180.5"},
             {"-90.5", "0"},
             {"48,85", "2,35"},
             {"nan", "0"},
             {"0", "inf"},
             {"1e999", "0"},
             {" 37", "1"},
             {"37 ", "1"},
             {"37°", "1"},
             {"37.3N", "1"},
             {"", "1"},
             // A mistyped option is one more coordinate.
             {"37.3", "-122.0", "--devcie", "iPhone"},
         }) {
        std::vector<std::string> line{"location", "set"};
        line.insert(line.end(), words.begin(), words.end());
        cases.push_back({line, message});
    }
    cases.push_back({{"appearance", "Dark"}, "The value 'Dark' is invalid for '<style>': it takes 'light' or 'dark'."});
    cases.push_back({{"appearance"}, "Missing expected argument '<style>'."});
    cases.push_back({{"language"}, "Missing expected argument '<language>'."});
    expectUsageErrors(cases);
}

TEST_F(LocationCommand, SendsNumbersStylesAndTextsAsGiven) {
    expectCalls({
        {{"location", "set", "37.3349", "-122.009"}, "set_location", {{"latitude", 37.3349}, {"longitude", -122.009}},
         "set the location", 120},
        {{"location", "set", "90", "-180", "-d", "iPhone"}, "set_location",
         {{"latitude", 90.0}, {"longitude", -180.0}, {"device", "iPhone"}}, "set the location", 120},
        {{"location", "set", "-90", "+180"}, "set_location", {{"latitude", -90.0}, {"longitude", 180.0}},
         "set the location", 120},
        {{"location", "set", "1e1", "2e1"}, "set_location", {{"latitude", 10.0}, {"longitude", 20.0}}, "set the location",
         120},
        {{"location", "clear"}, "clear_location", json::object(), "clear the location", 120},
        {{"location", "clear", "--device", ""}, "clear_location", json::object(), "clear the location", 120},
        {{"appearance", "dark"}, "set_appearance", {{"style", "dark"}}, "change its appearance", 120},
        {{"appearance", "light", "-d", "Pixel"}, "set_appearance", {{"style", "light"}, {"device", "Pixel"}},
         "change its appearance", 120},
        {{"language", "fr"}, "set_language", {{"language", "fr"}}, "change its language", 120},
        {{"language", "pt-BR", "--locale", "pt_BR"}, "set_language", {{"language", "pt-BR"}, {"locale", "pt_BR"}},
         "change its language", 120},
        {{"language", "xx-Nope", "--locale", "", "--device", ""}, "set_language", {{"language", "xx-Nope"}, {"locale", ""}},
         "change its language", 120},
    });
}

TEST_F(LocationCommand, TheCoordinatesAreSentAsNumbersNotTexts) {
    answerWith(toolResult("Location set."));
    ASSERT_EQ(cli({"location", "set", "37.3349", "-122.009"}).status, 0);
    const auto arguments = onlyCall().arguments;
    EXPECT_TRUE(arguments["latitude"].is_number_float());
    EXPECT_TRUE(arguments["longitude"].is_number_float());
}

TEST_F(LocationCommand, LocationAloneShowsItsHelpAndLanguagePrintsItsRecord) {
    const auto help = cli({"location"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {Location::abstract, "set", "clear", Location::Set::abstract})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    // Help still wins among the coordinates, and after "--" every word is one.
    EXPECT_NE(cli({"location", "set", "1", "--help"}).out.find(Location::Set::abstract), std::string::npos);
    EXPECT_EQ(cli({"location", "set", "--", "--json", "1"}).status, 64);
    EXPECT_TRUE(calls().empty());

    const json data{{"language", "fr"}, {"languages", {"fr", "en"}}, {"locale", "fr_FR"}};
    auto changed = dataResult("iPhone's language is now French (fr); region fr_FR.", data);
    changed.device = CLIToolResult::Device{"iPhone", "U-1"};
    answerWith(changed);
    EXPECT_EQ(cli({"language", "fr"}).out, "iPhone's language is now French (fr); region fr_FR.\n");
    auto expected = data;
    expected["device"] = {{"name", "iPhone"}, {"udid", "U-1"}};
    EXPECT_EQ(json::parse(cli({"language", "fr", "--json"}).out), expected);

    answerWith(toolResult("Dark mode on."));
    EXPECT_EQ(json::parse(cli({"appearance", "dark", "--json"}).out), (json{{"message", "Dark mode on."}}));
}

}  // namespace
}  // namespace tolvane
