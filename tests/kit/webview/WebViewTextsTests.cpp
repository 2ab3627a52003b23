// The web view vocabulary: ids and their parsing, shortened addresses, the
// pages of a listing, CSS property names, the measurement script and the
// record read back from it, and the texts of a listing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "support/FakeAgentHost.h"
#include "webview/WebViewDebugging.h"
#include "webview/WebViewListing.h"
#include "webview/WebViewTarget.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace wvi = WebViewInspection;
using ParsedWebViewID = std::optional<std::pair<std::string, std::int64_t>>;

TEST(WebViewTargetTexts, IdsAndTheirParsing) {
    EXPECT_EQ(WebViewTarget::id("PID:412", 3), "412.3");
    EXPECT_EQ(WebViewTarget::id("com.example.app", 2), "com.example.app.2");
    const std::vector<std::pair<std::string, ParsedWebViewID>> cases{
        {"412.3", std::pair(std::string("PID:412"), 3)},
        {"  412.3\t", std::pair(std::string("PID:412"), 3)},
        {"a.b.7", std::pair(std::string("a.b"), 7)},
        {"5187.0", std::pair(std::string("PID:5187"), 0)},
        {"412.", std::nullopt},
        {".3", std::nullopt},
        {"4123", std::nullopt},
        {"412.-1", std::nullopt},
        {"412.x", std::nullopt},
        {"412.3a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(WebViewTarget::parse(text), expected) << text;
}

TEST(WebViewTargetTexts, AddressesLoseWhatTheyMustNotShow) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {"https://pat:secret@shop.example.test/cart/items?session=42#totals", "https://shop.example.test/cart/items?\u2026"},
        {"https://shop.example.test/a/very/long/path/that/goes/on/and/on/and/on", 
         "https://shop.example.test/a/very/long/path/that/goes/on/and/on/and/on"},
        {"about:blank", "about:blank"},
        {"not a url but fifty characters long, more or less..", "not a url but fifty characters long, mor\u2026"},
        {"weird text?query", "weird text?\u2026"},
        {"x y://user@host name/page", "x y://host name/page"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(WebViewTarget::address(url), expected) << url.value_or("none");
}

TEST(WebViewTargetTexts, PagesOfAListingTakeTheirAppsNames) {
    const json apps{{"PID:10", {{"id", "PID:10"}, {"name", "Safari"}, {"bundle_id", "com.apple.mobilesafari"}}},
                    {"PID:11", {{"id", "PID:11"}, {"proxy", true}, {"host", "PID:10"}, {"name", "Web Content"}}},
                    {"PID:12", {{"id", "PID:12"}, {"proxy", true}, {"host", "PID:99"}, {"name", "Orphan"}}}};
    auto page = [&](json object) { return WebViewTarget::fromPage(object, apps); };

    const auto proxied = page({{"app", "PID:11"}, {"id", 4}, {"type", "WIRTypeWeb"}, {"title", ""}, {"in_use", true}});
    ASSERT_TRUE(proxied);
    EXPECT_EQ(proxied->appID, "PID:11");
    EXPECT_EQ(proxied->appName, "Safari");
    EXPECT_EQ(proxied->bundleID, "com.apple.mobilesafari");
    EXPECT_EQ(proxied->kind, WebViewTarget::Kind::page);
    EXPECT_EQ(proxied->title, std::nullopt);
    EXPECT_TRUE(proxied->inUse);

    const auto orphan = page({{"app", "PID:12"}, {"id", 1}, {"type", "WIRTypeServiceWorker"}});
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->appName, "Orphan");
    EXPECT_EQ(orphan->kind, WebViewTarget::Kind::serviceWorker);

    const auto unknown = page({{"app", "PID:77"}, {"id", 2}, {"type", "wirtypewebpage"}, {"in_use", "yes"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->appName, std::nullopt);
    EXPECT_EQ(unknown->kind, WebViewTarget::Kind::other);
    EXPECT_FALSE(unknown->inUse);

    EXPECT_FALSE(page({{"app", "PID:10"}, {"id", "1"}}));
    EXPECT_FALSE(page({{"app", 10}, {"id", 1}}));
}

TEST(WebViewInspectionTexts, CssPropertyNames) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"backgroundColor", "background-color"}, {"WebkitTransform", "-webkit-transform"},
        {"webkitTransform", "-webkit-transform"}, {"msTransform", "-ms-transform"},
        {"OTransition", "-o-transition"},         {"Opacity", "opacity"},
        {"font-size", "font-size"},               {"--accentColor", "--accentColor"},
        {"mozzarellaTop", "mozzarella-top"},      {"borderTopLeftRadius", "border-top-left-radius"},
    };
    for (const auto& [name, css] : cases) EXPECT_EQ(wvi::cssPropertyName(name), css) << name;
}

TEST(WebViewInspectionTexts, TheScriptCarriesItsConstantsAsLiterals) {
    const auto script = wvi::measurementScript("a[title=\"x/y\"] \\ b", {"width", "--gap"}, 7);
    EXPECT_TRUE(script.starts_with(
        "(() => {\n  const selector = \"a[title=\\\"x/y\\\"] \\\\ b\", wanted = [\"width\",\"--gap\"], limit = 7;"))
        << script;
    EXPECT_TRUE(script.ends_with("})()"));
    EXPECT_EQ(wvi::jsonLiteral("a/b"), "\"a/b\"");
}

