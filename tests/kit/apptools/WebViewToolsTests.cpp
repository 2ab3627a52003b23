// list_webviews, open_web_inspector and inspect_webview_element over a web
// inspector daemon on a real socket (a fake speaking its messages): the
// filter and the listing's texts, the ids and arguments refused before
// anything is sent, the measurement's answers and failures, and the step
// that shows the user how to turn Web Inspector on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "approvals/HandoffCenter.h"
#include "apptools/WebViewTools.h"
#include "devicedata/DeviceFiles.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/FakeWebDebugDaemon.h"
#include "support/OutsideText.h"
#include "support/RecordingAndroidBackend.h"
#include "support/Refusal.h"
#include "support/TestSupport.h"
#include "toolbase/ToolRows.h"
#include "webview/WebViewListing.h"
#include "webview/WebViewTarget.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::FakeWebDebugDaemon;

constexpr const char* webToolsUDID = "5C0D9E20-0000-4000-8000-0000000000D4";

// Lets a test switch headless mode on and off, and keeps the targets it is asked to open in order,
// so that a refusal can be shown to have opened nothing.
class WebToolsHost : public testing::FakeAgentHost {
public:
    bool headless = false;
    std::vector<WebViewTarget> opened;
    bool isHeadless() override { return headless; }
    void openWebInspector(const WebViewTarget& target, const DeviceRecord&) override { opened.push_back(target); }
};

// A hand-off centre whose user does what the test says with the guide.
class WebGuideCenter : public HandoffCenter {
public:
    std::vector<HandoffOutcome> outcomes;  // one per guide shown, in order
    std::vector<double> timeouts;
    std::vector<bool> switchSeenOn;
    // Turning Web Inspector on goes through guide() alone, so a request arriving here fails the
    // test. The timedOut it returns lets the caller finish.
    HandoffOutcome requestAndWait(const DeviceRecord&, const std::string&, double, const UnlockCheck&,
                                  std::optional<SavedSecretKind>) override {
        ADD_FAILURE() << "no request expected";
        return HandoffOutcome::Case::timedOut;
    }
    HandoffOutcome guide(HandoffGuide guide, const DeviceRecord&, double timeout,
                         const std::function<bool()>& isOn) override {
        EXPECT_EQ(guide, HandoffGuide::webInspector);
        timeouts.push_back(timeout);
        // Runs the caller's own test of the switch, so the code behind it is exercised against the
        // fake daemon and its result can be checked afterwards.
        switchSeenOn.push_back(isOn());
        // The timeout was pushed just above, so the first guide reads index 0. One guide more than
        // the test planned makes at() throw.
        const auto outcome = outcomes.at(timeouts.size() - 1);
        return outcome;
    }
};

// Builds the value the page's script hands back. The count is separate from the elements so that a
// test can have 3 matches with 2 measured, and a missing title or url is left out of the object,
// not written as null.
json webToolsMeasurement(std::int64_t count, std::vector<json> elements, std::optional<std::string> title,
                         std::optional<std::string> url) {
    json value{{"count", count},
               {"viewport", {{"width", 390}, {"height", 844}, {"scrollX", 0}, {"scrollY", 0}, {"devicePixelRatio", 3}}},
               {"elements", elements}};
    if (title) value["title"] = *title;
    if (url) value["url"] = *url;
    return value;
}

