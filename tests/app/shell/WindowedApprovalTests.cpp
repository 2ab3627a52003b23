// The windowed app as a person answers a risky call: a call that needs the
// user's approval brings up the sheet in the main window, and the user's
// click there decides the call.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "AccessibleAppFixture.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;

using WindowedApprovalFixture = AccessibleAppFixture;

TEST_F(WindowedApprovalFixture, ARiskyCallWaitsForTheSheetInTheMainWindowAndTheUsersDenialRefusesIt) {
    simulators.boot(simulators.create("Sheet Phone"));
    start();
    const auto window = display->waitForWindow("Tolvane");
    ASSERT_TRUE(window) << app->standardError();
    ASSERT_TRUE(showsText("Sheet Phone", "approval-main.png")) << app->standardError();

    // Reading the device's clipboard asks first; the call waits meanwhile.
    const auto folder = dir / "cli-approval";
    std::filesystem::create_directories(folder);
    auto call = aside([this, folder] {
        ChildProcess child(binPath("tolvane-cli"), {"tolvane-cli", "call", "get_clipboard", "--no-launch"},
                           folder);
        if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
        return child.standardOutput() + child.standardError();
    });
    EXPECT_TRUE(showsText("An agent wants to", "approval-sheet.png")) << appLog();
    // The button's place on the screen, as the desktop's accessibility bus
    // gives it (the recogniser doesn't always read the small type of the
    // button row over the connection guide's drawing).
    const auto deny = access->waitFor("Deny", "push button");
    ASSERT_TRUE(deny) << access->describe() << appLog();
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // The sheet takes no click until it has stood still a moment after it
    // showed, and a click too early starts that moment again: clicked once
    // more, well apart, until the call ends.
    const auto clickedUntil = std::chrono::steady_clock::now() + std::chrono::seconds(160);
    do {
        clickAt(deny->middleX(), deny->middleY());
    } while (call.wait_for(std::chrono::seconds(3)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < clickedUntil);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_NE(answer.find("Declined in Tolvane: get_clipboard didn't run."), std::string::npos) << answer;
    // The sheet is gone with its request.
    EXPECT_TRUE(
        waitUntil([&] { return !TextRecognizer::find("Allow Once", screenText("approval-after.png")); },
                  std::chrono::seconds(60)));
}

// An app install asked for by a risky call is allowed through the sheet's
// "Allow Once", found and pressed on the desktop's accessibility bus as an
// assistive tool presses it; the app is then on the simulator.
TEST_F(WindowedApprovalFixture, AnInstallIsAllowedThroughTheSheetsAccessibleButtonAndReachesTheDevice) {
    const auto udid = simulators.create("Install Phone");
    simulators.boot(udid);
    const auto bundle = dir / "Orchard.app";
    std::filesystem::create_directories(bundle);
    writeFile(bundle / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.example.orchard</string>\n"
              "<key>CFBundleName</key><string>Orchard</string>\n"
              "<key>CFBundleExecutable</key><string>Orchard</string>\n"
              "<key>CFBundleShortVersionString</key><string>2.1</string>\n</dict></plist>\n");
    start();
    ASSERT_TRUE(waitUntil(
        [&] {
            return cli({"call", "list_devices"}).find("Install Phone") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << app->standardError();

    const auto folder = dir / "cli-install";
    std::filesystem::create_directories(folder);
    const auto& call = besideTheApp([folder, bundle] {
        ChildProcess child(binPath("tolvane-cli"),
                           {"tolvane-cli", "call", "install_app", "path=" + bundle.string(),
                            "device=Install Phone", "--no-launch"},
                           folder);
        if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
        return child.standardOutput() + child.standardError();
    });
    // The sheet names what is asked, and waits.
    ASSERT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "label" && e.name.find("Install an app") != std::string::npos;
    })) << access->describe()
        << appLog();
    // A screen reader hears the question itself.
    EXPECT_TRUE(access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "dialog" && e.name == "An agent wants to: Install an app";
    })) << access->describe();
    EXPECT_TRUE(access->waitFor("Deny", "push button"));
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(simulators.run({"simctl", "listapps", udid}).find("com.example.orchard"), std::string::npos);
    // Pressable once the user has gone to it and it has armed.
    ASSERT_TRUE(goToApprovalSheet()) << access->describe();
    const auto allow = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Allow Once" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(allow) << access->describe();

    ASSERT_TRUE(access->doAction(*allow)) << access->describe();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_NE(answer.find("Installed com.example.orchard."), std::string::npos) << answer;
    EXPECT_NE(simulators.run({"simctl", "listapps", udid}).find("com.example.orchard"), std::string::npos);
    // The sheet is gone with its request.
    EXPECT_TRUE(access->waitForGone("Allow Once"));
}

