// The apps and simulators commands against the real headless app, each a
// process of its own, on a simulator the command line starts: what a person
// sees when they list, launch and terminate the test app.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "RunningHeadlessApp.h"

using namespace tolvane::testing;
using nlohmann::json;

namespace {

// The test app's bundle identifier, which the commands take as their argument and which the
// listings are searched for.
constexpr const char* testApp = "com.vantorel.tolvane.testapp";

// A fresh app process for each test, run in a home directory of the test's own. The directory
// belongs to a base class, so it is made before app and removed after it, and the running app
// doesn't lose its files while it is being torn down.
struct AppsCommandWithTheApp : ::testing::Test, HeadlessAppHome {
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so app stays null. The test body doesn't run
        // after a skip and never dereferences it.
        if (auto reason = ProcessSpace::unavailable()) GTEST_SKIP() << *reason;
        app = std::make_unique<RunningHeadlessApp>(dir.path());
        app->start();
    }
    std::unique_ptr<RunningHeadlessApp> app;

    // Runs the tool, approving each of its calls that the app asks about on
    // its console, until it ends.
    CLIRun approved(const std::vector<std::string>& arguments) {
        auto child = app->startCLI(arguments);
        std::optional<ChildProcess::End> end;
        // An empty result means the tool is still running after 200 ms. The loop uses each such
        // pause to look for a new question, because the tool can't end while it waits for an
        // answer.
        while (!(end = child->waitForEnd(std::chrono::milliseconds(200)))) {
            std::size_t asked = 0;
            for (const auto& event : app->events()) asked += event.value("event", "") == "approval";
            // The events are counted afresh from the whole list in each round, so only a count
            // above the remembered one means a new question. After a push that asked once,
            // approvals_ is 1; the pull that follows starts with 1 event, types nothing, and
            // answers when the count reaches 2.
            if (asked > approvals_) {
                approvals_ = asked;
                app->type("y");
            }
        }
        return {*end, child->standardOutput(), child->standardError()};
    }

  private:
    // Kept for the whole test and not for one call, since the events belong to the app, which
    // outlives each tool run. Starting again from 0 would type an answer to a question already
    // settled.
    std::size_t approvals_ = 0;
};

TEST_F(AppsCommandWithTheApp, ASimulatorTheCommandLineStartedIsWhereItsAppsAreListedLaunchedAndTerminated) {
    const auto started = app->cli({"simulators", "start", "--model", "iPhone 17", "--name", "CLI Apps", "--json"});
    ASSERT_EQ(started.status(), 0) << started;
    EXPECT_EQ(started.json()["name"], "CLI Apps") << started;
    // A missing udid reads as an empty string here, and the next line then ends the test before
    // the empty value can be compared or passed to stop.
    const std::string udid = started.json().value("udid", "");
    ASSERT_FALSE(udid.empty()) << started;

    // No --device from here on: the started simulator is the command line's device.
    const auto listed = app->cli({"apps", "list", "--json"});
    ASSERT_EQ(listed.status(), 0) << listed;
    EXPECT_EQ(listed.json()["device"]["udid"], udid) << listed;
    // Copied into a value of its own, so the loop doesn't depend on how long the object that
    // json() returns lives.
    const json apps = listed.json()["apps"];
    bool hasTestApp = false;
    for (const auto& entry : apps) hasTestApp = hasTestApp || entry.value("bundleId", "") == testApp;
    EXPECT_TRUE(hasTestApp) << listed;
    const auto table = app->cli({"apps"});
    ASSERT_EQ(table.status(), 0) << table;
    // The space after NAME shows the header was padded as a column with others after it. Plain
    // apps, without list or --json, gives the table.
    EXPECT_TRUE(table.out.starts_with("NAME ")) << table;
    EXPECT_NE(table.out.find(testApp), std::string::npos) << table;

    const auto launched = app->cli({"apps", "launch", testApp});
    ASSERT_EQ(launched.status(), 0) << launched;
    // Launch reports only that it succeeded; asking for the foreground app afterwards shows that
    // the test app really came to the front and not the home screen, which is SpringBoard.
    const auto front = app->cli({"apps", "foreground", "--json"});
    ASSERT_EQ(front.status(), 0) << front;
    EXPECT_EQ(front.json()["bundleId"], testApp) << front;
    EXPECT_EQ(front.json()["springBoard"], false) << front;

    const auto terminated = app->cli({"apps", "terminate", testApp});
    EXPECT_EQ(terminated.status(), 0) << terminated;

    // The app's refusals come back as the command's failure.
    const auto missing = app->cli({"apps", "launch", "com.example.nothing-here", "--json"});
    EXPECT_EQ(missing.status(), 1) << missing;
    EXPECT_EQ(missing.json()["error"]["code"], "failed") << missing;

    const auto stopped = app->cli({"simulators", "stop", udid});
    EXPECT_EQ(stopped.status(), 0) << stopped;
}

