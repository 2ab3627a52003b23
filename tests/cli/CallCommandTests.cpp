/*
 * Checks how the call command builds a tool's arguments, fills in the device for batches and
 * prints a result. parseArguments merges the --args object with the name=value pairs and throws a
 * ValidationError for what it can't read. withDeviceInCommands then works on that kind of object
 * with a given set of tool names, while addDeviceToBatch gets the set from the app's tool list
 * first.
 */
#include "cli/CallCommand.h"

#include "cli/CLIFailure.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "TestSupport.h"
#include "cli/AppStateQueries.h"

namespace tolvane {
namespace {

using nlohmann::json;

TEST(CallArguments, ValuesAreJSONWhenTheyParseAndTextOtherwise) {
    // The pair is split at the first equals sign, so x=a=b=c keeps "a=b=c". The value is read as
    // JSON only if all of it parses: 12abc, True and the unclosed [1, stay text, and an empty
    // value is an empty string.
    const struct {
        std::string pair;
        json value;
    } cases[] = {
        {"x=120", 120},
        {"x=2.5", 2.5},
        {"x=-3", -3},
        {"x=true", true},
        {"x=null", nullptr},
        {R"(x=["a","b"])", json::array({"a", "b"})},
        {R"(x={"a":1})", json{{"a", 1}}},
        {R"(x="quoted")", "quoted"},
        {"x=Maps", "Maps"},
        {"x=", ""},
        {"x= ", " "},
        {"x=12abc", "12abc"},
        {"x=a=b=c", "a=b=c"},
        {"x==", "="},
        {"x=[1,", "[1,"},
        {"x=True", "True"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call::parseArguments({c.pair}, std::nullopt), (json{{"x", c.value}})) << c.pair;
}

TEST(CallArguments, PairsOverrideArgsAndEachOtherInOrder) {
    // --args gives x 1 and z "keep"; then the pairs are applied from left to right, so x becomes
    // 2, y becomes 640 and then 641, and z is left alone.
    EXPECT_EQ(Call::parseArguments({"x=2", "y=640", "y=641"}, R"({"x": 1, "z": "keep"})"),
              (json{{"x", 2}, {"y", 641}, {"z", "keep"}}));
    EXPECT_EQ(Call::parseArguments({}, std::nullopt), json::object());
    EXPECT_EQ(Call::parseArguments({}, "{}"), json::object());
}

TEST(CallArguments, RefusalsNameTheirCause) {
    // No --args at all is nullopt and is accepted, but an empty --args was given and is refused.
    // One bad pair refuses the whole call even when the pairs before it are good.
    const struct {
        std::vector<std::string> pairs;
        std::optional<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "[1]", "--args isn't a JSON object."},
        {{}, "12", "--args isn't a JSON object."},
        {{}, "{", "--args isn't a JSON object."},
        {{}, "", "--args isn't a JSON object."},
        {{"x"}, std::nullopt, "Arguments are name=value, not x."},
        {{"=5"}, std::nullopt, "Arguments are name=value, not =5."},
        {{"x=1", "novalue"}, R"({"a":1})", "Arguments are name=value, not novalue."},
    };
    for (const auto& c : cases) {
        try {
            Call::parseArguments(c.pairs, c.args);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const ValidationError& e) {
            EXPECT_EQ(e.message, c.message);
        }
    }
}

TEST(CallBatch, TheDeviceReachesOnlyCommandsWhoseToolTakesOneAndNamesNone) {
    const json arguments = json::parse(R"({"commands": [
        {"tool": "tap", "arguments": {"x": 1}},
        {"tool": "list_devices"},
        {"tool": "tap", "arguments": {"target": "e3"}},
        {"tool": "tap", "arguments": {"device": "Other"}},
        {"tool": "tap"},
        {"tool": "tap", "arguments": "odd"},
        {"tool": 5},
        "text",
        {"arguments": {}}
    ], "stopOnError": true})");
    // A command that names a target or a device keeps its arguments. Missing arguments, or ones
    // that aren't an object such as "odd", become an object with just the device. Entries without
    // a usable tool name come back unchanged and in their place.
    const json filled = Call::withDeviceInCommands(arguments, {"tap"}, "Pixel");
    EXPECT_EQ(filled, json::parse(R"({"commands": [
        {"tool": "tap", "arguments": {"x": 1, "device": "Pixel"}},
        {"tool": "list_devices"},
        {"tool": "tap", "arguments": {"target": "e3"}},
        {"tool": "tap", "arguments": {"device": "Other"}},
        {"tool": "tap", "arguments": {"device": "Pixel"}},
        {"tool": "tap", "arguments": {"device": "Pixel"}},
        {"tool": 5},
        "text",
        {"arguments": {}}
    ], "stopOnError": true})"));
}

