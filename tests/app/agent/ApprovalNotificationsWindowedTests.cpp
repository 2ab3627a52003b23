// Approvals as the desktop shows them, under Xvfb: the windowed app on a
// session bus of the test's own, where the test serves the desktop's
// notification service. A risky call's approval shows both as the main
// window's sheet and as a notification with the sheet's buttons; whichever
// the user answers first decides the call, and the other closes.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "NotifiedAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

using ApprovalNotificationsFixture = NotifiedAppFixture;

TEST_F(ApprovalNotificationsFixture, AnApprovalIsAnsweredOnceFromTheNotificationOrTheSheetAndTheOtherCloses) {
    const auto udid = simulators.create("Notified Phone");
    simulators.boot(udid);
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    ASSERT_TRUE(waitUntil(
        [&] {
            return cli({"call", "list_devices"}).find("Notified Phone") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << appLog();

    // Reading the device's clipboard asks: the sheet and the notification.
    // Allow Once is clicked as the notification shows, under a pointer aimed
    // at what was there before.
    desktop->invokeAsShown("An agent wants to: Read the device's clipboard", "Allow Once");
    const auto& first = callInBackground({"get_clipboard", "device=Notified Phone"});
    const auto shown = desktop->waitForShown("An agent wants to: Read the device's clipboard");
    ASSERT_TRUE(shown) << appLog();
    // The sheet's buttons, after the click on the notification itself.
    EXPECT_EQ(shown->labels, (std::vector<std::string>{"Open", "Allow Once", "Always Allow", "Deny"}));
    EXPECT_EQ(shown->actions.front(), "default");
    EXPECT_FALSE(shown->body.empty());

    // That click answers nothing: the call waits on, the sheet stays, and
    // the daemon keeps the notification showing.
    const auto allow =
        std::find(shown->labels.begin(), shown->labels.end(), "Allow Once") - shown->labels.begin();
    const auto firstEnded = [&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(waitUnless(
        [&] { return appLog().find("came before its buttons armed") != std::string::npos; },
        "the click as it showed let the call run", firstEnded));
    ASSERT_TRUE(access->waitFor("Allow Once", "push button")) << access->describe();
    EXPECT_FALSE(firstEnded());

    // Once it has stood its arming interval, Allow Once on the notification
    // lets the call run and closes the sheet.
    ASSERT_TRUE(desktop->invokeUntil(shown->number, shown->actions.at(allow), firstEnded)) << appLog();
    const auto allowed = first.get();
    EXPECT_EQ(allowed.find("Declined"), std::string::npos) << allowed;
    EXPECT_EQ(allowed.find("Nobody answered"), std::string::npos) << allowed;
    EXPECT_TRUE(access->waitForGone("Allow Once")) << access->describe();
    display->screenshot(artifactPath("after-notification.png"));

    // The next one denied on the sheet: the notification is withdrawn.
    const auto& second = callInBackground({"get_clipboard", "device=Notified Phone"});
    const auto again = desktop->waitForShown("An agent wants to: Read the device's clipboard");
    ASSERT_TRUE(again) << appLog();
    EXPECT_NE(again->number, shown->number);
    // Pressable once the user has gone to it and it has armed.
    ASSERT_TRUE(goToApprovalSheet()) << access->describe();
    const auto deny = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Deny" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(deny) << access->describe();
    ASSERT_TRUE(access->doAction(*deny));
    ASSERT_EQ(second.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    const auto denied = second.get();
    EXPECT_NE(denied.find("Declined in Tolvane: get_clipboard didn't run."), std::string::npos) << denied;
    EXPECT_TRUE(desktop->waitForWithdrawn(again->number)) << appLog();
    EXPECT_TRUE(access->waitForGone("Deny"));
}

// A step handed to the user shows as a notification too: its "I'm done"
// ends the agent's wait and takes the banner off the mirror.
TEST_F(ApprovalNotificationsFixture, AHandedOffStepsNotificationEndsTheWaitAndTheBanner) {
    const auto udid = simulators.create("Handed Phone");
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json({{"autoMirror", true}}).dump());
    start();
    const auto row = access->waitFor("Handed Phone", "tree item");
    ASSERT_TRUE(row) << access->describe() << app->standardError();
    clickAt(row->middleX(), row->middleY());
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();

    const auto& call = callInBackground(
        {"request_human_action", "device=Handed Phone", "reason=Accept the terms on the phone"});
    ASSERT_TRUE(access->waitFor("I'm Done", "push button")) << access->describe() << appLog();
    const auto shown = desktop->waitForMatchingBody("Accept the terms on the phone");
    ASSERT_TRUE(shown) << appLog();
    const auto done =
        std::find(shown->labels.begin(), shown->labels.end(), "I'm done") - shown->labels.begin();
    ASSERT_LT(std::size_t(done), shown->labels.size()) << ::testing::PrintToString(shown->labels);
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    ASSERT_TRUE(desktop->invokeUntil(shown->number, shown->actions.at(done), [&] {
        return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const auto answer = call.get();
    EXPECT_NE(answer.find("The user finished the action."), std::string::npos) << answer;
    EXPECT_TRUE(access->waitForGone("I'm Done")) << access->describe();
}