// The tools reach the fake daemon through the host: its deviceFiles() gets the socket's path from
// webInspectorSocket, the daemon lists the apps set here, and each script it is sent is answered
// with pageResult and thrown. A test steers the outcome by changing those two members.
class WebViewToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        host->records = {phone};
        host->selected = phone.udid.text();
        // The UDID is ignored: whichever device is asked about, the same daemon answers.
        host->deviceFiles().webInspectorSocket = [this](const std::string&) {
            return std::optional<std::string>(inspector.path());
        };
        context.host = host;
        // The number in "PID:10" and a page's own number make up the web view's id, here 10.1 and
        // 10.2. The second page has no title, and its last field marks it as held by another
        // inspector.
        FakeWebDebugDaemon::App safari{"PID:10", "Safari", "com.apple.mobilesafari", false, std::nullopt, false,
                                     {{1, "WIRTypeWebPage", "Cart", "https://shop.example.test/cart?id=3", std::nullopt},
                                      {2, "WIRTypeWebPage", std::nullopt, "https://example.test/", "another"}}};
        FakeWebDebugDaemon::App shop{"PID:20", "Shop", "com.example.shop", false, std::nullopt, false,
                                   {{1, "WIRTypeJavaScript", std::nullopt, std::nullopt, std::nullopt}}};
        apps = {safari, shop};
        inspector.setApps(apps);
        // As WebKit's pages do: each announces the target it runs scripts in.
        inspector.setTargetMultiplexing(true);
        // The members are read when a command arrives, so a test can change the answer between two
        // calls without setting this again. The command's id is echoed so that the reply can be
        // matched to it.
        inspector.setPageAnswer([this](std::int64_t, const json& command) -> std::optional<json> {
            return json{{"id", command["id"]}, {"result", {{"result", pageResult}, {"wasThrown", thrown}}}};
        });
    }
    // The centre is installed through a static function and would outlive the test, so a later one
    // could be shown this one's guide.
    void TearDown() override { HandoffCenter::install(nullptr); }

    // Fails on more or fewer than one content, yet still returns a string, so the comparison that
    // follows can report what it got.
    std::string text(const std::vector<MCPContent>& contents) {
        EXPECT_EQ(contents.size(), 1u);
        return contents.empty() ? "" : contents.front().text;
    }
    std::string list(json arguments) { return text(tt::listWebviews(arguments, context)); }
    std::string inspect(json arguments) { return text(tt::inspectWebviewElement(arguments, context)); }
    // The wanted styles and the limit of the last script the page ran.
    std::string lastScriptConstants() {
        const auto expressions = inspector.expressions();
        if (expressions.empty()) return "";
        const auto& script = expressions.back();
        // Cuts from ", wanted = " up to the next semicolon, giving for instance ", wanted = [...],
        // limit = 10". If the script no longer holds that text, find gives npos and substr throws,
        // which fails the test.
        const auto start = script.find(", wanted = ");
        return script.substr(start, script.find(';') - start);
    }

    // The daemon below is built on this folder's path, so the folder has to be declared first; it
    // is then also removed last.
    testing::TempDir folder;
    FakeWebDebugDaemon inspector{folder.path()};
    std::shared_ptr<WebToolsHost> host = std::make_shared<WebToolsHost>();
    tt::ToolContext context;
    DeviceRecord phone = testing::bootedPhoneRecord(webToolsUDID, "Test Phone");
    std::vector<FakeWebDebugDaemon::App> apps;
    // Unless a test sets something else, the page matches no element, so a measurement ends in a
    // notFound error after its script has run.
    json pageResult = {{"type", "object"}, {"value", webToolsMeasurement(0, {}, std::nullopt, std::nullopt)}};
    bool thrown = false;
};

TEST_F(WebViewToolsTest, ListingsAndTheirFilter) {
    // Covers the three shapes of an entry: a titled page whose query is cut to an ellipsis, a page
    // without a title that goes straight on to its address, and a JSContext that has neither.
    EXPECT_EQ(list(json::object()),
              "3 web views on Test Phone (inspect_webview_element takes the id):\n"
              "10.1  page  Safari (com.apple.mobilesafari)  \"Cart\"  https://shop.example.test/cart?\u2026\n"
              "10.2  page  Safari (com.apple.mobilesafari)  https://example.test/  (open in another inspector, such as "
              "Safari's Web Inspector)\n"
              "20.1  JSContext  Shop (com.example.shop)");
    // The filter is trimmed and ignores case.
    EXPECT_EQ(list({{"bundle_id", "  COM.EXAMPLE.SHOP "}}),
              "1 web view on Test Phone (inspect_webview_element takes the id):\n20.1  JSContext  Shop (com.example.shop)");
    // A bundle id has to match as a whole: "com.example" doesn't find com.example.shop, and all 3
    // web views are counted as belonging to other apps.
    EXPECT_EQ(list({{"bundle_id", "com.example"}}),
              "No inspectable web views in com.example on Test Phone; 3 in other apps (list_webviews without bundle_id "
              "lists them). Is the app running with its web view on screen, and does it set isInspectable = true?");
    // Blanks only: no filter.
    EXPECT_TRUE(list({{"bundle_id", "  "}}).starts_with("3 web views"));

    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    // The filter takes the app's name as well as its bundle id.
    MCPCall::withCurrent(data, [&] { return list({{"bundle_id", "Safari"}}); });
    const auto record = json::parse(data->structured.get().value());
    // With no silent app the key is absent altogether, not an empty array.
    EXPECT_FALSE(record.contains("notAnswering"));
    ASSERT_EQ(record["webViews"].size(), 2u);
    EXPECT_EQ(record["webViews"][0], json::parse(R"({"app":"Safari","bundleId":"com.apple.mobilesafari","id":"10.1",
                                                   "inUse":false,"kind":"page","title":"Cart",
                                                   "url":"https://shop.example.test/cart?\u2026"})"));
    // A page without a title has no title key, and being held by another inspector shows as inUse.
    EXPECT_EQ(record["webViews"][1], json::parse(R"({"app":"Safari","bundleId":"com.apple.mobilesafari","id":"10.2",
                                                   "inUse":true,"kind":"page","url":"https://example.test/"})"));
}

