// tap, elements and devices against the real headless app on a virtual
// simulator, each run a process of its own: the refs one elements run
// prints are the ones a later, separate tap run resolves.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"
#include "TestSupport.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct TapWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(TapWithTheApp, ARefFromAnEarlierListingIsTappedOnThatDevice) {
    const auto started = app->cli({"call", "start_simulator", "model=iPhone 17", "name=Tap Phone"});
    ASSERT_EQ(started.status(), 0) << started;

    // The simulator the command line started is its default device: "*".
    const auto devices = app->cli({"devices"});
    ASSERT_EQ(devices.status(), 0) << devices;
    EXPECT_TRUE(devices.out.starts_with("   NAME")) << devices;
    EXPECT_NE(devices.out.find("\n*  Tap Phone  simulator"), std::string::npos) << devices;

    // The first element with a frame and a label of an elements listing.
    auto firstElement = [&](std::string& ref, std::string& label) {
        const auto listed = app->cli({"elements", "--json"});
        ASSERT_EQ(listed.status(), 0) << listed;
        const auto listing = listed.json();
        ASSERT_TRUE(listing["elements"].is_array()) << listed;
        EXPECT_EQ(listing["device"]["name"], "Tap Phone") << listed;
        for (const auto& element : listing["elements"])
            if (element.contains("ref") && element.contains("frame") && element.contains("label")) {
                ref = element["ref"].get<std::string>();
                label = element["label"].get<std::string>();
                return;
            }
        FAIL() << "no element to tap: " << listed;
    };
    std::string ref, label;
    firstElement(ref, label);
    ASSERT_FALSE(ref.empty());

    const auto tapped = app->cli({"tap", "--ref", ref});
    EXPECT_EQ(tapped.status(), 0) << tapped;
    EXPECT_NE(tapped.out.find(label), std::string::npos) << "the app says what it tapped: " << tapped;
    EXPECT_EQ(tapped.err, "") << tapped;

    // The tap changed the screen (the home screen's icon opened its app), so
    // the app, holding the earlier run's listing, refuses the same ref now.
    // The app opens after the tap returns: wait for it without a listing,
    // which would replace the one the ref came from.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto front = app->cli({"apps", "foreground", "--json"});
            return front.status() == 0 && front.json().value("springBoard", true) == false;
        },
        std::chrono::seconds(60)))
        << "the tapped icon's app never came to the front";
    const auto stale = app->cli({"tap", "--ref", ref, "--json"});
    EXPECT_EQ(stale.status(), 1) << stale;
    EXPECT_EQ(stale.json()["error"]["code"], "failed") << stale;
    EXPECT_NE(stale.json()["error"]["message"].get<std::string>().find("no longer on screen"), std::string::npos)
        << stale;

    // A newer listing replaces it, and its refs count.
    firstElement(ref, label);
    const auto again = app->cli({"tap", "--ref", ref, "--json"});
    EXPECT_EQ(again.status(), 0) << again;
    EXPECT_TRUE(again.json()["message"].is_string()) << again;
    EXPECT_EQ(again.json()["device"]["name"], "Tap Phone") << again;

    const auto unknown = app->cli({"tap", "--ref", "e99999", "--json"});
    EXPECT_EQ(unknown.status(), 1) << unknown;
    EXPECT_EQ(unknown.json()["error"]["code"], "failed") << unknown;

    const auto point = app->cli({"tap", "-x", "100", "-y", "200"});
    EXPECT_EQ(point.status(), 0) << point;
    EXPECT_EQ(point.out, "Tapped (100, 200).\n") << point;
}

// The test app's counter, tapped by its text twice, counts two: judged by
// the device's own element tree, read through a separate elements run.
TEST_F(TapWithTheApp, ATapByTextReachesTheElementOfThatText) {
    ASSERT_EQ(app->cli({"call", "start_simulator", "model=iPhone 17", "name=Text Phone"}).status(), 0);
    const auto launched = app->cli({"apps", "launch", "com.vantorel.tolvane.testapp"});
    ASSERT_EQ(launched.status(), 0) << launched;
    auto countValue = [&]() -> std::string {
        const auto listed = app->cli({"elements", "--json"});
        if (listed.status() != 0) return "elements failed: " + listed.err;
        const auto listing = listed.json();
        for (const auto& element : listing["elements"])
            if (element.value("label", "") == "Count") return element.value("value", "");
        return "no Count in " + listed.out;
    };
    const std::string before = countValue();
    ASSERT_EQ(before, "0");
    for (int i = 0; i < 2; ++i) {
        const auto tapped = app->cli({"tap", "--text", "Count"});
        ASSERT_EQ(tapped.status(), 0) << tapped;
    }
    EXPECT_EQ(countValue(), "2");
    const auto missing = app->cli({"tap", "--text", "No such words", "--json"});
    EXPECT_EQ(missing.status(), 1) << missing;
    EXPECT_EQ(missing.json()["error"]["code"], "failed") << missing;
}

}  // namespace
