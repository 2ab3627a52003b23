/*
 * Checks how the tools command turns tool records into a printed list, working up from single
 * helper functions to a whole run of the command. The early tests feed toolObject, takesDevice and
 * the static functions of Tools plain values and compare what comes back. The ToolListing tests
 * then join these steps: an answer from a played app or a saved file goes through
 * Tools::toolObjects, and Tools::rendered makes a table or JSON of the result. They depend on the
 * fixture's environment variable and saved file being in place before the list is asked for. The
 * last test runs the command itself with its streams redirected, and looks at the exit status and
 * the JSON error.
 */
#include "cli/ToolsCommand.h"

#include <functional>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "AppTestHome.h"
#include "BrokenFiles.h"
#include "CLIAnsweringApp.h"
#include "TestSupport.h"
#include "cli/AppStateQueries.h"
#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "foundation/Uuid.h"

namespace tolvane {
namespace {

using nlohmann::json;

// Only an object or an array is kept as the schema. The text 12 is valid JSON and still becomes
// {}, the same as text that doesn't parse, so a reader of inputSchema meets a container here
// whatever the text was.
TEST(ToolObjects, SchemaTextThatIsNoContainerBecomesAnEmptyObject) {
    const struct {
        std::string schema;
        json expected;
    } cases[] = {
        {R"({"type":"object","properties":{"x":{}}})", json::parse(R"({"type":"object","properties":{"x":{}}})")},
        {"[1,2]", json::array({1, 2})},
        {"12", json::object()},
        {"\"text\"", json::object()},
        {"not json", json::object()},
        {"", json::object()},
    };
    for (const auto& c : cases) {
        const json tool = toolObject(CLIToolInfo{"tap", "Taps.", c.schema});
        EXPECT_EQ(tool, (json{{"name", "tap"}, {"description", "Taps."}, {"inputSchema", c.expected}})) << c.schema;
    }
}

// The device key counts only directly under a "properties" object at the top level. A "properties"
// array that lists the word, a device key beside "properties", and an object wrapped in an array
// all give false, and the unfinished text "{" gives false instead of an exception.
TEST(ToolObjects, TakesDeviceOnlyWithADevicePropertyInAnObject) {
    const struct {
        std::string schema;
        bool takes;
    } cases[] = {
        {R"({"properties":{"device":{"type":"string"},"x":{}}})", true},
        {R"({"properties":{"x":{}}})", false},
        {R"({"properties":["device"]})", false},
        {R"({"device":{}})", false},
        {R"([{"properties":{"device":{}}}])", false},
        {"{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(takesDevice(CLIToolInfo{"t", "", c.schema}), c.takes) << c.schema;
}

// A missing key gets its default, but a present one keeps its value even when that is a number, a
// string in place of a schema, or null. Keys other than the three are dropped, as "extra" is here.
// Code that reads these objects later therefore can't assume that a name is a string.
TEST(SavedToolObjects, KeepTheThreeKeysWhateverTheirTypes) {
    EXPECT_EQ(Tools::savedToolObject(json{{"name", 12}, {"extra", true}}),
              (json{{"name", 12}, {"description", ""}, {"inputSchema", json::object()}}));
    EXPECT_EQ(Tools::savedToolObject(json{{"description", nullptr}, {"inputSchema", "x"}}),
              (json{{"name", ""}, {"description", nullptr}, {"inputSchema", "x"}}));
}

TEST(SavedToolObjects, AFileOfTheWrongShapeGivesNothing) {
    testing::TempDir dir;
    const auto file = dir / "mcp-tools.json";
    EXPECT_FALSE(Tools::savedToolObjects(file)) << "missing";
    // The texts fail at successive depths: no JSON, no object, no "tools", "tools" that is no
    // array, and an array with an item that is no object. The last one refuses the file as a
    // whole; the list isn't returned without the bad item.
    for (const char* text : {"not json", "[]", R"({"name":"tolvane"})", R"({"tools":{}})", R"({"tools":[{}, 1]})"}) {
        testing::writeFile(file, text);
        EXPECT_FALSE(Tools::savedToolObjects(file)) << text;
    }
    // Missing keys of an item don't spoil the file, they are filled in. The tools come back in the
    // file's order, b before a, so sorting is left to a later step.
    testing::writeFile(file, R"({"name":"tolvane","tools":[{"name":"b","description":"B."},{"name":"a"}]})");
    const auto tools = Tools::savedToolObjects(file);
    // Both checks have to stop the test, because the lines below dereference the optional and
    // index its list.
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[0]["name"], "b");
    EXPECT_EQ((*tools)[1]["description"], "");
}

// The order is by character code, so the capital Z comes before device, x and y. The names are
// joined by commas without spaces, and device is listed like any other property.
TEST(ToolRows, ArgumentsAreTheSortedPropertyNames) {
    const json tool = json::parse(R"({"name":"tap","description":"Tap it.",
        "inputSchema":{"properties":{"y":{},"device":{},"x":{},"Z":{}}}})");
    EXPECT_EQ(Tools::row(tool), (std::array<std::string, 3>{"tap", "Z,device,x,y", "Tap it"}));
    // A schema that is an array, or whose "properties" is a string, gives an empty arguments cell.
    // The rows below also leave out the description or the schema, which must not throw.
    EXPECT_EQ(Tools::row(json{{"name", "a"}, {"description", ""}, {"inputSchema", json::array()}})[1], "");
    EXPECT_EQ(Tools::row(json{{"name", "a"}, {"inputSchema", {{"properties", "x"}}}})[1], "");
    // A name that is no string is shown as its JSON text, so the number 7 becomes "7".
    EXPECT_EQ(Tools::row(json{{"name", 7}})[0], "7");
}

// The stop that ends the first sentence is dropped before the length is measured: 90 letters
// followed by ". More." fit uncut. With 95 letters the result is 89 of them and an ellipsis, 90
// characters in total.
TEST(ToolRows, WhatItDoesIsTheFirstSentenceCutAtNinetyCharacters) {
    const std::string ninety(90, 'a');
    const std::string ninetyFive(95, 'b');
    // The accented rows show that characters are counted and not bytes. 95 of these take 190
    // bytes, and a cut after 89 bytes would end in the middle of a character.
    const std::string accented = "é";  // two bytes, one character
    std::string longAccented;
    for (int i = 0; i < 95; ++i) longAccented += accented;
    std::string cutAccented;
    for (int i = 0; i < 89; ++i) cutAccented += accented;
    // Stops at the start are skipped instead of ending an empty sentence, so "..Leading stops.
    // Then more." gives "Leading stops", and a description of nothing but stops gives an empty
    // text.
    const struct {
        std::string description;
        std::string summary;
    } cases[] = {
        {"Taps an element. Or a point.", "Taps an element"},
        {"No full stop here", "No full stop here"},
        {"", ""},
        {"...", ""},
        {"..Leading stops. Then more.", "Leading stops"},
        {ninety, ninety},
        {ninety + ". More.", ninety},
        {ninetyFive + ". More.", std::string(89, 'b') + "…"},
        {ninetyFive, std::string(89, 'b') + "…"},
        {longAccented, cutAccented + "…"},
        // Stops inside words, names and brackets end no sentence.
        {"Install an .app or .ipa from a path. Then more.", "Install an .app or .ipa from a path"},
        {"Launch an app by bundle id (e.g. com.apple.Maps; or its name, e.g. Maps). A running app stays.",
         "Launch an app by bundle id (e.g. com.apple.Maps; or its name, e.g. Maps)"},
        {"Wait until text appears, e.g. after a tap. Answers at once.", "Wait until text appears, e.g. after a tap"},
        {"Set the volume, 0.5 to 1.0. More.", "Set the volume, 0.5 to 1.0"},
        {"Ends with a stop.", "Ends with a stop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tools::row(json{{"name", "t"}, {"description", c.description}})[2], c.summary) << c.description;
}

// The sort has to be stable: the two tools named canvas carry the marks 1 and 4 and must stay in
// that order. A null name sorts by its text "null", which puts it between canvas and the name that
// starts with a non-ASCII letter.
TEST(ToolRows, NamesSortByCodePointAndEqualNamesKeepTheirOrder) {
    std::vector<json> tools;
    for (const auto& [name, mark] : std::vector<std::pair<json, int>>{
             {"canvas", 1}, {"batch_commands", 2}, {"Zoom", 3}, {"canvas", 4}, {"ätsch", 5}, {json(), 6}})
        tools.push_back(json{{"name", name}, {"mark", mark}});
    tools.push_back(json{{"mark", 7}});  // no name at all: the empty key
    std::vector<int> order;
    for (const auto& tool : Tools::sortByName(tools)) order.push_back(tool["mark"].get<int>());
    // "" < "Zoom" < "batch_commands" < "canvas" = "canvas" < "null" < "ätsch"
    EXPECT_EQ(order, (std::vector<int>{7, 3, 2, 1, 4, 6, 5}));
}

namespace fs = std::filesystem;

const std::string listingBundle = "com.vantorel.tolvane";

CLIToolInfo listedTool(std::string name, std::string description, std::string schema) {
    return CLIToolInfo{std::move(name), std::move(description), std::move(schema)};
}

// The app's list as the exchange brings it: a running copy answers the
// "tools" request of the command through the real exchange folder.
class ToolListing : public ::testing::Test, public testing::AppTestHome {
  protected:
    // The order of these two members matters. Members are initialized as declared, after the base
    // classes, so exchange can use dir and exchangeFolder can use exchange.
    fs::path exchange = dir / "exchange";
    testing::ScopedEnv exchangeFolder{"TOLVANE_CLI_DIR", exchange.string()};

    std::optional<CLIResponse> askWhileAnswering(std::vector<CLIToolInfo> tools) {
        // The handler holds tools by reference. That works because app is a local of this function
        // and is destroyed before the parameter. The response repeats the request's id, which is a
        // new random one for each call.
        testing::CLIAnsweringApp app(exchange, [&](const CLIRequest& request) {
            CLIResponse response;
            response.id = request.id;
            response.ok = true;
            response.tools = tools;
            return std::optional(response);
        });
        const CLIRequest request(CLIRequest::Command::tools, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 Uuid::random().string());
        auto answer = askApp(listingBundle, "/opt/tolvane", request, 15);
        // An ASSERT can't be used in a function that returns a value, so the count is only
        // expected, and the first request is read behind its own check for an empty list.
        EXPECT_EQ(app.requests().size(), 1u);
        if (!app.requests().empty()) {
            EXPECT_EQ(app.requests()[0].command, "tools");
        }
        return answer;
    }

    // The saved list's folder need not exist yet in the test's home, so it is made first. Making
    // it again does no harm when a test writes the list more than once.
    void writeSavedList(const std::string& text) {
        fs::create_directories(savedToolListURL().parent_path());
        testing::writeFile(savedToolListURL(), text);
    }
};

TEST_F(ToolListing, TheRunningAppsListWinsOverTheSavedOne) {
    writeSavedList(R"({"tools":[{"name":"saved_only","description":"Old.","inputSchema":{}}]})");
    // The answer comes unsorted and with one schema that doesn't parse. The expected output has
    // the tools sorted by name and that schema as {}.
    const auto answer = askWhileAnswering({
        listedTool("tap", "Tap an element or a point. Then more.", R"({"properties":{"y":{},"x":{},"device":{}}})"),
        listedTool("batch_commands", "Run several tools.", R"({"properties":{"commands":{}}})"),
        listedTool("Zoom", "", "[not json"),
    });
    ASSERT_TRUE(answer);
    const auto tools = Tools::toolObjects(answer, savedToolListURL());
    // A column is as wide as its longest cell plus two spaces: batch_commands has 14 characters,
    // so ARGUMENTS starts at the 17th. The last column isn't padded, which is why the Zoom row
    // ends in spaces, and no line break follows the last row.
    EXPECT_EQ(Tools::rendered(tools, false),
              "TOOL            ARGUMENTS   WHAT IT DOES\n"
              "Zoom                        \n"
              "batch_commands  commands    Run several tools\n"
              "tap             device,x,y  Tap an element or a point");
    // Comparing parsed values leaves spacing and key order out of the check. Unlike the table, the
    // JSON keeps the whole description, with its second sentence.
    EXPECT_EQ(nlohmann::json::parse(Tools::rendered(tools, true)), nlohmann::json::parse(R"({"tools": [
        {"name": "Zoom", "description": "", "inputSchema": {}},
        {"name": "batch_commands", "description": "Run several tools.", "inputSchema": {"properties": {"commands": {}}}},
        {"name": "tap", "description": "Tap an element or a point. Then more.",
         "inputSchema": {"properties": {"device": {}, "x": {}, "y": {}}}}
    ]})"));
}

TEST_F(ToolListing, WithoutAnAnswerTheSavedListServesInTheSameShape) {
    writeSavedList(R"({"name":"tolvane","version":"1","tools":[
        {"name":"wait_for","description":"Wait.","inputSchema":{"properties":{"text":{}}}},
        {"name":"list_devices","description":"List the devices. All of them.","inputSchema":{},"extra":1}]})");
    // An answer that is a failure counts the same as no answer at all: both fall back to the saved
    // file.
    for (const auto& answer : {std::optional<CLIResponse>(), std::optional(CLIResponse::failure("X", "old app"))}) {
        const auto tools = Tools::toolObjects(answer, savedToolListURL());
        EXPECT_EQ(Tools::rendered(tools, false),
                  "TOOL          ARGUMENTS  WHAT IT DOES\n"
                  "list_devices             List the devices\n"
                  "wait_for      text       Wait");
        // Index 0 is the second tool of the file, so the saved list is sorted too. Its "extra" key
        // is gone from the output.
        EXPECT_EQ(nlohmann::json::parse(Tools::rendered(tools, true))["tools"][0],
                  (nlohmann::json{{"name", "list_devices"}, {"description", "List the devices. All of them."},
                                  {"inputSchema", nlohmann::json::object()}}));
    }
}

// Without an answer, a list never saved is told apart from one that is
// there but can't be used, which is named.
TEST_F(ToolListing, NeitherAnAnswerNorASavedListIsNotRunning) {
    const auto file = savedToolListURL();
    const std::string damaged = "Tolvane isn't running, and can't tell its tools: Its saved list of tools (" +
                                file.string() + ") is damaged. Open Tolvane, which saves them again: tolvane-cli app open";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string said;
    };
    // The cases share one path and run in this order. "missing" needs a home where no list has
    // been written yet, and the FIFO comes last because opening one for writing waits for a
    // reader, which could hang a later writeSavedList.
    const std::vector<Case> cases = {
        {"missing", [] {}, Tools::notSaved},
        {"not JSON", [&] { writeSavedList("not json"); }, damaged},
        {"no list of tools", [&] { writeSavedList(R"({"tools":{}})"); }, damaged},
        {"a FIFO", [&] { testing::brokenFiles()[0].plant(file); },
         "Tolvane isn't running, and can't tell its tools: " + file.string() +
             " is a FIFO, not a regular file: remove it, or put a regular file in its place. Open Tolvane, which "
             "saves them again: tolvane-cli app open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        try {
            Tools::toolObjects(std::nullopt, file);
            // Reached only if toolObjects returned a list instead of throwing.
            ADD_FAILURE() << "listed";
        } catch (const CLIFailure& failure) {
            EXPECT_EQ(failure, CLIFailure(c.said, 69, "not_running"));
        }
    }
}

TEST_F(ToolListing, TheCommandReportsTheMissingListAsItsJSONError) {
    // Points the command at a path in the test's home where nothing has been created.
    testing::ScopedEnv app("TOLVANE_APP", (dir / "nowhere").string());
    std::ostringstream out, err;
    std::istringstream in;
    CLIConsole::Redirect redirect(out, err, in);
    Tools command;
    command.output.json = true;
    try {
        // A run reports its failure as an ExitCode that carries only the status, unlike
        // toolObjects, which throws the CLIFailure with its text. With JSON asked for, the text
        // goes to standard output as an error object and standard error stays empty.
        command.run();
        ADD_FAILURE() << "listed";
    } catch (const ExitCode& exit) {
        EXPECT_EQ(exit.status, 69);
    }
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              (nlohmann::json{{"error", {{"code", "not_running"}, {"message", Tools::notSaved}}}}));
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tolvane