TEST(CallBatch, ArgumentsWithoutACommandsArrayStayAsTheyAre) {
    // A commands value that is text or an object is passed on as it is and isn't refused here.
    for (const char* text : {R"({"x":1})", R"({"commands":"tap"})", R"({"commands":{}})"}) {
        const json arguments = json::parse(text);
        EXPECT_EQ(Call::withDeviceInCommands(arguments, {"tap"}, "Pixel"), arguments) << text;
    }
}

// With no copy of the app running, the batch takes the tools that take a
// device from the list the app saved.
TEST(CallBatch, TheSavedToolListTellsWhichToolsTakeADevice) {
    // The temporary home has to be in place before savedToolListURL is called, so that the list is
    // written to and removed from the test's folder.
    testing::AppTestHome home;
    // Points at a path inside the temporary home where nothing has been created, so no installed
    // app can answer in place of the saved list.
    testing::ScopedEnv app("TOLVANE_APP", (home.dir / "nowhere").string());
    std::filesystem::create_directories(savedToolListURL().parent_path());
    // A tool takes a device if its input schema has a device property: tap does, list_devices
    // doesn't. So only the first command below gains one, since the last names a target.
    testing::writeFile(savedToolListURL(), R"({"tools":[
        {"name":"tap","description":"Tap.","inputSchema":{"properties":{"device":{},"x":{}}}},
        {"name":"list_devices","description":"List.","inputSchema":{"properties":{}}}]})");
    const json arguments = json::parse(R"({"commands":[
        {"tool":"tap","arguments":{"x":1}},
        {"tool":"list_devices","arguments":{}},
        {"tool":"tap","arguments":{"target":"e1"}}]})");
    EXPECT_EQ(Call::addDeviceToBatch(arguments, "Pixel", LaunchOptions{}), json::parse(R"({"commands":[
        {"tool":"tap","arguments":{"x":1,"device":"Pixel"}},
        {"tool":"list_devices","arguments":{}},
        {"tool":"tap","arguments":{"target":"e1"}}]})"));
    // Nothing is asked for arguments without commands: no list is needed.
    std::filesystem::remove(savedToolListURL());
    EXPECT_EQ(Call::addDeviceToBatch(json{{"x", 1}}, "Pixel", LaunchOptions{}), (json{{"x", 1}}));
}

TEST(CallResultText, TextThenOneLinePerImage) {
    CLIToolResult result;
    result.text = "Saved.";
    result.images = std::vector<std::string>{"/tmp/a.png", "/tmp/b.png"};
    // The lines are joined by line breaks with none after the last, and an empty result gives
    // empty text.
    EXPECT_EQ(printableText(result), "Saved.\nImage: /tmp/a.png\nImage: /tmp/b.png");
    result.text = "Tapped.";
    result.images.reset();
    EXPECT_EQ(printableText(result), "Tapped.");
    EXPECT_EQ(printableText(CLIToolResult{}), "");
}

}  // namespace
}  // namespace tolvane