TEST_F(AppsCommandWithTheApp, DeviceCommandsReachTheStartedSimulatorAndFilesCopyBothWays) {
    const auto started = app->cli({"simulators", "start", "--model", "iPhone 17", "--name", "CLI Settings"});
    ASSERT_EQ(started.status(), 0) << started;
    // The rows run from top to bottom on the one simulator, so a later row sees what earlier ones
    // changed: the location is set before it is cleared.
    const struct {
        std::vector<std::string> line;
        std::string printed;  // a part of what it prints
    } cases[] = {
        {{"location", "set", "48.8566", "-2.3522"}, "48.8566, -2.3522"},
        {{"location", "clear"}, "real location"},
        {{"appearance", "dark"}, "dark mode"},
        {{"crashes", "list", "--json"}, "\"total\" : 0"},
        {{"device-log", "read", "--seconds", "1"}, "log"},
        {{"files", "list", testApp}, "NAME       TYPE       BYTES  MODIFIED\nDocuments  directory  "},
        {{"language", "fr", "--locale", "fr_FR", "--json"}, "\"language\" : \"fr\""},
    };
    // EXPECT and not ASSERT, so one failing command doesn't hide the results of those after it.
    // The label puts the command line into the failure text.
    for (const auto& c : cases) {
        const auto run = app->cli(c.line);
        std::string label;
        for (const auto& word : c.line) label += word + " ";
        EXPECT_EQ(run.status(), 0) << label << run;
        EXPECT_NE(run.out.find(c.printed), std::string::npos) << label << run;
    }

    // A file pushed into the app's container comes back out; a second pull
    // to the same place replaces nothing without --overwrite.
    const std::string pulled = (dir / "pulled").string() + "/";
    writeFile(dir / "fixture.json", "{\"seed\": 1}");
    const auto pushed = approved({"files", "push", testApp, (dir / "fixture.json").string(), "Documents/"});
    ASSERT_EQ(pushed.status(), 0) << pushed;
    const auto listed = app->cli({"files", "list", testApp, "Documents", "--json"});
    EXPECT_NE(listed.out.find("fixture.json"), std::string::npos) << listed;
    // The folder has to exist before the first pull. With the slash at the end of the -o value,
    // the file lands inside it under its own name, as the path check below expects.
    std::filesystem::create_directories(dir / "pulled");
    const auto first = approved({"files", "pull", testApp, "Documents/fixture.json", "-o", pulled, "--json"});
    ASSERT_EQ(first.status(), 0) << first;
    EXPECT_EQ(first.json()["path"], (dir / "pulled" / "fixture.json").string()) << first;
    EXPECT_EQ(readFile(dir / "pulled" / "fixture.json"), "{\"seed\": 1}");
    // Different text in the local copy makes a replacement visible: had the refused pull written
    // anything, the file would hold the seed again and not "mine".
    writeFile(dir / "pulled" / "fixture.json", "mine");
    const auto again = approved({"files", "pull", testApp, "Documents/fixture.json", "-o", pulled});
    EXPECT_EQ(again.status(), 1) << again;
    EXPECT_NE(again.err.find("is already there"), std::string::npos) << again;
    EXPECT_EQ(readFile(dir / "pulled" / "fixture.json"), "mine") << "kept without --overwrite";
    const auto replaced = approved({"files", "pull", testApp, "Documents/fixture.json", "-o", pulled, "--overwrite"});
    EXPECT_EQ(replaced.status(), 0) << replaced;
    EXPECT_EQ(readFile(dir / "pulled" / "fixture.json"), "{\"seed\": 1}");
}

}  // namespace
