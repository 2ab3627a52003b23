/*
 * Most tests here put a screens file, or none, in a temporary folder, run loadScreens() on it and
 * look at the model that comes back. Files to load are made by parsing seedScreensJson(), changing
 * a few values and writing the result to screensFile(). The display's pixel width then tells which
 * screens served: 1206 for the built-in phone, 1179 for an edited file. The last test needs no
 * folder and checks expandTemplate() on a state by itself.
 */
#include "screens/Screens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LoggedErrors.h"
#include "TestSupport.h"

namespace tolvane::simdevice {
namespace {

using ::testing::HasSubstr;

TEST(Screens, FirstStartWritesTheBuiltInScreensOfTheKind) {
    struct Case {
        const char* productType;
        int width, height;
        double scale;
        std::optional<Rect> window;
    };
    // The windowed display is 2560 / 2 = 1280 by 1440 / 2 = 720 points, and its window is centred:
    // (1280 - 400) / 2 = 440 and (720 - 640) / 2 = 40.
    for (const Case& c : {Case{"iPhone18,1", 1206, 2622, 3, std::nullopt}, Case{"iPad16,3", 1668, 2420, 2, std::nullopt},
                          Case{"RealityDevice14,1", 2560, 1440, 2, Rect(440, 40, 400, 640)}}) {
        SCOPED_TRACE(c.productType);
        // A new folder for each case, since a file left by the case before would be read instead
        // of the built-in screens being written.
        testing::TempDir data;
        auto model = loadScreens(data.path(), c.productType);
        ASSERT_TRUE(std::filesystem::exists(screensFile(data.path())));
        // An ASSERT, because the lines below index displays[0].
        ASSERT_EQ(model.displays.size(), 1u);
        EXPECT_EQ(model.displays[0].width, c.width);
        EXPECT_EQ(model.displays[0].height, c.height);
        EXPECT_EQ(model.displays[0].scale, c.scale);
        EXPECT_EQ(model.displays[0].window, c.window);
        // The home screen has the icons of the apps the simulator comes with.
        std::vector<std::string> icons;
        for (const auto& icon : model.icons) icons.push_back(icon.label);
        // ElementsAre checks the order as well as the labels, and icons[0] below relies on the
        // test app coming first.
        if (c.window)
            EXPECT_THAT(icons, ::testing::ElementsAre("Tolvane Test", "Safari", "Settings"));
        else
            EXPECT_THAT(icons, ::testing::ElementsAre("Tolvane Test", "Safari", "Settings", "Photos", "Maps",
                                                      "Messages", "Mail"));
        EXPECT_EQ(model.icons[0].bundleID, testAppBundleID);
        const auto& app = model.apps.at(testAppBundleID);
        EXPECT_EQ(app.start, "main");
        const auto& main = app.screens.at("main");
        std::vector<std::string> ids;
        for (const auto& e : main.elements) ids.push_back(e.id);
        EXPECT_THAT(ids, ::testing::ElementsAre("counter", "wifi", "name", "volume", "hello", "list", "openedURL"));
        // The elements fit the window the app shows in.
        const double width = c.window ? c.window->width() : c.width / c.scale;
        // The limit is in points: 1206 / 3 = 402 for the phone, 1668 / 2 = 834 for the tablet and
        // 400 for the window. Only the right edge is checked.
        for (const auto& e : main.elements) EXPECT_LE(e.frame.maxX(), width) << e.id;
        EXPECT_EQ(app.urlState, "openedURL");
        // Indexes 6 and 4 are openedURL and hello in the id order checked above, so moving an
        // element means changing them too.
        EXPECT_EQ(main.elements[6].value, "{openedURL}");
        EXPECT_EQ(main.elements[4].action.type, ActionDefinition::Type::alert);
        EXPECT_THAT(main.elements[4].action.buttons, ::testing::ElementsAre("OK", "Cancel"));
        EXPECT_EQ(app.screens.at("list").elements[0].rows.count, 60);
        // The file written is the file read the next time.
        EXPECT_EQ(parseScreens(testing::readFile(screensFile(data.path()))).displays[0].width, c.width);
    }
}

TEST(Screens, AnEditedFileIsReadAsItIs) {
    testing::TempDir data;
    auto seed = nlohmann::json::parse(seedScreensJson("iPhone18,1"));
    // Both changes are valid and differ from the built-in values, so a fall back to the built-in
    // screens would show as 1206.
    seed["displays"][0]["pixels"] = {1179, 2556};
    seed["apps"][testAppBundleID]["state"]["count"] = 41;
    testing::writeFile(screensFile(data.path()), seed.dump());
    auto model = loadScreens(data.path(), "iPhone18,1");
    EXPECT_EQ(model.displays[0].width, 1179);
    EXPECT_EQ(stateText(model.apps.at(testAppBundleID).state.at("count")), "41");
}

// Returns a reference into the caller's document, so erasing or assigning through it edits that
// document. A non-const operator[] adds a missing key as null, so a misspelt name here would not
// fail by itself.
nlohmann::json& zoomAction(nlohmann::json& screens) {
    return screens["apps"][zoomAppBundleID]["screens"]["main"]["elements"][0]["action"];
}

// Each case breaks one thing in a valid file. The load must still return a model, log one line
// with the reason, and leave the file's text as it was.
TEST(Screens, ARefusedFileIsLoggedWithItsReasonAndTheBuiltInScreensServe) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        const char* reason;
    };
    const std::string app = std::string("apps.") + testAppBundleID;
    // The return type is spelled out because a lambda would otherwise return a copy, and the edits
    // would be lost. Index 0 is counter, 1 is wifi and 5 is list.
    auto elements = [](nlohmann::json& j) -> nlohmann::json& {
        return j["apps"][testAppBundleID]["screens"]["main"]["elements"];
    };
    const std::vector<Case> cases = {
        {"not JSON", [](nlohmann::json& j) { j = "{"; }, "not JSON"},
        {"version", [](nlohmann::json& j) { j["version"] = 2; }, "version: 2 is not 1"},
        {"no displays", [](nlohmann::json& j) { j["displays"] = nlohmann::json::array(); }, "displays: needs a display"},
        {"pixels", [](nlohmann::json& j) { j["displays"][0]["pixels"] = {0, 10}; }, "displays[0].pixels"},
        {"huge", [](nlohmann::json& j) { j["displays"][0]["pixels"] = {1000, 4097}; }, "from 16 to 4096"},
        {"fraction", [](nlohmann::json& j) { j["displays"][0]["pixels"] = {1000.5, 2000}; }, "from 16 to 4096"},
        {"role", [&](nlohmann::json& j) { elements(j)[0]["role"] = "dial"; }, "\"dial\" is not a role"},
        {"frame", [&](nlohmann::json& j) { elements(j)[0]["frame"] = {1, 2, 3}; }, "frame: needs four numbers"},
        {"twice", [&](nlohmann::json& j) { elements(j)[1]["id"] = "counter"; }, "\"counter\" is used twice"},
        {"screen", [&](nlohmann::json& j) { elements(j)[5]["action"]["screen"] = "nowhere"; },
         "no screen \"nowhere\""},
        {"state", [&](nlohmann::json& j) { elements(j)[0]["action"]["state"] = "missing"; }, "no state \"missing\""},
        {"hold state", [&](nlohmann::json& j) { elements(j)[0]["hold"]["state"] = "missing"; },
         "counter.hold.state: no state \"missing\""},
        {"hold kind", [&](nlohmann::json& j) { elements(j)[0]["hold"] = {{"type", "toggle"}, {"state", "count"}}; },
         "counter.hold.state: \"count\" is of the wrong kind"},
        {"kind", [&](nlohmann::json& j) { elements(j)[1]["action"]["state"] = "count"; }, "is of the wrong kind"},
        {"action", [&](nlohmann::json& j) { elements(j)[0]["action"]["type"] = "explode"; }, "is not an action"},
        {"colour", [](nlohmann::json& j) { j["home"]["icons"][0]["color"] = "blue"; }, "#RRGGBB"},
        {"window off the display", [](nlohmann::json& j) { j["displays"][0]["window"] = {100, 40, 400, 2600}; },
         "displays[0].window: needs a rectangle inside the display"},
        {"window of nothing", [](nlohmann::json& j) { j["displays"][0]["window"] = {0, 0, 0, 100}; },
         "displays[0].window: needs a rectangle inside the display"},
        {"window not four numbers", [](nlohmann::json& j) { j["displays"][0]["window"] = {0, 0, 10}; },
         "displays[0].window: needs four numbers"},
        {"URL state missing", [&](nlohmann::json& j) { j["apps"][testAppBundleID]["urlState"] = "nowhere"; },
         "urlState: no text state \"nowhere\""},
        {"URL state not text", [&](nlohmann::json& j) { j["apps"][testAppBundleID]["urlState"] = "count"; },
         "urlState: no text state \"count\""},
        {"zoom without a turn", [](nlohmann::json& j) { zoomAction(j).erase("rotation"); }, "\"rotation\" is missing"},
        {"zoom turn missing", [](nlohmann::json& j) { zoomAction(j)["rotation"] = "tilt"; },
         "action.rotation: no number state \"tilt\""},
        {"zoom scale not a number", [](nlohmann::json& j) { j["apps"][zoomAppBundleID]["state"]["scale"] = "big"; },
         "is of the wrong kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir data;
        auto edited = nlohmann::json::parse(seedScreensJson("iPhone18,1"));
        edited["displays"][0]["pixels"] = {1179, 2556};  // tells the file from the built-in screens
        // Comes after the pixels are set, so the cases about pixels can put their own in place.
        c.edit(edited);
        // The "not JSON" case turns the whole document into the string "{". Dumping that would
        // write a quoted string, which is valid JSON, so its bare text is written instead.
        const auto text = edited.is_string() ? edited.get<std::string>() : edited.dump();
        testing::writeFile(screensFile(data.path()), text);
        testing::LoggedErrors errors;
        auto model = loadScreens(data.path(), "iPhone18,1");
        EXPECT_EQ(model.displays[0].width, 1206);
        // Exactly one line, and an ASSERT because errors.lines()[0] is read next.
        ASSERT_EQ(errors.lines().size(), 1u);
        EXPECT_THAT(errors.lines()[0], HasSubstr(c.reason));
        EXPECT_THAT(errors.lines()[0], HasSubstr("using the built-in screens"));
        EXPECT_EQ(testing::readFile(screensFile(data.path())), text);  // left for the user to mend
    }
}

TEST(Screens, TemplatesTakeTheStateValues) {
    const AppState state{{"count", 3.0}, {"wifi", true}, {"off", false}, {"name", std::string("Ada")},
                         {"volume", 0.25}};
    struct Case {
        const char* text;
        const char* expected;
    };
    // A whole number loses its fraction (3.0 gives "3") and booleans become 1 or 0. A name the
    // state doesn't have, such as {i}, keeps its braces, and so does a brace that never closes.
    for (const Case& c : {Case{"{count}", "3"}, Case{"{wifi}/{off}", "1/0"}, Case{"Hi {name}!", "Hi Ada!"},
                          Case{"{volume}", "0.25"}, Case{"Row {i}", "Row {i}"}, Case{"{unclosed", "{unclosed"},
                          Case{"", ""}}) {
        EXPECT_EQ(expandTemplate(c.text, state), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tolvane::simdevice
