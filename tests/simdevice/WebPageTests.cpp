// The virtual device's web page: which elements its selectors match, the
// complaint for one it can't read, and the measurement script the web view
// tools send, read back to its selector, styles and limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "simdevice/WebPage.h"
#include "webview/WebViewDebugging.h"

namespace tolvane::simdevice {
namespace {

// Gives each found element as its tag, plus "#id" when it has one, in the order of the indexes, so
// comparing the lists checks order as well as matches.
std::vector<std::string> webPageTags(const WebPage& page, const std::vector<std::size_t>& found) {
    std::vector<std::string> tags;
    for (auto index : found) tags.push_back(page.elements[index].tag + (page.elements[index].id.empty() ? "" : "#" + page.elements[index].id));
    return tags;
}

TEST(WebPage, SelectorsMatchInDocumentOrder) {
    const auto page = WebPage::sample();
    // Order follows the page, not the selector: "#buy, header" names the button first yet yields
    // header#top first. "body > li" finds nothing while "body li" finds three, as no item is a
    // direct child of body.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"li", {"li", "li", "li"}},
        {"ul.sizes > li.size.selected", {"li"}},
        {"body > li", {}},
        {"body li", {"li", "li", "li"}},
        {"#buy, header", {"header#top", "button#buy"}},
        {"  .sheet-footer   .primary ", {"button#buy"}},
        {"*.hint", {"p"}},
        {"HEADER", {"header#top"}},
    };
    for (const auto& [selector, tags] : cases) EXPECT_EQ(webPageTags(page, page.select(selector)), tags) << selector;
    for (const std::string selector : {"li[", "li,", "#1a", ".", "a >", "li:hover"}) {
        try {
            page.select(selector);
            // Reached only if select returns normally, so accepting a malformed selector fails the
            // test.
            ADD_FAILURE() << selector;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "'" + selector + "' is not a valid selector.");
        }
    }
}

TEST(WebPage, TheMeasurementScriptReadsBackAndNothingElseDoes) {
    // The quotes and the backslash must survive being written into the script and read back
    // unchanged.
    const auto script = WebViewInspection::measurementScript("a[\"x\"] > b, c\\d", {"background-color", "--gap"}, 7);
    const auto request = readMeasurementRequest(script);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->selector, "a[\"x\"] > b, c\\d");
    EXPECT_EQ(request->wanted, (std::vector<std::string>{"background-color", "--gap"}));
    EXPECT_EQ(request->limit, 7);
    EXPECT_FALSE(readMeasurementRequest("document.title"));
    // A script cut after 60 characters must be refused, not read in part.
    EXPECT_FALSE(readMeasurementRequest(script.substr(0, 60)));

    const auto page = WebPage::sample();
    // The limit caps the elements listed, not the count: three items match, two are described. An
    // unknown property stays in the answer with an empty value.
    const auto answer = page.measure("li.size", {"display", "nonsense"}, 2);
    EXPECT_EQ(answer["count"], 3);
    ASSERT_EQ(answer["elements"].size(), 2u);
    EXPECT_EQ(answer["elements"][0]["computed"], (nlohmann::json{{"display", "list-item"}, {"nonsense", ""}}));
    // A limit of 0 lists nothing; it doesn't mean unlimited.
    EXPECT_EQ(page.measure("li", {}, 0)["elements"].size(), 0u);
    // Here the complaint comes back as data, where select throws it.
    EXPECT_EQ(page.measure("li[", {}, 1), (nlohmann::json{{"invalidSelector", "'li[' is not a valid selector."}}));
}

}  // namespace
}  // namespace tolvane::simdevice
