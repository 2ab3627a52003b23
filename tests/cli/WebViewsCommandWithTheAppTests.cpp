// webviews against the real headless app on a virtual simulator, whose
// browser shows the sample page through the device's web inspector socket:
// the listing's record, a measurement by CSS selector, a selector that
// matches nothing (exit 1), and open, which the headless app refuses with
// its own sentence.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct WebViewsWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(WebViewsWithTheApp, ListsMeasuresAndIsRefusedTheInspectorWindow) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Web Phone"});
    ASSERT_EQ(started.status(), 0) << started;

    // The browser's inspector socket comes up with the booted device.
    CLIRun listed;
    ASSERT_TRUE(waitUntil(
        [&] {
            listed = app->cli({"webviews", "--json"});
            return listed.status() == 0 && listed.json()["webViews"].size() == 2;
        },
        std::chrono::seconds(60)))
        << listed;
    const auto listing = listed.json();
    EXPECT_EQ(listing["device"]["name"], "Web Phone") << listed;
    const auto& page = listing["webViews"][0];
    EXPECT_EQ(page["kind"], "page") << listed;
    EXPECT_EQ(page["app"], "Safari") << listed;
    EXPECT_EQ(page["bundleId"], "com.apple.mobilesafari") << listed;
    EXPECT_EQ(page["title"], "Sheet Demo") << listed;
    EXPECT_EQ(page["url"], "https://shop.example.test/sheet?\u2026") << listed;
    EXPECT_EQ(page["inUse"], false) << listed;
    EXPECT_EQ(listing["webViews"][1]["kind"], "JSContext") << listed;
    EXPECT_NE(listed.out.find("\"https://shop.example.test/"), std::string::npos) << "unescaped slashes: " << listed;
    const std::string id = page["id"].get<std::string>();
    ASSERT_TRUE(id.ends_with(".1")) << listed;

    const auto text = app->cli({"webviews", "list", "--app", "com.apple.mobilesafari"});
    EXPECT_EQ(text.status(), 0) << text;
    EXPECT_TRUE(text.out.starts_with("2 web views on Web Phone (inspect_webview_element takes the id):\n" + id))
        << text;

    const auto measured = app->cli({"webviews", "inspect", id, "ul.sizes > li.size", "--property", "display",
                                    "--property", "backgroundColor", "--limit", "2", "--json"});
    ASSERT_EQ(measured.status(), 0) << measured;
    const auto measurement = measured.json();
    EXPECT_EQ(measurement["webView"], id) << measured;
    EXPECT_EQ(measurement["selector"], "ul.sizes > li.size") << measured;
    EXPECT_EQ(measurement["title"], "Sheet Demo") << measured;
    EXPECT_EQ(measurement["count"], 3) << measured;
    ASSERT_EQ(measurement["elements"].size(), 2u) << "--limit 2 measured the first two: " << measured;
    EXPECT_EQ(measurement["elements"][0]["rect"], (json{{"x", 16}, {"y", 64}, {"width", 358}, {"height", 48}}))
        << measured;
    EXPECT_EQ(measurement["elements"][0]["computed"],
              (json{{"display", "list-item"}, {"background-color", "rgba(0, 0, 0, 0)"}}))
        << measured;
    EXPECT_TRUE(measurement["viewport"].is_object()) << measured;

    const auto nothing = app->cli({"webviews", "inspect", id, "table"});
    EXPECT_EQ(nothing.status(), 1) << nothing;
    EXPECT_EQ(nothing.out, "") << nothing;
    EXPECT_TRUE(nothing.err.starts_with("Error: No element matches \"table\" in web view " + id)) << nothing;

    const auto opened = app->cli({"webviews", "open", id, "--json"});
    EXPECT_EQ(opened.status(), 1) << opened;
    EXPECT_EQ(opened.json(),
              (json{{"error",
                     {{"code", "failed"},
                      {"message",
                       "Tolvane is running headless: it has no window to show the Web Inspector in. "
                       "inspect_webview_element measures elements without one."}}}}))
        << opened;
}

}  // namespace
