/*
 * Checks how the alert tool picks the button to tap and when it refuses to tap at all. The choice
 * goes by a name the agent gives or by the accept and dismiss lists, and a failed choice yields a
 * message that helps the agent name a better one. Text read from the screen can serve as buttons,
 * unless the accessibility tree already shows it at that place. The prompt tests install a global
 * centre and mode, and check both the refusal text and which prompts were passed on to the user.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "approvals/ActForUser.h"
#include "approvals/HandoffCenter.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"
#include "handoffs/AlertTool.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;

namespace {

std::vector<tt::AlertButton> alertToolButtons(const std::vector<std::string>& titles) {
    std::vector<tt::AlertButton> buttons;
    double y = 0;
    // Each button gets its own point, at y 40, 80, 120 and so on, in the order of the titles.
    for (const auto& t : titles) buttons.push_back({t, Point{10, y += 40}});
    return buttons;
}

// Reduces the chosen button to its label, so a table row can state the expected title, or nothing
// when no button fits.
std::optional<std::string> alertToolChosen(const std::vector<std::string>& titles,
                                           std::optional<std::string> action, std::optional<std::string> button) {
    const auto chosen = tt::alertButton(alertToolButtons(titles), action, button);
    if (!chosen) return std::nullopt;
    return chosen->label;
}

// A hand-off centre that only counts the prompts handed to it.
class AlertToolHandoffCenter : public HandoffCenter {
public:
    HandoffOutcome requestAndWait(const DeviceRecord&, const std::string&, double, const UnlockCheck&,
                                  std::optional<SavedSecretKind>) override {
        return HandoffOutcome(HandoffOutcome::Case::timedOut);
    }
    bool autoDetected(const PromptDetector::Match& prompt, const DeviceRecord&) override {
        // Recording the kind is enough to tell which prompts reached the user, and in what order.
        detected.push_back(prompt.kind);
        return true;
    }
    std::vector<std::string> detected;
};

// Sets no mode in SetUp, so a test calls mode() before it checks a prompt. TearDown clears both
// globals, the centre and the mode, for the next test.
class AlertToolPromptTest : public ::testing::Test {
protected:
    void SetUp() override { HandoffCenter::install(center); }
    void TearDown() override {
        HandoffCenter::install(nullptr);
        ActForUser::setShared(nullptr);
    }
    // Installs a fresh in-memory setting each time, so one test can switch modes halfway. Whatever
    // the mode, the device "SAVED" is the one listed under actForUserPasscodeDevices.
    void mode(const char* stored) {
        auto defaults = UserDefaults::inMemory();
        defaults->set("actForUserMode", stored);
        defaults->set("actForUserPasscodeDevices", {{"SAVED", "Phone"}});
        ActForUser::setShared(std::make_shared<ActForUser>(defaults, KeychainStore{"com.vantorel.tolvane.alert-test"}));
    }
    std::shared_ptr<AlertToolHandoffCenter> center = std::make_shared<AlertToolHandoffCenter>();
};

}  // namespace

TEST(AlertToolChoice, ButtonsAreChosenByNameOrByTheListsInTheirOrder) {
    struct Case {
        std::vector<std::string> titles;
        std::optional<std::string> action;
        std::optional<std::string> button;
        std::optional<std::string> expected;
    };
    const std::vector<std::string> location{"Allow Once", "Allow While Using App", "Don't Allow"};
    // Each row spells out Case because the loop needs a list whose elements have one known type.
    for (const auto& c : {
             Case{location, "accept", std::nullopt, "Allow While Using App"},  // the list decides, not the screen
             Case{location, "dismiss", std::nullopt, "Don't Allow"},
             Case{location, "sure", std::nullopt, "Allow While Using App"},    // any other word accepts
             Case{location, std::nullopt, "allow once", "Allow Once"},         // folded exact match
             Case{{"Allow", "Allow Once"}, std::nullopt, "Allow", "Allow"},    // exact beats prefix
             Case{{"OK", "Cancel"}, std::nullopt, "can", "Cancel"},            // the one title it begins
             Case{{"Cancel", "Share All 12 Photos"}, "accept", std::nullopt, "Share All 12 Photos"},
             Case{{"Allow", "Open"}, "dismiss", std::nullopt, std::nullopt},
             Case{{"OK"}, std::nullopt, "Maybe", std::nullopt},
         })
        EXPECT_EQ(alertToolChosen(c.titles, c.action, c.button), c.expected)
            << c.action.value_or("-") << " " << c.button.value_or("-");

    // A name that begins several titles: nothing is chosen, all are named.
    try {
        // Folding turns the curly apostrophe into a straight one, so the name begins both longer
        // titles and equals neither. Tapping the first would be a guess.
        tt::alertButton(alertToolButtons({"OK", "Don't Allow", "Don't Allow Paste"}), std::nullopt,
                        std::string("Don\u2019t"));
        FAIL() << "an ambiguous name must throw";
    } catch (const TolvaneError& error) {
        // The message quotes the name as it was given, curly apostrophe included, and the titles
        // as the screen shows them.
        EXPECT_EQ(error.message(),
                  "\"Don\u2019t\" starts 2 buttons: \"Don't Allow\", \"Don't Allow Paste\". Name the whole one.");
    }
}

TEST(AlertToolChoice, NotFoundListsTwelveTitlesAtMost) {
    const DeviceRecord phone{"UDID", "Pat's iPhone"};
    std::vector<std::string> many;
    for (int i = 1; i <= 15; ++i) many.push_back("B" + std::to_string(i));
    const auto text = tt::alertNotFound(many, "alert button to accept", phone).message();
    // The full stop straight after "B12" shows that the list ends there, and the next check that
    // the thirteenth title is left out.
    EXPECT_NE(text.find("\"B12\"."), std::string::npos) << text;
    EXPECT_EQ(text.find("B13"), std::string::npos) << text;
    // With no titles at all, the message goes straight on to what to do next.
    EXPECT_EQ(tt::alertNotFound({}, "\"Go\" button", phone).message(),
              "Found no \"Go\" button on Pat's iPhone. Nothing was tapped: call take_screenshot or list_elements to "
              "see the screen.");
}

TEST(AlertToolChoice, ScreenTextAlreadyShownByTheTreeIsNoButton) {
    AccessibilityTree tree;
    AccessibilityTree::Node app;
    app.type = "Application";
    app.pid = 42;
    app.frame = Rect(0, 0, 400, 800);
    AccessibilityTree::Node title;
    title.index = 1;
    title.type = "StaticText";
    title.label = "Welcome back";
    title.frame = Rect(20, 100, 200, 30);
    AccessibilityTree::Node offScreen;
    offScreen.index = 2;
    offScreen.type = "StaticText";
    offScreen.label = "OK";
    // At y 900 on a screen 800 high, so this "OK" must not hide the one read from the visible
    // screen.
    offScreen.frame = Rect(20, 900, 100, 30);
    tree.nodes = {app, title, offScreen};

    // A text is dropped when both words and place match. The first spans x 25 to 105 and y 102 to
    // 128, inside the title's frame of 20 to 220 and 100 to 130, and its word is part of that
    // title. The third has the very same words but sits 400 points lower, so it stays.
    const std::vector<UIElementInfo> elements{
        {"text", "Welcome", std::nullopt, Rect(25, 102, 80, 26), "ocr"},      // part of the tree's text
        {"text", "OK", std::nullopt, Rect(150, 400, 40, 30), "ocr"},          // the tree shows nothing there
        {"text", "Welcome back", std::nullopt, Rect(20, 500, 200, 30), "ocr"},  // elsewhere on screen
    };
    const auto kept = tt::screenTextButtons(elements, &tree, Size{400, 800});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].label, "OK");
    EXPECT_EQ(kept[1].label, "Welcome back");
    // Without a tree there is nothing to compare with, and all three texts are kept.
    EXPECT_EQ(tt::screenTextButtons(elements, nullptr, Size{400, 800}).size(), 3u);
}

TEST_F(AlertToolPromptTest, PromptsAreTheUsersUnlessTheModeLetsAgentsAnswer) {
    const DeviceRecord phone{"SAVED", "Pat's iPhone"};
    const PromptDetector::Match paste{"paste", "The app is asking to paste."};
    const PromptDetector::Match passcode{"passcode", "The device is asking for its passcode."};
    const PromptDetector::Match faceID{"face_id", "The device is asking for Face ID."};
    // Starts with a blank because it follows the prompt's own sentence in the message.
    const std::string onlyUser = " Only the user may answer it: call request_human_action. Nothing was tapped.";

    mode("alwaysAllow");
    // Returning without an exception is how promptRefusal lets the agent answer the prompt.
    EXPECT_NO_THROW(tt::promptRefusal(paste, phone));
    // The refusal is the same whether or not the device is listed with a saved passcode.
    for (const auto* udid : {"SAVED", "OTHER"}) {
        try {
            tt::promptRefusal(passcode, DeviceRecord{udid, "Phone"});
            FAIL();
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "\u26A0\uFE0F The device is asking for its passcode. Tolvane enters the user's "
                                       "passcode for them: call request_human_action. Nothing was tapped.");
        }
    }
    // The passcode prompts were refused but not passed to the user, since request_human_action is
    // expected to deal with them.
    EXPECT_TRUE(center->detected.empty());
    try {
        // Refused even in the mode that lets agents answer, and this time the prompt is passed on
        // to the centre.
        tt::promptRefusal(faceID, phone);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "\u26A0\uFE0F The device is asking for Face ID." + onlyUser);
    }

    // The paste prompt that was let through above is now refused, so the mode alone makes the
    // difference.
    mode("alwaysAsk");
    try {
        tt::promptRefusal(paste, phone);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "\u26A0\uFE0F The app is asking to paste." + onlyUser);
    }
    // In the order of the calls: Face ID from the first mode, paste from the second, and no
    // passcode from either.
    EXPECT_EQ(center->detected, (std::vector<std::string>{"face_id", "paste"}));
}