TEST_F(WebViewToolsTest, AppsThatDontAnswerAreNamedAfterTheListing) {
    // The true in this entry makes the app keep silent when it is asked for its web views.
    apps.push_back({"PID:30", "Mail", "com.apple.mobilemail", false, std::nullopt, true, {}});
    inspector.setApps(apps);
    const std::string note =
        "\nNot answering, so their web views aren't listed (suspended in the background? bring the app to the front): "
        "Mail";
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto all = MCPCall::withCurrent(data, [&] { return list(json::object()); });
    EXPECT_TRUE(all.starts_with("3 web views on Test Phone")) << all;
    EXPECT_TRUE(all.ends_with("20.1  JSContext  Shop (com.example.shop)" + note)) << all;
    EXPECT_EQ(json::parse(data->structured.get().value())["notAnswering"], json::array({"Mail"}));
    // "mail" matches the silent app by name, so the note still follows the empty listing: the web
    // views looked for may be in the app that didn't answer.
    EXPECT_EQ(list({{"bundle_id", "mail"}}),
              "No inspectable web views in mail on Test Phone; 3 in other apps (list_webviews without bundle_id lists "
              "them). Is the app running with its web view on screen, and does it set isInspectable = true?" +
                  note);
    // A silent app outside the filter isn't mentioned: the answer ends with Safari's last entry.
    EXPECT_TRUE(list({{"bundle_id", "safari"}}).ends_with("(open in another inspector, such as Safari's Web Inspector)"));
}

// A page names itself and its app names itself: neither may start a line
// that reads like another entry nor turn round the words after it.
TEST_F(WebViewToolsTest, APagesTitleAndAnAppsNameAreWrittenOutInTheListing) {
    const std::string hostile = "Cart\u202E\u2066x\u2067\u2068\u2069\n10.9  page  Bank  \"Log in\"\r";
    // The silent app's name carries the same kind of characters, because it reaches the text by
    // another way, through the note about apps that don't answer.
    apps = {{"PID:10", "Safari", "com.apple.mobilesafari", false, std::nullopt, false,
             {{1, "WIRTypeWebPage", hostile, "https://shop.example.test/cart", std::nullopt}}},
            {"PID:30", "Mail\nNot\u202E", "com.apple.mobilemail", false, std::nullopt, true, {}}};
    inspector.setApps(apps);
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto listed = MCPCall::withCurrent(data, [&] { return list(json::object()); });
    EXPECT_EQ(listed,
              "1 web view on Test Phone (inspect_webview_element takes the id):\n"
              "10.1  page  Safari (com.apple.mobilesafari)  "
              "\"Cart\\u{202E}\\u{2066}x\\u{2067}\\u{2068}\\u{2069}\\u{A}10.9  page  Bank  \"Log in\"\\u{D}\"  "
              "https://shop.example.test/cart\n"
              "Not answering, so their web views aren't listed (suspended in the background? bring the app to the front): "
              "Mail\\u{A}Not\\u{202E}");
    // The record keeps the title as the page gave it: JSON writes it out.
    EXPECT_EQ(json::parse(data->structured.get().value())["webViews"][0]["title"], hostile);
}