// A step an agent hands to the user shows as a banner over the device's
// mirror with the agent's words; "I'm Done", pressed over the
// accessibility bus, ends the agent's wait with the user's answer.
TEST_F(WindowedApprovalFixture, AHandedOffStepShowsOverTheMirrorAndDoneEndsTheAgentsWait) {
    const auto udid = simulators.create("Handoff Phone");
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", nlohmann::json({{"autoMirror", true}}).dump());
    start();
    const auto row = access->waitFor("Handoff Phone", "tree item");
    ASSERT_TRUE(row) << access->describe() << app->standardError();
    clickAt(row->middleX(), row->middleY());
    ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();

    const auto folder = dir / "cli-handoff";
    std::filesystem::create_directories(folder);
    const auto& call = besideTheApp([folder] {
        ChildProcess child(binPath("tolvane-cli"),
                           {"tolvane-cli", "call", "request_human_action", "device=Handoff Phone",
                            "reason=Sign in with the test account", "--no-launch"},
                           folder);
        if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
        return child.standardOutput() + child.standardError();
    });
    const auto banner = waitForHandOffBanner("Handoff Phone needs you", "Sign in with the test account");
    ASSERT_TRUE(banner) << access->describe() << appLog();
    const auto done = waitUnder(*banner, "I'm Done", "push button");
    ASSERT_TRUE(done) << access->describe();
    display->screenshot(artifactPath("handoff-banner.png"));
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    ASSERT_TRUE(access->doAction(*done)) << access->describe();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_NE(answer.find("The user finished the action."), std::string::npos) << answer;
    EXPECT_TRUE(access->waitForGone("I'm Done"));
}

// A link that ends in a right-to-left override, as an agent may send it to
// make its end read like another site: on the screen the sheet still names
// the device the app resolved as it is written, after the link, and a screen
// reader hears the question and the whole details.
TEST_F(WindowedApprovalFixture, ALinksOverrideLeavesTheDeviceTheSheetNamesReadingAsWritten) {
    simulators.boot(simulators.create("Sim Plain"));
    start();
    ASSERT_TRUE(waitUntil([&] { return cli({"call", "list_devices"}).find("Sim Plain") != std::string::npos; },
                          std::chrono::seconds(60)))
        << app->standardError();
    const std::string link = "https://evil.example/?\u202Emoc.elgoog.www//:sptth";
    const auto folder = dir / "cli-override";
    std::filesystem::create_directories(folder);
    const auto& call = besideTheApp([folder, link] {
        ChildProcess child(binPath("tolvane-cli"),
                           {"tolvane-cli", "call", "open_url", "url=" + link, "device=Sim Plain", "--no-launch"},
                           folder);
        if (!child.waitForEnd(std::chrono::seconds(150))) return std::string();
        return child.standardOutput() + child.standardError();
    });
    const auto dialog = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.role == "dialog" && e.name == "An agent wants to: Open a URL";
    });
    ASSERT_TRUE(dialog) << access->describe() << appLog();
    EXPECT_NE(dialog->description.find("device=\"Sim Plain\""), std::string::npos) << dialog->description;
    EXPECT_NE(dialog->description.find("moc.elgoog"), std::string::npos) << dialog->description;
    // Drawn as written inside the sheet (the sidebar's row names the
    // device too): "Sim Plain", never "nialP miS".
    const auto inSheet = [&](const std::vector<UIElementInfo>& lines) {
        std::vector<UIElementInfo> inside;
        for (const auto& line : lines)
            if (line.frame.origin.x >= dialog->x && line.frame.origin.y >= dialog->y &&
                line.frame.origin.x < dialog->x + dialog->width && line.frame.origin.y < dialog->y + dialog->height)
                inside.push_back(line);
        return inside;
    };
    std::vector<UIElementInfo> read;
    const auto labels = [&] {
        std::string all;
        for (const auto& line : read) all += line.label + "\n";
        return all;
    };
    EXPECT_TRUE(readUntil([&] {
        read = inSheet(screenText("override-sheet.png"));
        return TextRecognizer::find("Sim Plain", read).has_value();
    })) << labels();
    EXPECT_FALSE(TextRecognizer::find("nialP", read)) << labels();

    ASSERT_TRUE(goToApprovalSheet()) << access->describe();
    const auto deny = access->waitForMatch([](const AccessibilityBus::Element& e) {
        return e.name == "Deny" && e.role == "push button" && e.enabled();
    });
    ASSERT_TRUE(deny) << access->describe();
    ASSERT_TRUE(access->doAction(*deny)) << access->describe();
    ASSERT_EQ(call.wait_for(std::chrono::seconds(160)), std::future_status::ready);
    const auto answer = call.get();
    EXPECT_NE(answer.find("Declined in Tolvane"), std::string::npos) << answer;
}