TEST(WebViewInspectionTexts, MeasurementsReadWhatIsThereAndNothingElse) {
    EXPECT_FALSE(wvi::Measurement::fromScriptValue(std::nullopt));
    EXPECT_FALSE(wvi::Measurement::fromScriptValue(json("text")));
    EXPECT_FALSE(wvi::Measurement::fromScriptValue(json{{"notAPage", false}}));

    const auto invalid = wvi::Measurement::fromScriptValue(json{{"invalidSelector", "'[[' is not a valid selector."}});
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->invalidSelector, "'[[' is not a valid selector.");
    EXPECT_EQ(invalid->count, 0);

    const auto mistyped = wvi::Measurement::fromScriptValue(
        json{{"count", "3"}, {"title", ""}, {"url", 5}, {"viewport", json::array()}, {"elements", {{{"tag", "a"}}, 3}}});
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(*mistyped, wvi::Measurement{});

    const auto page = wvi::Measurement::fromScriptValue(json{
        {"count", 3}, {"title", "Sheet"}, {"url", "https://x.test/"},
        {"viewport", {{"width", 390}, {"height", 844.0}, {"scrollX", 0}, {"scrollY", 12.5}, {"devicePixelRatio", 3}}},
        {"elements", {{{"tag", "li"}}, {{"tag", "li"}}}}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->count, 3);
    EXPECT_EQ(page->title, "Sheet");
    EXPECT_EQ(page->elements.size(), 2u);
    EXPECT_EQ(page->viewportSummary(), "390\u00d7844 CSS px, scrolled 0,12.5, 3 device pixels per CSS pixel");
    EXPECT_EQ(page->viewportNumber("zoom"), "?");

    auto zoomed = *page;
    zoomed.viewport["zoom"] = 1.25;
    zoomed.viewport["devicePixelRatio"] = 2.75;
    EXPECT_EQ(zoomed.viewportSummary(),
              "390\u00d7844 CSS px, scrolled 0,12.5, 2.75 device pixels per CSS pixel, pinch-zoomed 1.25\u00d7");
}

TEST(WebViewInspectionTexts, ElementJsonIsSortedAndKeepsSlashes) {
    const auto text = wvi::prettyJSON(json::array({json{{"tag", "a"}, {"href", "/x"}, {"rect", {{"y", 2}, {"x", 1.5}}}}}));
    EXPECT_LT(text.find("\"href\""), text.find("\"tag\""));
    EXPECT_NE(text.find("\"/x\""), std::string::npos);
    EXPECT_NE(text.find("\n"), std::string::npos);
}

TEST(WebViewInspectionTexts, ListingLinesAndNotes) {
    WebViewTarget target{"PID:412", 3, WebViewTarget::Kind::page, "Cart", "https://u:p@x.test/c?a=1",
                         "Shop", "com.example.shop", true};
    EXPECT_EQ(wvi::listingLine(target), "412.3  page  Shop (com.example.shop)  \"Cart\"  https://x.test/c?\u2026  "
                                        "(open in another inspector, such as Safari's Web Inspector)");
    WebViewTarget same{"com.example.app", 1, WebViewTarget::Kind::jsContext, std::nullopt, std::nullopt,
                       "Shop", "Shop", false};
    EXPECT_EQ(wvi::listingLine(same), "com.example.app.1  JSContext  Shop");
    WebViewTarget bare{"PID:9", 2, WebViewTarget::Kind::serviceWorker, {}, {}, {}, {}, false};
    EXPECT_EQ(wvi::listingLine(bare), "9.2  service worker  PID:9");
    bare.bundleID = "com.example.worker";
    bare.kind = WebViewTarget::Kind::other;
    EXPECT_EQ(wvi::listingLine(bare), "9.2  other  com.example.worker");

    EXPECT_EQ(wvi::notAnsweringLine({}), "");
    EXPECT_EQ(wvi::notAnsweringLine({{"PID:1", "Mail", "com.apple.mobilemail"}, {"PID:2", {}, "com.example.b"},
                                     {"PID:3", {}, {}}}),
              "\nNot answering, so their web views aren't listed (suspended in the background? bring the app to the "
              "front): Mail, com.example.b, PID:3");
}

TEST(WebViewInspectionTexts, EmptyListings) {
    const auto simulator = testing::bootedPhoneRecord("5C0D9E20-0000-4000-8000-0000000000A1", "Test Phone");
    const DeviceRecord phone("00008140-00AB12CD34EF5678", "Pat's iPhone");
    const std::string listed =
        ". A WKWebView is listed while its app runs and makes it inspectable (isInspectable = true, iOS 16.4 and "
        "later; Safari's tabs always are).";
    EXPECT_EQ(wvi::emptyListingMessage(simulator, std::nullopt, 0), "No inspectable web views on Test Phone" + listed);
    EXPECT_EQ(wvi::emptyListingMessage(phone, "com.example.shop", 0),
              "No inspectable web views in com.example.shop on Pat's iPhone" + listed +
                  " On an iPhone or iPad, Settings \u203a Apps \u203a Safari \u203a Advanced \u203a Web Inspector must "
                  "be on too.");
    EXPECT_EQ(wvi::emptyListingMessage(simulator, "com.example.shop", 2),
              "No inspectable web views in com.example.shop on Test Phone; 2 in other apps (list_webviews without "
              "bundle_id lists them). Is the app running with its web view on screen, and does it set isInspectable "
              "= true?");
}

}  // namespace
}  // namespace tolvane