// The device names itself: every answer that says which device it speaks of
// writes the name out, as get_device_info does.
TEST_F(WebViewToolsTest, TheDevicesNameIsWrittenOutInEveryAnswer) {
    phone.name = testing::hostile;
    // SetUp gave the host a copy of the record, so the renamed one has to be put there again.
    host->records = {phone};
    const json item{{"tag", "li"}, {"rect", {{"x", 16}, {"y", 64}, {"width", 358}, {"height", 48}}}};
    struct Case {
        const char* name;
        std::function<std::string()> answer;
    };
    // Gives the error's message, or "answered" if there was none. That word doesn't contain the
    // written-out name, so a call that wrongly succeeds fails the check in the loop.
    auto refusal = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const TolvaneError& error) {
            return error.message();
        }
        return std::string("answered");
    };
    // The order matters: the rows share the page's answer, and the last one leaves thrown set. A
    // row that needs a successful measurement has to come before it, or set thrown back.
    const std::vector<Case> cases{
        {"the listing", [&] { return list(json::object()); }},
        {"an empty listing", [&] { return list({{"bundle_id", "com.example.none"}}); }},
        {"a web view that went", [&] { return refusal([&] { tt::openWebInspector({{"target_id", "10.7"}}, context); }); }},
        {"the opened inspector", [&] { return text(tt::openWebInspector({{"target_id", "10.1"}}, context)); }},
        {"a measurement",
         [&] {
             pageResult = {{"type", "object"}, {"value", webToolsMeasurement(1, {item}, "Sheet", std::nullopt)}};
             return inspect({{"target_id", "10.1"}, {"selector", "li"}});
         }},
        {"a failed measurement",
         [&] {
             pageResult = {{"type", "object"}};
             thrown = true;
             return refusal([&] { inspect({{"target_id", "10.1"}, {"selector", "li"}}); });
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto answer = row.answer();
        EXPECT_NE(answer.find(testing::writtenOut), std::string::npos) << answer;
        // Finding the name written out once isn't enough, since the same answer could hold it raw
        // in a second place.
        EXPECT_EQ(testing::rawControlIn(answer, true), "") << answer;
    }
}

TEST_F(WebViewToolsTest, OpeningTheWebInspector) {
    host->headless = true;
    try {
        // Both the id and the device are wrong here, yet the error speaks of headless mode: that
        // check comes before the arguments are looked at.
        tt::openWebInspector({{"target_id", "nonsense"}, {"device", "No Such Phone"}}, context);
        ADD_FAILURE() << "opened";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Tolvane is running headless: it has no window to show the Web Inspector in. inspect_webview_element "
                  "measures elements without one.");
        EXPECT_EQ(error.code(), ToolErrorCode::unsupported);
        // inputSent is optional, and an unset one doesn't equal false: the error has to say
        // outright that nothing was sent.
        EXPECT_EQ(error.inputSent(), false);
    }
    host->headless = false;
    // An app's number alone isn't an id, as the part after the dot is missing. A target_id left
    // out is treated below like an empty one.
    EXPECT_EQ(testing::refusalSentence([&] { tt::openWebInspector({{"target_id", "10"}}, context); }),
              "\"10\" isn't a web view id: list_webviews gives them (e.g. 5187.1).");
    EXPECT_EQ(testing::refusalSentence([&] { tt::openWebInspector(json::object(), context); }),
              "\"\" isn't a web view id: list_webviews gives them (e.g. 5187.1).");
    try {
        // Well formed, but the app with PID 10 has no page 7. This is a different error from a
        // malformed id, with a code that tells the caller to list again.
        tt::openWebInspector({{"target_id", "10.7"}}, context);
        ADD_FAILURE() << "opened";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Web view 10.7 isn't on Test Phone any more: list_webviews gives the ones there are.");
        EXPECT_EQ(error.code(), ToolErrorCode::webViewGone);
        EXPECT_EQ(error.inputSent(), false);
    }
    // None of the refusals above got as far as the host.
    EXPECT_TRUE(host->opened.empty());

    // Blanks around the id are trimmed, and the answer gives it without them.
    EXPECT_EQ(text(tt::openWebInspector({{"target_id", " 10.1 "}}, context)),
              "Opened the Web Inspector on web view 10.1 (\"Cart\") on Test Phone, in a window of its own: the user can "
              "inspect it there. inspect_webview_element keeps working meanwhile.");
    // A JSContext can be opened although it has no elements to measure. Without a title the
    // brackets after the id are left out.
    EXPECT_EQ(text(tt::openWebInspector({{"target_id", "20.1"}}, context)),
              "Opened the Web Inspector on web view 20.1 on Test Phone, in a window of its own: the user can inspect it "
              "there. inspect_webview_element keeps working meanwhile.");
    ASSERT_EQ(host->opened.size(), 2u);
    EXPECT_EQ(host->opened[0].appID, "PID:10");
    EXPECT_EQ(host->opened[1].bundleID, "com.example.shop");
}

