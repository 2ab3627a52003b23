// AssistiveTouch on the virtual phone: its floating button and menu show in
// the picture and in the accessibility answers as roots of no process, take
// every touch while they are open, and walk Device › More › Shake; the app
// in front answers a shake with its alert.
#include <gtest/gtest.h>

#include "HostedDevice.h"
#include "screens/Screens.h"
#include "simdevice/VirtualDevice.h"

namespace tolvane::simdevice {
namespace {

struct AssistiveTouchAppDevice : HostedDevice {
    AssistiveTouchAppDevice() { EXPECT_TRUE(device().launchApp(testAppBundleID, 4242)); }

    std::vector<std::string> assistiveLabels() const {
        std::vector<std::string> labels;
        for (const auto& e : snapshot().elements)
            if (e.pid == 0 && !e.label.empty()) labels.push_back(e.label);
        return labels;
    }
};

TEST(AssistiveTouchDevice, TheButtonAndMenuAreDrawnReadAndWalkedToShake) {
    AssistiveTouchAppDevice phone;
    const auto counter = phone.element("counter").frame;
    EXPECT_FALSE(phone.has("AssistiveTouch"));

    phone.device().setAssistiveTouch(true);
    EXPECT_TRUE(phone.device().assistiveTouch());
    const auto button = phone.element("AssistiveTouch");
    EXPECT_EQ(button.pid, 0) << "no app's element";
    EXPECT_FALSE(button.parent) << "a root of its own";
    EXPECT_EQ(button.frame.size, (Size{60, 60}));
    EXPECT_LE(phone.snapshot().size.width - button.frame.maxX(), 40) << "against the right edge";
    const auto drawnButton = phone.pixelsOf(button.frame);
    const Rect middle(100, 380, 190, 80);
    const auto underMenu = phone.pixelsOf(middle);

    phone.tap(button.frame.center());
    EXPECT_EQ(phone.assistiveLabels(), (std::vector<std::string>{"Notification Center", "Device", "Control Center",
                                                                 "Home", "Siri", "Custom"}));
    EXPECT_EQ(phone.element("AXAssistiveTouchIconTypeDevice").label, "Device");
    EXPECT_FALSE(phone.has("AssistiveTouch")) << "the button gives way to the menu";
    EXPECT_NE(phone.pixelsOf(middle), underMenu) << "the menu is drawn";

    // A touch outside the menu closes it and reaches nothing under it.
    phone.tap(counter.center());
    EXPECT_EQ(phone.element("counter").value, "0");
    EXPECT_TRUE(phone.has("AssistiveTouch"));
    EXPECT_EQ(phone.pixelsOf(middle), underMenu);

    phone.tap("AssistiveTouch");
    phone.tap("Device");
    EXPECT_TRUE(phone.has("More"));
    EXPECT_FALSE(phone.has("AXAssistiveTouchIconTypeDevice"));
    phone.tap("More");
    EXPECT_EQ(phone.element("AXAssistiveTouchIconTypeShake").label, "Shake");
    phone.tap("Shake");
    EXPECT_TRUE(phone.has("Shaken")) << "the app's alert";
    EXPECT_TRUE(phone.has("AssistiveTouch")) << "the menu closed";

    phone.tap("OK");
    EXPECT_EQ(phone.pixelsOf(button.frame), drawnButton);
    phone.device().setAssistiveTouch(false);
    EXPECT_FALSE(phone.has("AssistiveTouch"));
    EXPECT_FALSE(phone.device().assistiveTouch());
    EXPECT_NE(phone.pixelsOf(button.frame), drawnButton) << "the button is gone from the picture";
}

TEST(AssistiveTouchDevice, ItsButtonTakesTouchesOverAnAlertAndHomeGoesHome) {
    AssistiveTouchAppDevice phone;
    phone.device().shake();
    ASSERT_TRUE(phone.has("Shaken"));
    phone.device().setAssistiveTouch(true);
    phone.tap("AssistiveTouch");
    phone.tap("Home");
    EXPECT_FALSE(phone.device().frontApp());
    EXPECT_FALSE(phone.has("Shaken"));
    EXPECT_TRUE(phone.has("AssistiveTouch")) << "on the home screen too";
}

TEST(AssistiveTouchDevice, AShakeShowsOnlyOverAnApp) {
    HostedDevice home;
    home.device().shake();
    EXPECT_FALSE(home.has("Shaken")) << "the home screen takes no notice";

    AssistiveTouchAppDevice phone;
    const auto before = phone.pixelsOf(Rect(60, 300, 270, 200));
    phone.device().shake();
    EXPECT_TRUE(phone.has("Shaken"));
    EXPECT_NE(phone.pixelsOf(Rect(60, 300, 270, 200)), before) << "the alert is drawn";
    phone.tap("OK");
    EXPECT_FALSE(phone.has("Shaken"));
}

}  // namespace
}  // namespace tolvane::simdevice
