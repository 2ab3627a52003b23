// type (its text as an argument and from standard input), screenshot to a
// file and wait-for's failure, against the real headless app on a virtual
// iPhone, each judged by what the device then holds: the text field's value
// read back with elements, the PNG written, the status and words of a wait
// that runs out of time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

struct ScreenCommandsWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;
};

TEST_F(ScreenCommandsWithTheApp, TypedTextLandsInTheFocusedFieldAndTheScreenIsSavedToTheFileNamed) {
    const auto started = app->cli({"simulators", "start", "--model", "iPhone 17", "--name", "Screen Phone"});
    ASSERT_EQ(started.status(), 0) << started;
    const auto launched = app->cli({"apps", "launch", "com.vantorel.tolvane.testapp"});
    ASSERT_EQ(launched.status(), 0) << launched;
    const auto shown = app->cli({"wait-for", "Name"});
    ASSERT_EQ(shown.status(), 0) << shown;

    const auto focused = app->cli({"tap", "--text", "Name"});
    ASSERT_EQ(focused.status(), 0) << focused;
    const auto typed = app->cli({"type", "Ada"});
    EXPECT_EQ(typed.status(), 0) << typed;
    const auto piped = app->cli({"type", "-"}, " Lovelace");
    EXPECT_EQ(piped.status(), 0) << piped;

    const auto listed = app->cli({"elements", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    const auto listing = listed.json();
    json field;
    for (const auto& element : listing["elements"])
        if (element.value("label", "") == "Name") field = element;
    ASSERT_TRUE(field.is_object()) << listed;
    EXPECT_EQ(field.value("value", ""), "Ada Lovelace") << field;

    // The file named is written whole: a PNG of the size reported.
    const auto file = dir / "shots" / "screen.png";
    std::filesystem::create_directories(file.parent_path());
    const auto shot = app->cli({"screenshot", "-o", file.string(), "--json"});
    ASSERT_EQ(shot.status(), 0) << shot;
    EXPECT_EQ(shot.json()["path"], file.string()) << shot;
    ASSERT_TRUE(std::filesystem::exists(file)) << shot;
    const auto bytes = readFile(file);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(shot.json()["bytes"], bytes.size()) << shot;
    EXPECT_GT(bytes.size(), 1000u) << "a whole screen, not a stub";

    // A wait that runs out of time fails the command and says what it waited for.
    const auto missed = app->cli({"wait-for", "No Such Label", "--timeout", "1"});
    EXPECT_EQ(missed.status(), 1) << missed;
    EXPECT_EQ(missed.out, "") << missed;
    EXPECT_NE(missed.err.find("\"No Such Label\""), std::string::npos) << missed;
    EXPECT_NE(missed.err.find("Take a screenshot to see why"), std::string::npos) << missed;
}

}  // namespace