// An Android device has no web views these tools reach: each of them says
// so, whatever id it was given, and points to what reads an Android page.
TEST_F(WebViewToolsTest, OnAndroidEachWebViewToolSaysWhatReadsAPageThere) {
    const auto android = testing::androidPhoneRecord("Pixel 9");
    // The iPhone stays selected, so it is the device argument that leads each call to the Android
    // phone.
    host->records.push_back(android);
    const json onAndroid{{"device", "Pixel 9"}};
    // "not an id" would be refused on an iPhone. Getting the Android answer for it shows that the
    // platform is checked before the id.
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"list_webviews", [&] { list(onAndroid); }},
        {"inspect_webview_element",
         [&] { inspect({{"device", "Pixel 9"}, {"target_id", "not an id"}, {"selector", "li"}}); }},
        {"open_web_inspector", [&] { tt::openWebInspector({{"device", "Pixel 9"}, {"target_id", "10.1"}}, context); }},
    };
    for (const auto& [tool, call] : calls) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(testing::refusalMessage(call, ToolErrorCode::unsupported),
                  "Inspecting web views works on iPhones, iPads and their simulators; Android's WebViews aren't "
                  "supported yet. On Pixel 9, list_elements reads a page's elements as Android's accessibility tree "
                  "has them, and take_screenshot shows the page.");
    }
    // The calls were refused without a script reaching the fake daemon's pages.
    EXPECT_TRUE(inspector.expressions().empty());
}

