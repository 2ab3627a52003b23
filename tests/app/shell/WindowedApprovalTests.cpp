// The windowed app as a person answers a risky call: a call that needs the
// user's approval brings up the sheet in the main window, and the user's
// click there decides the call.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "WindowedAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

TEST_F(WindowedAppFixture, ARiskyCallWaitsForTheSheetInTheMainWindowAndTheUsersDenialRefusesIt) {
    simulators.boot(simulators.create("Sheet Phone"));
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    ASSERT_TRUE(showsText("Sheet Phone", "approval-main.png")) << app->standardError();

    // Reading the device's clipboard asks first; the call waits meanwhile.
    const auto folder = dir / "cli-approval";
    std::filesystem::create_directories(folder);
    auto call = std::async(std::launch::async, [this, folder] {
        ChildProcess child(binPath("tolvane-cli"), {"tolvane-cli", "call", "get_clipboard", "--no-launch"},
                           folder);
        if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
        return child.standardOutput() + child.standardError();
    });
    const auto deny = findText("Deny", "approval-sheet.png");
    ASSERT_TRUE(deny) << appLog();
    EXPECT_TRUE(showsText("An agent wants to", "approval-texts.png"));
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The recogniser reads the button row as one line that starts with
    // "Deny": the click goes just inside its start.
    std::optional<Rect> row;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto lines = screenText("approval-buttons.png");
            const auto found = TextRecognizer::find("Deny", lines);
            if (found) row = found->frame;
            return found.has_value();
        },
        std::chrono::seconds(60)));
    clickAt(int(row->origin.x) + 12, int(row->origin.y + row->size.height / 2));
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_NE(answer.find("Declined in Tolvane: get_clipboard didn't run."), std::string::npos) << answer;
    // The sheet is gone with its request.
    EXPECT_TRUE(
        waitUntil([&] { return !TextRecognizer::find("Allow Once", screenText("approval-after.png")); },
                  std::chrono::seconds(60)));
}