TEST_F(WebViewToolsTest, ArgumentsAreCheckedBeforeAnythingIsSentAndShapeTheScript) {
    // In turn: no page part, a page that isn't a number, a negative page, no app part, and nothing
    // at all.
    for (const char* id : {"5187", "5187.x", "5187.-1", ".1", ""})
        EXPECT_EQ(testing::refusalSentence([&] { inspect({{"target_id", id}, {"selector", "li"}}); }),
                  std::string("\"") + id + "\" isn't a web view id: list_webviews gives them (e.g. 5187.1).");
    // The id is a good one here, so it is the blank selector that is refused.
    EXPECT_EQ(testing::refusalSentence([&] { inspect({{"target_id", "10.1"}, {"selector", " \t "}}); }),
              "Give a CSS selector, e.g. .sheet-header.");
    EXPECT_TRUE(inspector.expressions().empty());

    const std::string defaults =
        "[\"display\",\"position\",\"box-sizing\",\"width\",\"height\",\"min-height\",\"max-height\",\"padding\","
        "\"margin\",\"border-width\",\"overflow\",\"font-size\",\"line-height\",\"transform\"]";
    struct Case {
        json extra;
        std::string constants;
    };
    // max_elements is held between 1 and 50: 0 and -4 become 1, 51 becomes 50, and without it the
    // limit is 10. Entries of properties that aren't strings are dropped, and a list left empty,
    // or a value that isn't a list, gives the defaults. Camel case is turned into the CSS name,
    // backgroundColor into background-color, while a custom property such as --gap stays as it is.
    const std::vector<Case> cases{
        {json::object(), ", wanted = " + defaults + ", limit = 10"},
        {{{"properties", json::array()}, {"max_elements", 0}}, ", wanted = " + defaults + ", limit = 1"},
        {{{"properties", {1, true}}, {"max_elements", -4}}, ", wanted = " + defaults + ", limit = 1"},
        {{{"properties", {1, "backgroundColor", "--gap"}}, {"max_elements", 51}},
         ", wanted = [\"background-color\",\"--gap\"], limit = 50"},
        {{{"properties", "width"}, {"max_elements", 2}}, ", wanted = " + defaults + ", limit = 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        json arguments{{"target_id", "10.1"}, {"selector", " li "}};
        // Adds the case's arguments to the two that each call needs.
        arguments.update(c.extra);
        try {
            // Throws each time, because the default page matches nothing. The script has been sent
            // by then, so its constants can still be read below.
            inspect(arguments);
        } catch (const TolvaneError&) {
            // Nothing matches in this page.
        }
        EXPECT_EQ(lastScriptConstants(), c.constants);
        // The selector goes into the script with its blanks kept; trimming only serves to tell
        // whether it is empty.
        EXPECT_TRUE(inspector.expressions().back().starts_with("(() => {\n  const selector = \" li \","));
    }
}

TEST_F(WebViewToolsTest, MeasurementsAnswerWithTheElementsOrSayWhyNot) {
    const json item{{"tag", "li"}, {"rect", {{"x", 16}, {"y", 64}, {"width", 358}, {"height", 48}}}};
    // Three matches with two elements measured: since the count is above max_elements, the answer
    // has to say that more can be had.
    pageResult = {{"type", "object"},
                  {"value", webToolsMeasurement(3, {item, item}, "Sheet", "https://shop.example.test/s?tab=1")}};
    auto data = std::make_shared<MCPCall>(std::nullopt, true);
    const auto answer = MCPCall::withCurrent(data, [&] {
        return inspect({{"target_id", "10.1"}, {"selector", "li.size"}, {"max_elements", 2}});
    });
    EXPECT_TRUE(answer.starts_with(
        "3 elements match \"li.size\" in web view 10.1 (\"Sheet\", https://shop.example.test/s?\u2026) on Test Phone "
        "(the first 2 measured; raise max_elements for more).\nCSS pixels; rect is relative to the viewport "
        "(390\u00d7844 CSS px, scrolled 0,0, 3 device pixels per CSS pixel):\n["))
        << answer;
    const auto record = json::parse(data->structured.get().value());
    EXPECT_EQ(record["webView"], "10.1");
    EXPECT_EQ(record["count"], 3);
    EXPECT_EQ(record["url"], "https://shop.example.test/s?\u2026");
    EXPECT_EQ(record["elements"].size(), 2u);

    // With one match, and that one measured, the wording turns singular and the hint about
    // max_elements goes. Without title and address there are no brackets.
    pageResult["value"] = webToolsMeasurement(1, {item}, std::nullopt, std::nullopt);
    EXPECT_TRUE(inspect({{"target_id", "10.1"}, {"selector", "h1"}}).starts_with(
        "1 element matches \"h1\" in web view 10.1 on Test Phone.\nCSS pixels"));

    struct Case {
        json result;
        bool thrown;
        std::string message;
        std::optional<ToolErrorCode> code;
        std::optional<bool> inputSent;
    };
    // A script that threw gives an error with neither a code nor a word on whether input was sent.
    // The page's own text is closed with a full stop when it lacks one, as after "not an object",
    // and not given a second when it has one. The selector li[" is quoted with its quotation mark
    // escaped.
    const std::vector<Case> cases{
        {{{"type", "object"}, {"description", "TypeError: null is not an object"}}, true,
         "Web view 10.1 on Test Phone couldn't be measured: TypeError: null is not an object.", std::nullopt,
         std::nullopt},
        {{{"type", "object"}}, true, "Web view 10.1 on Test Phone couldn't be measured: the script failed.",
         std::nullopt, std::nullopt},
        {{{"type", "object"}, {"value", {{"notAPage", true}}}}, false,
         "Web view 10.1 on Test Phone has no elements to measure: it isn't a web page (a JSContext or a service "
         "worker).",
         ToolErrorCode::unsupported, false},
        {{{"type", "object"}, {"value", {{"invalidSelector", "'li[' is not a valid selector."}}}}, false,
         "Nothing was sent: \"li[\\\"\" isn't a valid CSS selector: 'li[' is not a valid selector.",
         ToolErrorCode::invalidArguments, false},
        {{{"type", "object"}, {"value", webToolsMeasurement(0, {}, "Sheet", std::nullopt)}}, false,
         "No element matches \"li[\\\"\" in web view 10.1 (\"Sheet\") on Test Phone. The web view is there: check the "
         "selector (list_elements or a screenshot shows what's on screen).",
         ToolErrorCode::notFound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        pageResult = c.result;
        thrown = c.thrown;
        // A new call for each case, so a record left by an earlier one can't pass for this one's.
        auto failing = std::make_shared<MCPCall>(std::nullopt, true);
        try {
            MCPCall::withCurrent(failing, [&] { return inspect({{"target_id", "10.1"}, {"selector", "li[\""}}); });
            ADD_FAILURE() << "measured";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), c.message);
            // Both sides are optional, so a case without a code also checks that the error carries
            // none.
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.inputSent(), c.inputSent);
        }
        // Only a measurement past the selector check is recorded.
        const bool recorded = c.code == ToolErrorCode::notFound;
        // No match still leaves a record, with a count of 0, though the tool throws: a caller can
        // read the outcome as data. The other failures leave nothing.
        EXPECT_EQ(failing->structured.get().has_value(), recorded);
        if (recorded) {
            // The record holds the selector as it was given, without the escaping used in the
            // message.
            EXPECT_EQ(json::parse(*failing->structured.get())["selector"], "li[\"");
        }
    }
}

// The operation is run, and if it finds Web Inspector off the user is shown the guide. Whether it
// is run a second time depends on how the guide ended, and there is no third run.
TEST_F(WebViewToolsTest, WebInspectorTurnedOffShowsTheGuideAndTriesOnceMore) {
    struct Case {
        std::vector<HandoffOutcome> outcomes;  // empty: no hand-off centre
        int failuresBefore;                    // how often the operation finds it off
        std::optional<std::string> failure;    // none: the second try succeeds
    };
    // The start shared by all the failure messages; each case adds how the wait ended.
    const std::string off =
        "Web Inspector is off on Test Phone, so its web views can't be inspected. Tolvane showed the user how to turn "
        "it on (Settings \u203a Apps \u203a Safari \u203a Advanced \u203a Web Inspector) and ";
    // turnedOn and done both lead to a second try. In the third case that try finds it off again,
    // and the message is the one for a wait that ran out. With no centre installed there is nobody
    // to show the guide, so the operation isn't repeated, and the message is again that of a
    // timeout.
    const std::vector<Case> cases{
        {{HandoffOutcome::Case::turnedOn}, 1, std::nullopt},
        {{HandoffOutcome::Case::done}, 1, std::nullopt},
        {{HandoffOutcome::Case::turnedOn}, 2, off + "waited 55 s: ask them to, then call this again."},
        {{HandoffOutcome::Case::dismissed}, 1, off + "the user closed them: ask them to, then call this again."},
        {{HandoffOutcome::Case::timedOut}, 1, off + "waited 55 s: ask them to, then call this again."},
        {{}, 1, off + "waited 55 s: ask them to, then call this again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.value_or("succeeds"));
        auto center = std::make_shared<WebGuideCenter>();
        center->outcomes = c.outcomes;
        // A null centre stands for a process that has none, which is a different case from a
        // centre whose user does nothing.
        HandoffCenter::install(c.outcomes.empty() ? nullptr : center);
        int runs = 0;
        auto operation = [&] {
            // Throws on the first failuresBefore runs. With 1 the second run succeeds; with 2 both
            // tries fail, and a third, if there were one, would succeed and show up as a missing
            // error.
            if (++runs <= c.failuresBefore) throw WebInspectorOff(phone.name);
        };
        try {
            tt::withWebInspector(phone, host->deviceFiles(), operation);
            // Reached only when nothing was thrown, so a case that expects a failure fails here.
            EXPECT_FALSE(c.failure);
        } catch (const TolvaneError& error) {
            // If a case meant to succeed throws, the message is compared with "no failure" and the
            // mismatch prints the real one.
            EXPECT_EQ(error.message(), c.failure.value_or("no failure"));
            EXPECT_EQ(error.code(), ToolErrorCode::deviceNotReady);
            EXPECT_EQ(error.inputSent(), false);
        }
        // The emptiness test has to come first, as the case without a centre has no outcomes[0] to
        // look at.
        const bool triedAgain = !c.outcomes.empty() && (c.outcomes[0] == HandoffOutcome::Case::turnedOn ||
                                                        c.outcomes[0] == HandoffOutcome::Case::done);
        EXPECT_EQ(runs, triedAgain ? 2 : 1);
        if (!c.outcomes.empty()) {
            // One entry means one guide: a second try that fails doesn't show it again.
            EXPECT_EQ(center->timeouts, std::vector<double>{55});
            // The guide's switch test lists the device's web views.
            EXPECT_EQ(center->switchSeenOn, std::vector<bool>{true});
        }
    }
    // Other failures pass through unchanged, without a guide.
    auto center = std::make_shared<WebGuideCenter>();
    // This centre has no outcomes planned, so a guide shown by mistake would leave a timeout
    // behind and then throw something other than a TolvaneError.
    HandoffCenter::install(center);
    EXPECT_THROW(tt::withWebInspector(phone, host->deviceFiles(), [] { throw TolvaneError("elsewhere"); }),
                 TolvaneError);
    EXPECT_TRUE(center->timeouts.empty());
}

}  // namespace
}  // namespace tolvane
